#include "net/http_body.h"

#include "net/tls_reader.h"

namespace {

// The most unread bytes a line of the chunks' framing is looked for in.
constexpr qsizetype kMostLine = 4096;

// The reading of one body: the buffer, the waiter and the receiver.
class BodyReader {
public:
    BodyReader(TlsReader &buffer, const std::function<BodyWait()> &more,
               const std::function<BodyTake(QByteArrayView)> &take)
        : m_buffer(buffer), m_more(more), m_take(take) {}

    // Waits for more bytes; nothing once they have come, else why the reading ends (a connection that ends
    // cuts the body short).
    std::optional<BodyEnd> wait() {
        switch (m_more()) {
        case BodyWait::Read:
            return std::nullopt;
        case BodyWait::Closed:
            return BodyEnd::CutShort;
        case BodyWait::Failed:
            break;
        }
        return BodyEnd::Failed;
    }

    // The next line, waited for while it is not all there.
    std::optional<BodyEnd> readLine(QByteArrayView &line) {
        for (;;) {
            if (const auto taken = m_buffer.takeLine()) {
                line = *taken;
                return std::nullopt;
            }
            if (m_buffer.unread().size() > kMostLine)
                return BodyEnd::LineTooLong;
            if (auto ending = wait())
                return ending;
        }
    }

    // Hands on what is unread, `left` bytes at the most, and takes it from the buffer.
    std::optional<BodyEnd> hand(qint64 &left) {
        const QByteArrayView piece = m_buffer.unread().first(qMin<qint64>(left, m_buffer.unread().size()));
        switch (m_take(piece)) {
        case BodyTake::Continue:
            break;
        case BodyTake::Stop:
            return BodyEnd::Stopped;
        case BodyTake::Failed:
            return BodyEnd::Failed;
        }
        m_buffer.take(piece.size());
        left -= piece.size();
        return std::nullopt;
    }

    BodyEnd chunks(const BodyFraming &framing) {
        qint64 declared = 0; // by the chunks so far
        for (;;) {
            QByteArrayView line;
            if (auto ending = readLine(line))
                return *ending;
            const qsizetype semicolon = line.indexOf(';');
            bool ok = false;
            const qint64 size =
                (semicolon >= 0 ? line.first(semicolon) : line).toByteArray().trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                return BodyEnd::BadChunkSize;
            if (size == 0) {
                if (!framing.trailers)
                    return BodyEnd::Done;
                do {
                    if (auto ending = readLine(line))
                        return *ending;
                } while (!line.isEmpty());
                return BodyEnd::Done;
            }
            if (size > framing.most - declared)
                return BodyEnd::TooLarge;
            declared += size;
            qint64 left = size;
            while (left > 0) {
                while (m_buffer.unread().isEmpty())
                    if (auto ending = wait())
                        return *ending;
                if (auto ending = hand(left))
                    return *ending;
            }
            if (auto ending = readLine(line))
                return *ending;
            if (!line.isEmpty())
                return BodyEnd::ChunkOverrun;
        }
    }

    // Without a length, the end of the connection is the end of the body.
    BodyEnd sized(const std::optional<qint64> &length) {
        qint64 left = length.value_or(std::numeric_limits<qint64>::max());
        while (left > 0) {
            while (m_buffer.unread().isEmpty())
                if (auto ending = wait())
                    return *ending == BodyEnd::CutShort && !length ? BodyEnd::Done : *ending;
            if (auto ending = hand(left))
                return *ending;
        }
        return BodyEnd::Done;
    }

private:
    TlsReader &m_buffer;
    const std::function<BodyWait()> &m_more;
    const std::function<BodyTake(QByteArrayView)> &m_take;
};

} // namespace

BodyEnd readBody(TlsReader &buffer, const BodyFraming &framing, const std::function<BodyWait()> &more,
                 const std::function<BodyTake(QByteArrayView)> &take) {
    BodyReader reader(buffer, more, take);
    return framing.chunked ? reader.chunks(framing) : reader.sized(framing.length);
}
