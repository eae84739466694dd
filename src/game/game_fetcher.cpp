/*
 * Downloads files of a known length and yields their SHA-256. A request becomes a job in a queue
 * guarded by a mutex; a worker thread takes it, hashes the bytes kept from before, asks the server
 * for the rest, and passes each piece through size check, disk and digest before it completes the
 * job's promise. Inside a worker, a step returns an empty optional to go on, or an ending that
 * becomes the result. Stopping works by number: a job remembers the generation it was queued under
 * and ends once the shared one differs.
 */
#include "game/game_fetcher.h"

#include "game/game_files.h"
#include "net/failure_words.h"
#include "net/http_body.h"
#include "net/https_client.h"
#include "net/rate_limiter.h"
#include "net/tls_reader.h"

#include <QCoroFuture>
#include <QDeadlineTimer>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QSslSocket>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

namespace game {

namespace {

// The buffer every read goes into, one per worker.
constexpr qsizetype kBufferSize = 512 * 1024;
// The most of a head (status line and headers).
constexpr qsizetype kMostHead = 64 * 1024;

// A used-up quota and a file beyond the size limit are reported to the user like a full disk.
// EDQUOT is not defined on every platform, hence the guard.
bool isDiskFull(int code) {
#ifdef EDQUOT
    if (code == EDQUOT)
        return true;
#endif
    return code == ENOSPC || code == EFBIG;
}

// Moved rather than copied from fetch() through the queue to a worker, since a QPromise cannot be
// copied. The generation is the one in force when the job was queued.
struct Job {
    FetchRequest request;
    quint64 generation = 0;
    QPromise<FetchResult> promise;
};

} // namespace

// Owned jointly by the fetcher and its threads. The mutex guards the queue and the quitting flag;
// the atomics are read without it. The timeouts and the limiter are set before the first thread
// starts and stay unchanged, so workers read them without a lock.
struct Fetcher::Shared {
    std::chrono::milliseconds headTimeout;
    std::chrono::milliseconds idleTimeout;
    RateLimiter *limiter = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    bool quitting = false;
    // Raised by stop(): a fetch asked for under an older generation ends Stopped.
    std::atomic<quint64> generation = 0;
    // Relaxed order is enough for this counter: no other data is published through it.
    std::atomic<qint64> received = 0;
};

namespace {

// Why a fetch ends before its body does.
struct Ending {
    FetchResult::Kind kind = FetchResult::Kind::Failed;
    QString error;
    // The HTTP status, 0 when none came. Within the worker, -1 marks a reused connection that
    // closed before any byte of the answer; exchange() turns it back into 0, so it does not reach
    // a result.
    int status = 0;
};

// One worker's connection and its buffer, and the fetch it runs.
class Worker {
public:
    // The reader gets a callback into this object, so that its waits can notice a stop; the worker
    // must therefore stay where it was built.
    explicit Worker(Fetcher::Shared &shared)
        : m_shared(shared), m_reader(kBufferSize, [this] { return stopped(); }) {
        m_reader.setRateLimiter(shared.limiter);
    }

    FetchResult run(const FetchRequest &request, quint64 generation);

private:
    using Wait = TlsReader::Wait;

    // True once stop() or the destructor has raised the shared number: a job queued under 3 ends
    // when the number becomes 4. Any difference counts.
    bool stopped() const { return m_shared.generation.load(std::memory_order_relaxed) != m_generation; }
    QString name() const { return m_request.name.isEmpty() ? m_request.url.fileName() : m_request.name; }
    Ending failed(QString error, int status = 0) const {
        return {FetchResult::Kind::Failed, std::move(error), status};
    }
    // Takes its reason from the socket, so it must be called before disconnect() drops it.
    Ending transportFailure() const {
        return failed(QStringLiteral("не удалось скачать %1: %2")
                          .arg(name(), errortext::networkWords(https::networkError(m_socket->error()))));
    }
    Ending timedOut(std::chrono::milliseconds timeout) const {
        return failed(QStringLiteral("сервер не отвечает %1 с").arg(https::secondsRoundedUp(timeout)));
    }

