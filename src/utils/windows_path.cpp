/*
 * Takes Windows paths apart and puts them together as text, without asking the file system.
 * folderOf() and normalize() both begin with parseRoot(), which classifies the start of the path
 * and tells how many characters belong to the root; the rest of their work touches only what
 * follows those characters. The root also carries its own plain spelling, which normalize() puts
 * in front of the segments it keeps.
 */
#include "utils/windows_path.h"

#include <QStringList>

namespace winpath {
namespace {

bool isEitherSeparator(QChar c) {
    return c == u'\\' || c == u'/';
}
bool isBackslash(QChar c) {
    return c == u'\\';
}
using SeparatorTest = bool (*)(QChar);

enum class RootKind {
    None,          // relative: a\b
    DriveRelative, // C:a\b
    Drive,         // C:\a
    CurrentDrive,  // \a
    Share,         // \\server\share\a
    Device,        // \\.\C:\a
    Verbatim,      // \\?\C:\a
};

struct Root {
    RootKind kind = RootKind::None;
    qsizetype length = 0; // characters of the text it takes, with the separator that belongs to it (C:\)
    QString plain;        // written with "\" and without repeated separators

    bool absolute() const { return kind != RootKind::None && kind != RootKind::DriveRelative; }
    // In a verbatim path "/" is an ordinary character of a name, so only "\" may split it.
    SeparatorTest separator() const { return kind == RootKind::Verbatim ? isBackslash : isEitherSeparator; }
};

// Reads up to `count` segments from `from` on, each after any run of separators, and adds each to `plain`
// after a "\". Separators after the last segment read are left to the caller.
qsizetype readRootSegments(QStringView path, qsizetype from, int count, SeparatorTest isSeparator,
                           QString &plain) {
    qsizetype pos = from;
    for (int i = 0; i < count; ++i) {
        qsizetype start = pos;
        while (start < path.size() && isSeparator(path[start]))
            ++start;
        if (start == path.size())
            break;
        qsizetype end = start;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        // After the opening "\\" the text already ends in "\", so the server name gets no third
        // one.
        if (!plain.endsWith(u'\\'))
            plain += u'\\';
        plain += path.mid(start, end - start);
        pos = end;
    }
    return pos;
}

Root parseRoot(QStringView path) {
    const qsizetype n = path.size();
    if (n >= 2 && isEitherSeparator(path[0]) && isEitherSeparator(path[1])) {
        if (n >= 4 && (path[2] == u'?' || path[2] == u'.') && isEitherSeparator(path[3])) {
            const bool verbatim = path.startsWith(u"\\\\?\\");
            const SeparatorTest isSeparator = verbatim ? isBackslash : isEitherSeparator;
            Root root{verbatim ? RootKind::Verbatim : RootKind::Device, 0, QStringLiteral("\\\\")};
            root.plain += path[2];
            root.plain += u'\\';
            qsizetype end = 4;
            while (end < n && !isSeparator(path[end]))
                ++end;
            const QStringView device = path.mid(4, end - 4);
            root.plain += device;
            if (device.compare(u"UNC", Qt::CaseInsensitive) == 0) {
                root.length = readRootSegments(path, end, 2, isSeparator, root.plain);
            } else if (end < n) {
                root.plain += u'\\';
                // One separator after the device belongs to the root: \\.\C:\a gives a length of
                // 7.
                root.length = end + 1;
            } else {
                root.length = end;
            }
            return root;
        }
        Root root{RootKind::Share, 0, QStringLiteral("\\\\")};
        root.length = readRootSegments(path, 2, 2, isEitherSeparator, root.plain);
        return root;
    }
    const bool drive = n >= 2 && path[1] == u':' &&
                       ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
    if (drive && n >= 3 && isEitherSeparator(path[2]))
        return {RootKind::Drive, 3, path.left(2).toString() + QLatin1Char('\\')};
    if (drive)
        return {RootKind::DriveRelative, 2, path.left(2).toString()};
    if (n >= 1 && isEitherSeparator(path[0]))
        return {RootKind::CurrentDrive, 1, QStringLiteral("\\")};
    return {};
}

} // namespace

QString join(QStringView a, QStringView b) {
    QString joined;
    joined.reserve(a.size() + 1 + b.size());
    joined += a;
    if (!a.isEmpty() && !b.isEmpty() && !isEitherSeparator(a.back()))
        joined += u'\\';
    joined += b;
    return joined;
}

QString folderOf(QStringView path) {
    const Root root = parseRoot(path);
    const SeparatorTest isSeparator = root.separator();
    qsizetype end = path.size();
    while (end > root.length && isSeparator(path[end - 1]))
        --end;
    while (end > root.length && !isSeparator(path[end - 1]))
        --end;
    while (end > root.length && isSeparator(path[end - 1]))
        --end;
    if (end > root.length)
        return path.left(end).toString();
    switch (root.kind) {
    case RootKind::None:
        return QStringLiteral(".");
    case RootKind::DriveRelative:
        return path.left(2).toString() + QLatin1Char('.');
    default:
        return path.left(root.length).toString();
    }
}

QString normalize(QStringView path) {
    if (path.isEmpty())
        return {};
    const Root root = parseRoot(path);
    if (root.kind == RootKind::Verbatim)
        return path.toString();

    QStringList segments;
    for (const QStringView segment : path.mid(root.length).split(u'\\')) {
        for (const QStringView part : segment.split(u'/')) {
            if (part.isEmpty() || part == u".")
                continue;
            if (part == u"..") {
                // A ".." that was kept cannot be removed by the next one, so ..\..\a keeps both.
                // Under an absolute root with nothing left to remove it is dropped: C:\..\a gives
                // C:\a.
                if (!segments.isEmpty() && segments.last() != QLatin1String(".."))
                    segments.removeLast();
                else if (!root.absolute())
                    segments.append(QStringLiteral(".."));
                continue;
            }
            segments.append(part.toString());
        }
    }

    QString plain = root.plain;
    if (segments.isEmpty())
        return root.absolute() ? plain : plain + QLatin1Char('.');
    // A relative path whose first name now reads as a drive (x\..\C:\a) keeps ".\" in front; without
    // it the result would be a path on that drive.
    if (root.kind == RootKind::None && parseRoot(segments.first()).kind != RootKind::None)
        plain = QStringLiteral(".\\");
    // A share root has no "\" at its end and needs one before the first segment. A drive-relative
    // root must not get one, since C:\a is another path than C:a.
    if (!plain.isEmpty() && !plain.endsWith(u'\\') && root.kind != RootKind::DriveRelative)
        plain += u'\\';
    return plain + segments.join(u'\\');
}

bool isDeviceName(QStringView segment) {
    // Without a dot indexOf() gives -1, for which left() returns the whole segment.
    const QStringView stem = segment.left(segment.indexOf(u'.')).trimmed();
    static const QStringList fixed{QStringLiteral("CON"),    QStringLiteral("PRN"),
                                   QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                   QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    for (const QString &name : fixed)
        if (stem.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    // The length test keeps longer names such as COM10, and a bare COM, from counting as devices.
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) ||
                             stem.startsWith(QLatin1String("LPT"), Qt::CaseInsensitive)))
        return (stem[3] >= u'0' && stem[3] <= u'9') || stem[3] == QChar(0xB9) || stem[3] == QChar(0xB2) ||
               stem[3] == QChar(0xB3);
    return false;
}

} // namespace winpath
