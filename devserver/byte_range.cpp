/*
 * Turns a Range header into a byte interval cut to the file's size, and serves such an interval as
 * a read-only device of its own. FileSlice shifts positions by m_first, so its reader sees offsets
 * from 0 to m_length. The device's position and that of m_file have to move together, because
 * readData() works out what is left from the file's position.
 */
#include "byte_range.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace veltrana::devserver {

namespace {

// A run of decimal digits as a number; one too big for 64 bits reads as the largest there is, which is
// past the end of any file.
qint64 decimal(QStringView digits) {
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? value : std::numeric_limits<qint64>::max();
}

} // namespace

ByteRange ByteRange::parse(const QByteArray &header, qint64 size) {
    static const QRegularExpression single(QStringLiteral(R"(^\s*bytes\s*=\s*([0-9]+)\s*-\s*([0-9]*)\s*$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromLatin1(header);
    const auto match = single.match(text);
    if (header.isEmpty() || !match.hasMatch())
        return {};
    const qint64 first = decimal(match.capturedView(1));
    const bool open = match.capturedView(2).isEmpty();
    const qint64 last = open ? std::numeric_limits<qint64>::max() : decimal(match.capturedView(2));
    if (last < first)
        return {};
    // An empty file ends here for every well-formed range, as first is at least 0.
    if (first >= size)
        return {Kind::Unsatisfiable, 0, -1};
    // With a size of 1000, "bytes=900-" gives 900 to 999 and "bytes=0-4999" gives 0 to 999.
    return {Kind::Partial, first, std::min(last, size - 1)};
}

FileSlice::FileSlice(const QString &path, qint64 first, qint64 length)
    : m_file(path), m_first(first), m_length(length) {}

bool FileSlice::open(OpenMode mode) {
    if (mode != ReadOnly || !m_file.open(QIODevice::ReadOnly) || m_file.size() < m_first + m_length ||
        !m_file.seek(m_first)) {
        setErrorString(m_file.errorString());
        m_file.close();
        return false;
    }
    // Unbuffered stops QIODevice from reading ahead, which would move m_file past the position the
    // reader sees.
    return QIODevice::open(mode | Unbuffered);
}

void FileSlice::close() {
    QIODevice::close();
    m_file.close();
}

bool FileSlice::seek(qint64 pos) {
    return pos >= 0 && pos <= m_length && QIODevice::seek(pos) && m_file.seek(m_first + pos);
}

qint64 FileSlice::readData(char *data, qint64 maxSize) {
    const qint64 left = m_first + m_length - m_file.pos();
    if (left <= 0)
        return 0;
    return m_file.read(data, std::min(maxSize, left));
}

qint64 FileSlice::writeData(const char *, qint64) {
    return -1;
}

} // namespace veltrana::devserver