    std::optional<Ending> openDownload();
    std::optional<Ending> connect();
    void disconnect();
    std::optional<Ending> exchange(bool &retry);
    std::optional<Ending> sendRequest();
    // Each call starts a deadline of its own: in the body the idle limit begins anew with every
    // wait, while readHead() passes what is left of one common limit.
    Wait fill(std::chrono::milliseconds timeout) { return m_reader.fill(*m_socket, QDeadlineTimer(timeout)); }
    BodyWait waitMore(std::optional<Ending> &ending);
    std::optional<Ending> readHead(QByteArray &head);
    std::optional<Ending> body(const QByteArray &head);
    std::optional<Ending> take(QByteArrayView piece);

    Fetcher::Shared &m_shared;
    // Null before the first connection and after disconnect(); otherwise kept from fetch to fetch.
    std::unique_ptr<QSslSocket> m_socket;
    // Host and port the socket was opened for; connect() compares them with the next request's
    // address.
    QString m_host;
    int m_port = 0;
    bool m_reused = false;   // the connection served an earlier answer
    bool m_keepAlive = true; // the current answer leaves the connection open for the next
    TlsReader m_reader;

    FetchRequest m_request;
    quint64 m_generation = 0;
    QFile m_file;
    Sha256 m_hash;
    qint64 m_written = 0; // bytes of the body taken so far
    qint64 m_have = 0;    // bytes kept from the unfinished file
};

// Leaves the file cut to exactly the kept bytes, the position at its end and the digest covering
// them. With have = 700 and 900 bytes on disk, 700 are hashed, the other 200 are cut off and
// writing goes on at 700. With only 500 on disk, nothing is kept and the file is emptied.
std::optional<Ending> Worker::openDownload() {
    if (const auto opened =
            openInside(m_file, m_request.folder, m_request.unfinishedPath, veltrana::platform::FileOpen::Update);
        !opened)
        return failed(opened.error());
    // A negative number counts as 0, and one above the expected size as that size.
    m_have = qBound<qint64>(0, m_request.have, m_request.size);
    if (m_file.size() < m_have)
        m_have = 0; // less is there than said: start over
    qint64 left = m_have;
    while (left > 0) {
        // The kept bytes pass through the network reader's buffer, so no second one is needed; a
        // piece is at most as large as that buffer.
        const qint64 read = m_file.read(m_reader.room(), qMin<qint64>(left, m_reader.size()));
        // The size was checked above, so an end of file here means that the file shrank meanwhile:
        // a failure like a read error, as the digest would lack bytes.
        if (read <= 0)
            return failed(QStringLiteral("не удалось прочитать файл %1").arg(m_request.unfinishedPath));
        m_hash.add(m_reader.room(), read);
        left -= read;
    }
    // An old tail would otherwise remain behind the new bytes if the download broke off early.
    if (m_file.size() > m_have && !m_file.resize(m_have))
        return failed(QStringLiteral("не удалось записать файл %1").arg(m_request.unfinishedPath));
    if (!m_file.seek(m_have))
        return failed(QStringLiteral("не удалось записать файл %1").arg(m_request.unfinishedPath));
    return std::nullopt;
}

// Also clears what the reader still holds, for those bytes belong to the old connection, and the
// reuse mark, so that an early close of the next connection is not taken for a stale one.
void Worker::disconnect() {
    if (m_socket)
        m_socket->abort();
    m_socket.reset();
    m_reader.clear();
    m_reused = false;
}

// Keeps the present connection if it is still up and leads to the same host and port; otherwise
// opens a new one. Connecting and the TLS handshake share a single deadline: if the first takes 4
// of 10 seconds, 6 are left for the second.
std::optional<Ending> Worker::connect() {
    const QUrl &url = m_request.url;
    // A connection whose receive buffer was fixed for a limit that is gone is left for a new one, which
    // the system tunes again.
    const bool heldBack =
        m_reader.receiveBufferFixed() && (!m_shared.limiter || m_shared.limiter->limit() <= 0);
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState && !heldBack &&
        m_host.compare(url.host(), Qt::CaseInsensitive) == 0 && m_port == url.port(443))
        return std::nullopt;
    disconnect();
    m_host = url.host();
    m_port = url.port(443);
    m_socket = std::make_unique<QSslSocket>();
    m_socket->setSslConfiguration(https::tlsConfiguration(url));
    m_socket->setReadBufferSize(TlsReader::kSocketBufferSize);
    // Has to be set before the handshake, in which the certificate is checked against this name.
    m_socket->setPeerVerifyName(m_host);
    m_socket->connectToHostEncrypted(m_host, quint16(m_port));
    // Connecting is one wait: a connection attempt that times out is given up by the socket itself.
    const QDeadlineTimer deadline(m_shared.headTimeout);
    // At least 1 ms, because Qt takes a negative timeout as waiting without end.
    if (!m_socket->waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
        if (m_socket->error() == QAbstractSocket::SocketTimeoutError)
            return timedOut(m_shared.headTimeout);
        return transportFailure();
    }
    // The handshake is awaited in short slices, so that a stop is noticed between them.
    while (!m_socket->isEncrypted()) {
        if (stopped())
            return Ending{FetchResult::Kind::Stopped, {}, 0};
        if (deadline.hasExpired())
            return timedOut(m_shared.headTimeout);
        // A slice that ran out while the socket is still connected is no error; the loop simply
        // waits again. Only a lost connection ends it here.
        if (!m_socket->waitForEncrypted(TlsReader::slice(deadline)) &&
            m_socket->state() != QAbstractSocket::ConnectedState)
            return transportFailure();
    }
    return std::nullopt;
}

std::optional<Ending> Worker::sendRequest() {
    const QUrl &url = m_request.url;
    // The encoded form is plain ASCII, so the conversion to Latin-1 loses nothing.
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // A colon in the host means an IPv6 address, which the Host header wants in brackets; QUrl
    // gives it without them.
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() >= 0 && url.port() != 443)
        host += ':' + QByteArray::number(url.port());
    QByteArray wire =
        "GET " + target + " HTTP/1.1\r\nHost: " + host +
        "\r\nAccept: application/octet-stream\r\nConnection: keep-alive\r\nUser-Agent: " + https::kUserAgent +
        "\r\n";
    // With 700 bytes kept this asks for "bytes=700-", from the 701st byte to the end.
    if (m_have > 0)
        wire += "Range: bytes=" + QByteArray::number(m_have) + "-\r\n";
    wire += "\r\n";
    switch (m_reader.send(*m_socket, wire, QDeadlineTimer(m_shared.headTimeout))) {
    case Wait::Ready:
        return std::nullopt;
    case Wait::Stopped:
        return Ending{FetchResult::Kind::Stopped, {}, 0};
    case Wait::TimedOut:
        return timedOut(m_shared.headTimeout);
    case Wait::Closed:
        break;
    }
    return transportFailure();
}

