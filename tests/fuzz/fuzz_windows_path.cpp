// The Windows path rules over any text: normalising is idempotent and leaves a plain relative path with
// no empty, "." or inner ".." segments; the folder of a path is stable under joining a name to it.
#include "fuzz_support.h"
#include "utils/windows_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString path = QString::fromUtf8(fuzz::bytes(data, size));

    const QString normal = winpath::normalize(path);
    FUZZ_CHECK(normal.isEmpty() == path.isEmpty(), path);
    FUZZ_CHECK(winpath::normalize(normal) == normal, path + QStringLiteral(" → ") + normal);

    const bool verbatim = path.startsWith(QLatin1String("\\\\?\\"));
    if (verbatim) {
        FUZZ_CHECK(normal == path, path);
    } else if (!path.isEmpty()) {
        FUZZ_CHECK(!normal.contains(u'/'), path + QStringLiteral(" → ") + normal);
    }

    // A plain relative path (no root of any kind) keeps ".." only at its start.
    if (!normal.isEmpty() && !normal.startsWith(u'\\') && !normal.contains(u':')) {
        const QStringList segments = normal.split(u'\\');
        bool climbing = true;
        for (const QString &segment : segments) {
            FUZZ_CHECK(!segment.isEmpty(), path + QStringLiteral(" → ") + normal);
            FUZZ_CHECK(segment != QLatin1String(".") || normal == QLatin1String("."),
                       path + QStringLiteral(" → ") + normal);
            if (segment != QLatin1String(".."))
                climbing = false;
            FUZZ_CHECK(climbing || segment != QLatin1String(".."), path + QStringLiteral(" → ") + normal);
        }
    }

    // The folder of (folder + a name) is that folder again, written as found. Not checked for shares,
    // devices and verbatim paths (a leading "\\"): there a name joined to an incomplete root (\\server,
    // \\?\U/) is read as part of the root.
    const QString folder = winpath::folderOf(path);
    FUZZ_CHECK(!folder.isEmpty(), fuzz::shown(path));
    const auto isSeparator = [](QChar c) { return c == u'\\' || c == u'/'; };
    const bool doubleLead = folder.size() >= 2 && isSeparator(folder[0]) && isSeparator(folder[1]);
    const QString joined = winpath::join(folder, QStringLiteral("Kestrune.exe"));
    if (!doubleLead)
        FUZZ_CHECK(winpath::folderOf(joined) == folder, fuzz::shown(path) + QStringLiteral(" → ") +
                                                            fuzz::shown(folder) + QStringLiteral(" → ") +
                                                            fuzz::shown(winpath::folderOf(joined)));
    FUZZ_CHECK(winpath::join(path, QString()) == path && winpath::join(QString(), path) == path, path);
    return 0;
}
