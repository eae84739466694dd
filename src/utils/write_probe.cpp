#include "utils/write_probe.h"

#include "utils/system_path.h"

#include <QFile>
#include <QScopeGuard>
#include <QUuid>

namespace writeprobe {

bool canReplaceFilesIn(const QString &folder) {
    const auto uniquePath = [&folder] {
        return syspath::join(folder, QStringLiteral(".veltrana-write-check-%1.tmp")
                                         .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    };
    const QString created = uniquePath();
    const QString renamed = uniquePath();
    QFile file(created);
    bool ownsCreated = false;
    bool ownsRenamed = false;
    const auto cleanUp = qScopeGuard([&] {
        file.close();
        if (ownsCreated)
            QFile::remove(created);
        if (ownsRenamed)
            QFile::remove(renamed);
    });

    // NewOnly: the file is this check's own, never one that happened to carry the name.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    ownsCreated = true;
    if (file.write("v", 1) != 1 || !file.flush())
        return false;
    file.close();
    // The second name is as unique as the first: whatever a failed rename left under it is this check's.
    ownsRenamed = true;
    if (!QFile::rename(created, renamed))
        return false;
    ownsCreated = false;
    if (!QFile::remove(renamed))
        return false;
    ownsRenamed = false;
    return true;
}

} // namespace writeprobe
