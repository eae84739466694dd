#pragma once

// Update archives made on the spot, with names and entries no ordinary packer would write.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QtEndian>

#include <zip.h>

namespace veltrana::test {

struct ZipEntry {
    QByteArray name;     // exactly as stored, "\" and ".." included
    QByteArray data;     // the file's bytes, or a link's target
    bool link = false;   // a symbolic link (Unix attributes)
    quint32 mode = 0644; // Unix permissions of a file
    bool stored = false; // kept uncompressed, so that its bytes can be found in the archive
};

// Writes `entries` in order as the ZIP file `path`.
inline bool writeZip(const QString &path, const QList<ZipEntry> &entries) {
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const ZipEntry &entry : entries) {
        zip_source_t *source =
            zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        const zip_int64_t index = source ? zip_file_add(archive, entry.name.constData(), source,
                                                        ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE)
                                         : -1;
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        const zip_uint32_t type = entry.link ? 0120000 : 0100000;
        const zip_uint32_t mode = entry.link ? 0777 : entry.mode;
        if (zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             (type | mode) << 16) < 0 ||
            (entry.stored && zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0) < 0)) {
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

// Rewrites the unpacked size that the entry `name` of the ZIP file `path` declares, in its central
// directory record and in its local header alike, leaving its data as it is: an entry that lies about
// its size. False when the file or the entry is not there.
inline bool setDeclaredSize(const QString &path, const QByteArray &name, quint32 size) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    const auto u16At = [&bytes](qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    const auto u32At = [&bytes](qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    const qsizetype end = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4)); // end of central directory
    if (end < 0 || end + 22 > bytes.size())
        return false;
    qsizetype record = u32At(end + 16);
    bool found = false;
    for (int entry = u16At(end + 10); entry > 0 && record + 46 <= end; --entry) {
        if (u32At(record) != 0x02014b50)
            return false;
        const quint16 nameLength = u16At(record + 28);
        if (bytes.mid(record + 46, nameLength) == name) {
            const qsizetype local = u32At(record + 42);
            if (local + 30 > bytes.size() || u32At(local) != 0x04034b50)
                return false;
            qToLittleEndian<quint32>(size, bytes.data() + record + 24);
            qToLittleEndian<quint32>(size, bytes.data() + local + 22);
            found = true;
        }
        record += 46 + nameLength + u16At(record + 30) + u16At(record + 32);
    }
    return found && file.seek(0) && file.write(bytes) == bytes.size();
}

} // namespace veltrana::test
