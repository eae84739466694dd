#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

namespace veltrana::devserver {

// What a "Range" request header asks of a file of `size` bytes. Only one range of the forms
// "bytes=N-" and "bytes=N-M" is honoured; anything else (none, malformed, several ranges, a suffix
// range "bytes=-N", M before N) is ignored and the whole file is sent.
struct ByteRange {
    enum class Kind { Whole, Partial, Unsatisfiable };
    Kind kind = Kind::Whole;
    qint64 first = 0; // Partial: the first and the last byte sent, last < size
    qint64 last = -1;

    static ByteRange parse(const QByteArray &header, qint64 size);
};

// The bytes [first, first + length) of a file as a device of their own, read from the file as they are
// sent: a range of a big file is never held in memory.
class FileSlice : public QIODevice {
public:
    FileSlice(const QString &path, qint64 first, qint64 length);

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QFile m_file;
    qint64 m_first;
    qint64 m_length;
};

} // namespace veltrana::devserver
