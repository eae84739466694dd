#pragma once

// The body of an HTTP/1.1 answer, taken from the buffer of a TlsReader as the answer's head frames it: in
// chunks (the chunked transfer coding), to its Content-Length, or up to the end of the connection. The
// game's files and the streamed exchanges read their bodies with it; the waits for more bytes and what
// becomes of the body are theirs.

#include <QByteArrayView>

#include <functional>
#include <limits>
#include <optional>

class TlsReader;

// How a body is framed, and how much of the framing around it is read.
struct BodyFraming {
    bool chunked = false;
    // Without chunks: the declared length; none: the body ends where the connection does.
    std::optional<qint64> length;
    // The most the chunks may declare in all: a chunk that would go past it ends the reading (TooLarge)
    // before any of its bytes are handed on.
    qint64 most = std::numeric_limits<qint64>::max();
    // The trailers after the last chunk are read too, up to the empty line that ends them, so that the next
    // answer on the connection starts where they end. Without, the reading ends after the last chunk's size
    // line and never waits for the trailers.
    bool trailers = false;
};

// What a wait for more of the body came to: more bytes are unread, the connection has ended, or the wait
// failed (it timed out, was stopped, or the connection broke), which the waiter keeps to say why.
enum class BodyWait { Read, Closed, Failed };

// What the receiver of a piece of the body made of it: taken, and more is wanted; no more is wanted; or it
// failed (it keeps why).
enum class BodyTake { Continue, Stop, Failed };

// How the reading of a body ended.
enum class BodyEnd {
    Done,         // the whole body was handed on (for a body without framing: up to the connection's end)
    Stopped,      // the receiver answered Stop
    Failed,       // the waiter or the receiver failed
    CutShort,     // the connection ended before the body did
    LineTooLong,  // a line of the chunks' framing (a size line, a chunk's end, a trailer) had no end within
                  // the most that is read of one
    BadChunkSize, // a chunk's size is not a hexadecimal number
    ChunkOverrun, // a chunk does not end where its size says
    TooLarge,     // the chunks declare more than the framing's `most`
};

// Reads the body framed by `framing` from `buffer`: what it holds unread first, then what `more` reads into
// it each time that is not enough. Every piece of the body is handed to `take` in order, as it stands in the
// buffer (valid during the call only), and taken from the buffer once `take` answers Continue; Stop and
// Failed leave it unread and end the reading at once. Chunk extensions are ignored. Once the body is done,
// what follows it (the next answer on a kept-alive connection) stays unread.
BodyEnd readBody(TlsReader &buffer, const BodyFraming &framing, const std::function<BodyWait()> &more,
                 const std::function<BodyTake(QByteArrayView)> &take);
