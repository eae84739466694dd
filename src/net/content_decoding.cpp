/*
 * Undoes the compression of a streamed body while its pieces arrive. decoderFor picks a decoder by
 * the encoding's name, and that one object must then get the pieces in order, because the
 * library's state carries over between calls. Each decoder fills m_out, hands on the filled part
 * and uses the buffer again. A receiver that answers false ends the call with true; false is kept
 * for broken data and a failed start.
 */
#include "net/content_decoding.h"

#include "net/https_client.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

namespace https::internal {

Decoder::Decoder() : m_out(kStreamChunkSize, Qt::Uninitialized) {}

namespace {

// The start is put off to decode() because the wrapper of "deflate" is told from the first two
// bytes of the body. Input that stops short is no error: the state waits for the next piece.
class ZlibDecoder final : public Decoder {
public:
    explicit ZlibDecoder(bool gzip) : m_gzip(gzip) {}
    ~ZlibDecoder() override {
        // inflateEnd may follow only a successful inflateInit2, which m_started records.
        if (m_started)
            inflateEnd(&m_stream);
    }
    bool decode(QByteArrayView input, const std::function<bool(QByteArrayView)> &hand,
                QString &error) override {
        if (m_ended)
            return true; // what follows the end of the stream is dropped
        if (!m_started) {
            m_pending.append(input);
            // A lone first byte of a "deflate" body is kept in m_pending until the second arrives.
            if (!m_gzip && m_pending.size() < 2)
                return true;
            // "deflate" comes with the zlib wrapper or, from some servers, without it.
            int bits = 15 + 16;
            // With zlib, 15 is the largest window, adding 16 asks for a gzip wrapper and a
            // negative value means raw deflate. A zlib header has 8 in the low half of its first
            // byte and is a multiple of 31 as a big-endian number: 0x78 0x9C gives 120 * 256 + 156
            // = 30876 = 31 * 996, so bits is 15.
            if (!m_gzip) {
                const auto first = quint8(m_pending[0]);
                const auto second = quint8(m_pending[1]);
                bits = (first & 0x0F) == 8 && (first * 256 + second) % 31 == 0 ? 15 : -15;
            }
            if (inflateInit2(&m_stream, bits) != Z_OK) {
                error = QStringLiteral("cannot start decoding the body");
                return false;
            }
            m_started = true;
            // Held in a local because next_in points into these bytes until run() returns.
            const QByteArray pending = std::move(m_pending);
            return run(pending, hand, error);
        }
        return run(input, hand, error);
    }

private:
    bool run(QByteArrayView input, const std::function<bool(QByteArrayView)> &hand, QString &error) {
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
        m_stream.avail_in = uInt(input.size());
        // A full output buffer may leave decoded bytes inside zlib, so the loop goes on even with
        // no input left. If nothing more was there, inflate answers Z_BUF_ERROR, which means no
        // progress rather than broken data.
        while (!m_ended && (m_stream.avail_in > 0 || m_stream.avail_out == 0)) {
            m_stream.next_out = reinterpret_cast<Bytef *>(m_out.data());
            m_stream.avail_out = uInt(m_out.size());
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                error = QStringLiteral("the body does not decode: %1")
                            .arg(QString::fromLatin1(m_stream.msg ? m_stream.msg : "broken data"));
                return false;
            }
            m_ended = status == Z_STREAM_END;
            const qsizetype produced = m_out.size() - qsizetype(m_stream.avail_out);
            if (produced > 0 && !hand(QByteArrayView(m_out.constData(), produced)))
                return true;
            if (status == Z_BUF_ERROR)
                break;
        }
        return true;
    }

    bool m_gzip;
    bool m_started = false;
    bool m_ended = false;
    QByteArray m_pending;
    // Zeroed because inflateInit2 reads the allocator fields, where null selects zlib's own.
    z_stream m_stream{};
};

class BrotliDecoder final : public Decoder {
public:
    ~BrotliDecoder() override { BrotliDecoderDestroyInstance(m_state); }
    bool decode(QByteArrayView input, const std::function<bool(QByteArrayView)> &hand,
                QString &error) override {
        if (!m_state) {
            error = QStringLiteral("cannot start decoding the body");
            return false;
        }
        size_t availableIn = size_t(input.size());
        auto nextIn = reinterpret_cast<const uint8_t *>(input.data());
        for (;;) {
            size_t availableOut = size_t(m_out.size());
            auto nextOut = reinterpret_cast<uint8_t *>(m_out.data());
            const BrotliDecoderResult result = BrotliDecoderDecompressStream(
                m_state, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
            if (result == BROTLI_DECODER_RESULT_ERROR) {
                error = QStringLiteral("the body does not decode: %1")
                            .arg(QString::fromLatin1(
                                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(m_state))));
                return false;
            }
            const qsizetype produced = m_out.size() - qsizetype(availableOut);
            if (produced > 0 && !hand(QByteArrayView(m_out.constData(), produced)))
                return true;
            // Any other result at this point means the input is used up or the stream has ended.
            if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
                return true;
        }
    }

private:
    BrotliDecoderState *m_state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
};

class ZstdDecoder final : public Decoder {
public:
    ~ZstdDecoder() override { ZSTD_freeDStream(m_stream); }
    bool decode(QByteArrayView input, const std::function<bool(QByteArrayView)> &hand,
                QString &error) override {
        if (!m_stream) {
            error = QStringLiteral("cannot start decoding the body");
            return false;
        }
        ZSTD_inBuffer in{input.data(), size_t(input.size()), 0};
        for (;;) {
            ZSTD_outBuffer out{m_out.data(), size_t(m_out.size()), 0};
            const size_t result = ZSTD_decompressStream(m_stream, &out, &in);
            if (ZSTD_isError(result)) {
                error = QStringLiteral("the body does not decode: %1")
                            .arg(QString::fromLatin1(ZSTD_getErrorName(result)));
                return false;
            }
            if (out.pos > 0 && !hand(QByteArrayView(m_out.constData(), qsizetype(out.pos))))
                return true;
            // Used-up input is not enough to stop: a completely filled buffer may mean that zstd
            // still holds decoded bytes. Room left in it shows that all was flushed.
            if (in.pos == in.size && out.pos < out.size)
                return true;
        }
    }

private:
    ZSTD_DStream *m_stream = ZSTD_createDStream();
};

} // namespace

// The ratio is set to 100 even when null is returned, so the pointer alone tells whether the
// encoding is known.
std::unique_ptr<Decoder> decoderFor(QByteArrayView encoding, int &bombRatio) {
    const QByteArray name = encoding.trimmed().toByteArray().toLower();
    if (name == "gzip" || name == "deflate") {
        bombRatio = 40;
        return std::make_unique<ZlibDecoder>(name == "gzip");
    }
    bombRatio = 100;
    if (name == "br")
        return std::make_unique<BrotliDecoder>();
    if (name == "zstd")
        return std::make_unique<ZstdDecoder>();
    return nullptr;
}

} // namespace https::internal