// More of the body, within the idle limit; a failure to wait in `ending`.
BodyWait Worker::waitMore(std::optional<Ending> &ending) {
    switch (fill(m_shared.idleTimeout)) {
    case Wait::Ready:
        return BodyWait::Read;
    case Wait::Stopped:
        ending = Ending{FetchResult::Kind::Stopped, {}, 0};
        return BodyWait::Failed;
    case Wait::TimedOut:
        ending = timedOut(m_shared.idleTimeout);
        return BodyWait::Failed;
    case Wait::Closed:
        // Not a failure yet: a body without a stated length ends with its connection. The reading
        // code decides, and `ending` stays empty.
        break;
    }
    return BodyWait::Closed;
}

// Returns once a complete head has been taken from the reader; body bytes that came along remain
// there. One deadline covers the whole head, so a server that sends it byte by byte gains no time.
std::optional<Ending> Worker::readHead(QByteArray &head) {
    const QDeadlineTimer deadline(m_shared.headTimeout);
    for (;;) {
        if (auto taken = m_reader.takeHead()) {
            head = std::move(*taken);
            return std::nullopt;
        }
        // Checked after the attempt to take a head, so this much unread data without a complete
        // head is given up.
        if (m_reader.unread().size() >= kMostHead)
            return failed(QStringLiteral("не удалось скачать %1: ответ сервера не понят").arg(name()));
        // Kept at 1 ms or more, so that the end of the time is reported by the wait itself as
        // TimedOut.
        const auto left = std::chrono::milliseconds(qMax<qint64>(1, deadline.remainingTime()));
        switch (fill(left)) {
        case Wait::Ready:
            break;
        case Wait::Stopped:
            return Ending{FetchResult::Kind::Stopped, {}, 0};
        case Wait::TimedOut:
            return timedOut(m_shared.headTimeout);
        case Wait::Closed:
            // A server may close an idle connection just as the next request is sent. Nothing of
            // an answer has come, so the request can be repeated on a new connection.
            if (m_reader.unread().isEmpty() && m_reused)
                return Ending{FetchResult::Kind::Failed, QStringLiteral("closed"), -1}; // retried once
            if (m_reader.unread().isEmpty() && m_socket->error() != QAbstractSocket::RemoteHostClosedError)
                return transportFailure();
            return failed(QStringLiteral("не удалось скачать %1: сервер закрыл соединение").arg(name()));
        }
    }
}

