#pragma once

// The game's files fetched over HTTPS by worker threads of their own: each keeps one TLS connection
// alive from file to file, reads the body straight into one buffer, and writes and hashes it in the same
// thread. Plain HTTP/1.1 GET with ranges; redirects are not followed (the update host serves its files
// where the manifest says) and fail the fetch.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <vector>

class QThread;
class RateLimiter;

namespace game {

struct FetchRequest {
    QUrl url;         // https only
    QString unfinishedPath; // its first `have` bytes are kept (and hashed first), the rest is written after
    qint64 have = 0;        // bytes already in unfinishedPath; > 0: sent as "Range: bytes=have-"
    qint64 size = 0;  // the file's length from the manifest: more bytes than that fail the fetch at once
    QString name;     // what failures call the file; empty: the last segment of the address
    QString folder;   // the install folder the unfinished file must really lie in; empty: anywhere.
                      // The unfinished file is opened without following a link in any case
};

struct FetchResult {
    enum class Kind { Done, Stopped, Failed };
    Kind kind = Kind::Failed;
    QByteArray sha256; // Done: the digest of the whole file (kept part and new bytes), 32 bytes
    QString error;     // Failed: the reason in Russian, short
    int status = 0;    // the HTTP status, 0 when none came
};

class Fetcher {
public:
    // `headTimeout` limits connecting and the wait for the head of each answer, `idleTimeout` every
    // later wait for more of the body. With `limiter` (which outlives the fetcher), all connections
    // together read no faster than it allows, whatever it is set to meanwhile (net/rate_limiter.h).
    Fetcher(int connections, std::chrono::milliseconds headTimeout, std::chrono::milliseconds idleTimeout,
            RateLimiter *limiter = nullptr);
    // Stops every fetch (queued ones end Stopped) and joins the threads.
    ~Fetcher();
    Fetcher(const Fetcher &) = delete;
    Fetcher &operator=(const Fetcher &) = delete;

    // Queued to one of the worker threads; resumes on the calling thread once the file is done.
    QCoro::Task<FetchResult> fetch(FetchRequest request);
    // Bytes received from the network so far by all fetches.
    qint64 received() const;
    // Every fetch under way or queued now ends soon with Kind::Stopped (what was written stays in its
    // unfinished file). Fetches asked for afterwards run as usual.
    void stop();

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::vector<QThread *> m_threads;
};

} // namespace game
