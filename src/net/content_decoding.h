#pragma once

// The content codings a streamed answer may come in (gzip, deflate, brotli and zstd), decoded piece by
// piece as its body arrives, and the ratios past which a decoded body is taken for a decompression bomb.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

namespace https::internal {

// The encodings offered, best first: all that decoderFor reads.
inline constexpr char kAcceptEncoding[] = "zstd, br, gzip, deflate";

// A decoded body this much larger than the bytes it came from is taken for a decompression bomb, once it
// has passed kBombThreshold: 40 times for gzip and deflate, 100 times for brotli and zstd (decoderFor
// gives the ratio with the decoder).
inline constexpr qint64 kBombThreshold = 10 * 1024 * 1024;

// A body in one of the offered encodings, decoded piece by piece into an output buffer of its own
// (kStreamChunkSize bytes, reused for every output).
class Decoder {
public:
    virtual ~Decoder() = default;
    // Decodes `input`, handing each filled output to `hand` (valid during the call only) until `hand`
    // answers false; false (with `error`) when the data is broken or the decoder could not start.
    virtual bool decode(QByteArrayView input, const std::function<bool(QByteArrayView)> &hand,
                        QString &error) = 0;

protected:
    Decoder();
    QByteArray m_out;
};

// The decoder for a Content-Encoding (its name in any case, white space around it ignored), with its
// bomb ratio in `bombRatio`; none for an encoding that was not offered.
std::unique_ptr<Decoder> decoderFor(QByteArrayView encoding, int &bombRatio);

} // namespace https::internal