// Writes a piece in full, then hashes and counts it, so that digest and count cover only what
// reached the file.
std::optional<Ending> Worker::take(QByteArrayView piece) {
    const char *data = piece.data();
    const qint64 length = piece.size();
    // Checked before writing, so that no excess byte reaches the file. With size 1000, 700 kept
    // and 200 taken, 100 may still come; a piece of 150 is refused whole.
    if (m_written + length > m_request.size - m_have)
        return failed(QStringLiteral("файл больше указанных в манифесте %1 байт").arg(m_request.size));
    qint64 at = 0;
    // One write may take fewer bytes than offered; the rest is offered again.
    while (at < length) {
        const qint64 wrote = m_file.write(data + at, length - at);
        if (wrote <= 0) {
            // Read at once, before building the message can change it.
            const int code = errno;
            return failed(isDiskFull(code)
                              ? QStringLiteral("Недостаточно места на диске")
                              : QStringLiteral("не удалось записать файл %1").arg(m_request.unfinishedPath));
        }
        at += wrote;
    }
    m_hash.add(data, length);
    m_written += length;
    m_shared.received.fetch_add(length, std::memory_order_relaxed);
    return std::nullopt;
}

// Judges the status first, then streams the body into take(). Success needs 200, or 206 when a
// range was asked for; an unrequested 206 fails like any other status.
std::optional<Ending> Worker::body(const QByteArray &head) {
    const std::optional<ResponseHead> parsed = parseResponseHead(head);
    if (!parsed)
        return failed(QStringLiteral("не удалось скачать %1: ответ сервера не понят").arg(name()));
    const int status = parsed->status;
    m_keepAlive = parsed->keepAlive;
    const std::optional<qint64> length = parsed->length;
    const bool chunked = parsed->chunked;
    const QByteArray &contentRange = parsed->contentRange;
    if (status >= 300 && status < 400)
        return failed(QStringLiteral("не удалось скачать %1: перенаправления не поддерживаются").arg(name()),
                      status);
    if (status == 200 && m_have > 0) {
        // The whole file came instead of its rest: start over.
        if (!m_file.resize(0) || !m_file.seek(0))
            return failed(QStringLiteral("не удалось записать файл %1").arg(m_request.unfinishedPath));
        // Called for its reset alone: the digest of the kept bytes is thrown away, as the body now
        // begins at byte 0.
        m_hash.result();
        m_have = 0;
    } else if (status == 206 && m_have > 0) {
        // After 700 kept bytes the header must start with "bytes 700-", as in "bytes
        // 700-999/1000". Any other start would put the bytes in the wrong place.
        const QByteArray expected = "bytes " + QByteArray::number(m_have) + '-';
        if (!contentRange.toLower().startsWith(expected))
            return failed(QStringLiteral("не удалось скачать %1: сервер прислал не тот диапазон").arg(name()),
                          status);
    } else if (status != 200) {
        return failed(QStringLiteral("не удалось скачать %1: HTTP %2").arg(name()).arg(status), status);
    }
    // A stated length that is too large fails before any of the body is written. A chunked body
    // has no length to compare, so it is held to the limit while it is read.
    if (!chunked && length && *length > m_request.size - m_have) {
        m_keepAlive = false;
        return failed(QStringLiteral("файл больше указанных в манифесте %1 байт").arg(m_request.size),
                      status);
    }

    if (!chunked && !length)
        m_keepAlive = false; // the body ends where the connection does

    BodyFraming framing;
    framing.chunked = chunked;
    framing.length = length;
    framing.most = m_request.size - m_have - m_written;
    framing.trailers = true; // the connection stays open for the next answer
    // Why the wait or the writing failed.
    std::optional<Ending> ending;
    // Both callbacks leave their reason in `ending`; the return value merely says that there is
    // one.
    const BodyEnd end = readBody(
        m_reader, framing, [&] { return waitMore(ending); },
        [&](QByteArrayView piece) {
            ending = take(piece);
            return ending ? BodyTake::Failed : BodyTake::Continue;
        });
    switch (end) {
    case BodyEnd::Done:
        return std::nullopt;
    case BodyEnd::Stopped: // the writing never stops the reading
        ending = Ending{FetchResult::Kind::Stopped, {}, 0};
        break;
    // The callback that failed has already filled `ending`.
    case BodyEnd::Failed:
        break;
    case BodyEnd::CutShort:
        ending = failed(QStringLiteral("файл скачан не полностью"));
        break;
    case BodyEnd::LineTooLong:
    case BodyEnd::BadChunkSize:
    case BodyEnd::ChunkOverrun:
        ending = failed(QStringLiteral("не удалось скачать %1: ответ сервера не понят").arg(name()));
        break;
    case BodyEnd::TooLarge:
        ending = failed(QStringLiteral("файл больше указанных в манифесте %1 байт").arg(m_request.size));
        break;
    }
    // Endings made during the body do not know the HTTP status, so it is added here.
    if (ending && ending->status == 0)
        ending->status = status;
    return ending;
}

