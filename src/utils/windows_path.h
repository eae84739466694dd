#pragma once

#include <QString>
#include <QStringView>

// Windows path rules as plain text functions, the same on every platform. Both "\" and "/" separate, and a
// path may start with a root:
//
//   C:\        drive root                 C:          the current folder of drive C (drive-relative)
//   \          root of the current drive  \\server\share   network share (UNC), without a trailing "\"
//   \\.\dev\   device, e.g. \\.\C:\       \\?\...     verbatim path, taken exactly as written
//
// A device or verbatim path naming "UNC" (\\?\UNC\server\share) has the share in its root as well.
namespace winpath {

// `a`, one "\" and `b`; no "\" is added when `a` already ends in "\" or "/". When `a` is empty the result is
// `b` as given, and an empty `b` gives `a`, so that neither side gains a separator it did not have.
QString join(QStringView a, QStringView b);

// The folder part of a path, written as found: everything before its last separator, trailing separators
// ignored. A root is kept whole and is its own folder: C:\Kestrune.exe gives C:\, \Kestrune.exe gives \,
// \\server\share\Kestrune.exe gives \\server\share. A bare name (or the empty text) gives ".", and a name
// on a drive without a separator (C:Kestrune.exe) gives "C:.", which stays drive-relative when joined.
QString folderOf(QStringView path);

// The path in its plain form: every "/" becomes "\", empty and "." segments go, ".." removes the segment
// before it; at the start of a relative path ".." stays, right after a root it is dropped, so it never
// climbs above a drive, a share or a device. Trailing separators go except a root's own (C:\, \, \\.\C:\).
// A relative path that comes to nothing becomes "." ("C:." on a drive), and one whose first name would
// read as a drive (x\..\C:\a) keeps ".\" in front of it (.\C:\a). The empty text stays empty.
// A verbatim path (\\?\...) is returned unchanged: Windows itself never rewrites one.
QString normalize(QStringView path);

// Whether Windows turns the file name `segment` into a device in every folder (CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM1-9 and LPT1-9, also with superscript digits), with or without an extension, letter case
// and blanks before the extension aside.
bool isDeviceName(QStringView segment);

} // namespace winpath
