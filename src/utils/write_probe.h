#pragma once

// Whether this process may change files in a folder, found by trying.
#include <QString>

namespace writeprobe {

// True when this process may create and replace files in the existing folder `folder`: a uniquely named
// file is made there, written, renamed to a second unique name and removed. Nothing of it stays,
// whichever step fails.
bool canReplaceFilesIn(const QString &folder);

} // namespace writeprobe