// One request and its answer. `retry` is set when a reused connection turned out to be dead before
// an answer began, which says nothing about the server itself.
std::optional<Ending> Worker::exchange(bool &retry) {
    retry = false;
    if (auto ending = connect())
        return ending;
    if (auto ending = sendRequest()) {
        if (m_reused && ending->kind == FetchResult::Kind::Failed)
            retry = true;
        return ending;
    }
    for (;;) {
        QByteArray head;
        if (auto ending = readHead(head)) {
            if (ending->status == -1) {
                retry = true;
                ending->status = 0;
            }
            return ending;
        }
        // In "HTTP/1.1 206 ..." the code stands at characters 9 to 11. Text that is no number
        // gives 0 and is left for body() to judge.
        const int status = head.mid(9, 3).toInt();
        if (status >= 100 && status < 200 && status != 101)
            continue; // an interim answer: the real one follows
        return body(head);
    }
}

// Runs one job from start to end and leaves the worker ready for the next: the connection stays
// open only after a success whose answer allows it.
FetchResult Worker::run(const FetchRequest &request, quint64 generation) {
    m_request = request;
    m_generation = generation;
    m_written = 0;
    // An earlier fetch that failed may have left bytes in the digest; taking the result clears
    // them.
    m_hash.result();
    FetchResult result;
    if (request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        result.error = QStringLiteral("не удалось скачать %1: адрес не HTTPS").arg(name());
        return result;
    }
    std::optional<Ending> ending = openDownload();
    if (!ending) {
        // Two attempts at most. The second needs a stale reused connection and no body byte taken,
        // since only then do file position and digest still fit a repeated request.
        for (int attempt = 0; attempt < 2; ++attempt) {
            bool retry = false;
            const qint64 before = m_written;
            ending = exchange(retry);
            if (!ending && m_keepAlive) {
                m_reused = true;
                break;
            }
            // After a failure, unread parts of the answer may still be under way and would be
            // taken for the next head.
            disconnect();
            if (!retry || m_written != before)
                break;
        }
    }
    m_file.close();
    if (ending) {
        result.kind = ending->kind;
        result.error = ending->error;
        result.status = ending->status;
        return result;
    }
    // A resumed download answered by 206 is reported as 200 too.
    result.status = 200;
    // Catches a body without a stated length whose connection closed too early, which the reading
    // itself takes for a proper end.
    if (m_have + m_written != request.size) {
        result.error = QStringLiteral("файл скачан не полностью");
        return result;
    }
    result.kind = FetchResult::Kind::Done;
    result.sha256 = m_hash.result();
    return result;
}

} // namespace

