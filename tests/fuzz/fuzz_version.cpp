// Version comparison, for the manifest's version against the installed one: three texts, one per line.
// The order must be a total preorder (reflexive, antisymmetric in sign, transitive), agree with
// isNewerVersion, and fail exactly when a digit run of either text does not fit 64 bits.
#include "fuzz_support.h"
#include "update/update_service.h"

namespace {

QString show(const QString &a, const QString &b) {
    return QStringLiteral("«%1» vs «%2»").arg(a, b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    QList<QString> texts;
    for (const QByteArray &line : fuzz::split(fuzz::bytes(data, size), "\n", 3))
        texts.append(QString::fromUtf8(line));
    while (texts.size() < 3)
        texts.append(QString());
    const QString &a = texts[0], &b = texts[1], &c = texts[2];

    QList<std::optional<QList<qint64>>> parts;
    for (const QString &text : texts) {
        const auto read = UpdateService::versionParts(text);
        parts.append(read ? std::optional(*read) : std::nullopt);
        if (!read)
            continue;
        QStringList numbers;
        for (const qint64 part : *read) {
            FUZZ_CHECK(part >= 0, text);
            numbers << QString::number(part);
        }
        // The parts written out again read back as the same parts.
        const auto again = UpdateService::versionParts(numbers.join(u'.'));
        FUZZ_CHECK(again && *again == *read, text);
    }

    const auto ab = UpdateService::compareVersions(a, b);
    const auto ba = UpdateService::compareVersions(b, a);
    FUZZ_CHECK(ab.has_value() == (parts[0] && parts[1]), show(a, b));
    FUZZ_CHECK(ba.has_value() == ab.has_value(), show(a, b));
    const auto newer = UpdateService::isNewerVersion(a, b);
    FUZZ_CHECK(newer.has_value() == ab.has_value(), show(a, b));
    if (!ab)
        return 0;
    FUZZ_CHECK(*ab == -1 || *ab == 0 || *ab == 1, show(a, b));
    FUZZ_CHECK(*ab == -*ba, show(a, b));
    FUZZ_CHECK(*newer == (*ab > 0), show(a, b));
    FUZZ_CHECK(UpdateService::compareVersions(a, a) == 0, a);

    const auto bc = UpdateService::compareVersions(b, c);
    const auto ac = UpdateService::compareVersions(a, c);
    if (bc && ac) {
        if (*ab <= 0 && *bc <= 0)
            FUZZ_CHECK(*ac <= 0, show(a, b) + QStringLiteral(" vs «%1»").arg(c));
        if (*ab == 0 && *bc == 0)
            FUZZ_CHECK(*ac == 0, show(a, b) + QStringLiteral(" vs «%1»").arg(c));
    }
    return 0;
}
