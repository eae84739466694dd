#pragma once

// Reading and writing whole files in tests, and bytes to fill them with.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <cstring>

namespace veltrana::test {

// The file's bytes, or nothing when it cannot be read.
inline QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes `bytes` as the whole file, making its folders; `executable` adds the owner's execute right.
inline bool writeFile(const QString &path, const QByteArray &bytes, bool executable = false) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return !executable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// Every file and folder under `folder`, relative, sorted; nothing when it is missing.
inline QStringList contentsOf(const QString &folder) {
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(folder).relativeFilePath(it.next()));
    names.sort();
    return names;
}

// `size` bytes that look random, the same for the same `seed`.
inline QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    const quint32 tail = generator.generate();
    std::memcpy(bytes.data() + size / 4 * 4, &tail, std::size_t(size % 4));
    return bytes;
}

} // namespace veltrana::test