Fetcher::Fetcher(int connections, std::chrono::milliseconds headTimeout,
                 std::chrono::milliseconds idleTimeout, RateLimiter *limiter)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->headTimeout = headTimeout;
    m_shared->idleTimeout = idleTimeout;
    m_shared->limiter = limiter;
    // At least one thread, or queued jobs would wait forever.
    for (int i = 0; i < qMax(1, connections); ++i) {
        QThread *thread = QThread::create([shared = m_shared] {
            // Lives on the thread's own stack, so its socket is created, used and destroyed on one
            // thread.
            Worker worker(*shared);
            for (;;) {
                std::unique_lock lock(shared->mutex);
                shared->wake.wait(lock, [&] { return shared->quitting || !shared->queue.empty(); });
                // The queue is emptied before the thread leaves, even when quitting: each waiting
                // job is still answered, so no caller is left waiting on a future.
                if (shared->queue.empty())
                    return;
                Job job = std::move(shared->queue.front());
                shared->queue.pop_front();
                // The lock must not be held during the download, or no other worker could take a
                // job.
                lock.unlock();
                FetchResult result;
                // A job that was stopped while queued ends before its file is opened.
                if (shared->generation.load() != job.generation)
                    result.kind = FetchResult::Kind::Stopped;
                else
                    result = worker.run(job.request, job.generation);
                job.promise.addResult(std::move(result));
                job.promise.finish();
            }
        });
        thread->setObjectName(QStringLiteral("game fetch %1").arg(i + 1));
        thread->start();
        m_threads.push_back(thread);
    }
}

// The number is raised first, so running and queued jobs end as Stopped. The flag is set under the
// mutex, so that a worker about to sleep cannot miss the wake-up.
Fetcher::~Fetcher() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->generation.fetch_add(1);
        m_shared->quitting = true;
    }
    m_shared->wake.notify_all();
    for (QThread *thread : m_threads) {
        // A QThread must not be deleted while it runs.
        thread->wait();
        delete thread;
    }
}

// The future is taken before the promise moves into the queue. After the wait no member is
// touched, so the rest of the coroutine does not need the fetcher.
QCoro::Task<FetchResult> Fetcher::fetch(FetchRequest request) {
    QPromise<FetchResult> promise;
    promise.start();
    QFuture<FetchResult> future = promise.future();
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->queue.push_back(Job{std::move(request), m_shared->generation.load(), std::move(promise)});
    }
    m_shared->wake.notify_one();
    FetchResult result = co_await future;
    co_return result;
}

// Counts body bytes as take() accepts them, without heads, and keeps those of fetches that failed
// later.
qint64 Fetcher::received() const {
    return m_shared->received.load(std::memory_order_relaxed);
}

// No wake-up is needed: a sleeping worker has no job, a busy one polls the number, and queued jobs
// are compared with it when taken.
void Fetcher::stop() {
    m_shared->generation.fetch_add(1);
}

} // namespace game
