// The streamed exchange: one thread of its own per stream, with a blocking TLS connection that it reads
// into one buffer and hands on from there. The request is written as the network stack writes that of
// `exchange`, so a server cannot tell the two apart.
#include "net/https_client.h"
#include "net/https_client_internal.h"

#include "net/content_decoding.h"
#include "net/http_body.h"
#include "net/tls_reader.h"
#include "platform/platform.h"
#include "utils/wait_or_deadline.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QLocale>
#include <QPointer>
#include <QSslSocket>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace https {

using namespace internal;

namespace {

// The most of a head (status line and headers).
constexpr qsizetype kMostHead = 64 * 1024;

// What the network stack names the user's languages: the system locale, then any.
QByteArray acceptLanguage() {
    const QString locale = QLocale::system().name().replace(u'_', u'-');
    if (locale == QLatin1String("C"))
        return "en,*";
    if (locale.startsWith(QLatin1String("en-")))
        return (locale + QLatin1String(",*")).toLatin1();
    return (locale + QLatin1String(",en,*")).toLatin1();
}

bool hasHeader(const Headers &headers, QByteArrayView name) {
    return std::any_of(headers.begin(), headers.end(), [name](const auto &header) {
        return QByteArrayView(header.first).compare(name, Qt::CaseInsensitive) == 0;
    });
}

Failure protocolFailure(QString description) {
    return Failure{Failure::Kind::Transport, std::move(description), Failure::Reason::Network,
                   QNetworkReply::ProtocolFailure};
}

// What a stream's thread is given and gives back.
struct Job {
    Request request;
    // With `wholeLimit`, `request.timeout` limits the whole exchange, the body's waits included, and
    // `idleTimeout` is not used.
    bool wholeLimit = false;
    // The thread runs below the program's other threads.
    bool lowered = false;
    std::chrono::milliseconds idleTimeout{};
    std::function<Flow(const Head &)> onHead;
    std::function<Flow(QByteArrayView)> onChunk;
    std::atomic<bool> stop = false;
    std::expected<Head, Failure> result = std::unexpected(Failure{});
};

// The work of one stream's thread: its connection, its buffer and the hops of its exchange.
class Exchange {
public:
    explicit Exchange(Job &job) : m_job(job), m_reader(kStreamChunkSize, [this] { return stopped(); }) {
        m_reader.setRateLimiter(job.request.rateLimit);
    }
    std::expected<Head, Failure> run();

private:
    using Wait = TlsReader::Wait;

    bool stopped() const { return m_job.stop.load(std::memory_order_relaxed); }
    Failure socketFailure() const {
        return Failure{Failure::Kind::Transport, m_socket->errorString(), Failure::Reason::Network,
                       networkError(m_socket->error())};
    }
    Failure stoppedFailure() const { return failure(Failure::Reason::Network, QStringLiteral("stopped")); }
    Failure headTimeout() const {
        return failure(Failure::Reason::TimedOut,
                       QStringLiteral("no answer within %1 seconds").arg(seconds(m_job.request.timeout)));
    }
    Failure bodyTimeout() const {
        if (m_job.wholeLimit)
            return failure(
                Failure::Reason::TimedOut,
                QStringLiteral("no complete answer within %1 seconds").arg(seconds(m_job.request.timeout)));
        return failure(Failure::Reason::TimedOut,
                       QStringLiteral("no data for %1 seconds").arg(seconds(m_job.idleTimeout)));
    }
    // The connection ended before the body did: closed, or broken (its error says which).
    Failure cutShort() const {
        if (m_socket->error() != QAbstractSocket::RemoteHostClosedError &&
            m_socket->error() != QAbstractSocket::UnknownSocketError)
            return socketFailure();
        return Failure{Failure::Kind::Transport,
                       QStringLiteral("the connection closed before the body ended"),
                       Failure::Reason::Network, QNetworkReply::RemoteHostClosedError};
    }

    std::optional<Failure> connect(const QDeadlineTimer &deadline);
    std::optional<Failure> send(const QDeadlineTimer &deadline);
    BodyWait more(std::optional<Failure> &failed);
    std::optional<Failure> readHead(const QDeadlineTimer &deadline, ResponseHead &parsed);
    std::optional<Failure> body(const ResponseHead &parsed);
    BodyTake take(QByteArrayView piece, std::optional<Failure> &failed);

    Job &m_job;
    QDeadlineTimer m_deadline; // for the head, and with `wholeLimit` for the body too
    std::unique_ptr<QSslSocket> m_socket;
    TlsReader m_reader;
    std::unique_ptr<Decoder> m_decoder;
    int m_bombRatio = 0;
    qint64 m_encodedBytes = 0;
    qint64 m_decodedBytes = 0;
};

std::optional<Failure> Exchange::connect(const QDeadlineTimer &deadline) {
    const QUrl &url = m_job.request.url;
    m_socket = std::make_unique<QSslSocket>();
    m_socket->setSslConfiguration(tlsConfiguration(url));
    m_socket->setReadBufferSize(TlsReader::kSocketBufferSize);
    m_reader.clear();
    if (url.host().isEmpty())
        return protocolFailure(QStringLiteral("no host in %1").arg(url.toDisplayString()));
    m_socket->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    while (!m_socket->isEncrypted()) {
        if (stopped())
            return stoppedFailure();
        if (deadline.hasExpired())
            return headTimeout();
        const int slice = TlsReader::slice(deadline);
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            if (!m_socket->waitForConnected(slice) && m_socket->state() == QAbstractSocket::UnconnectedState)
                return socketFailure();
        } else if (!m_socket->waitForEncrypted(slice) &&
                   m_socket->state() == QAbstractSocket::UnconnectedState) {
            return socketFailure();
        }
    }
    return std::nullopt;
}

std::optional<Failure> Exchange::send(const QDeadlineTimer &deadline) {
    const Request &request = m_job.request;
    QUrl target = request.url;
    if (target.path().isEmpty())
        target.setPath(QStringLiteral("/"));
    QByteArray host;
    const QString hostName = request.url.host();
    if (QHostAddress address; address.setAddress(hostName))
        host = address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + hostName.toLatin1() + ']'
                                                                   : hostName.toLatin1();
    else
        host = QUrl::toAce(hostName);
    if (request.url.port() != -1)
        host += ':' + QByteArray::number(request.url.port());

    QByteArray wire = request.method + ' ' +
                      target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment) +
                      " HTTP/1.1\r\n";
    const auto add = [&wire](QByteArrayView name, QByteArrayView value) {
        wire.append(name).append(": ").append(value).append("\r\n");
    };
    const Headers &headers = request.headers;
    if (!hasHeader(headers, "Host"))
        add("Host", host);
    for (const auto &[name, value] : headers)
        add(name, value);
    if (!hasHeader(headers, "Content-Length"))
        add("Content-Length", QByteArray::number(request.body.size()));
    if (!hasHeader(headers, "Connection"))
        add("Connection", "Keep-Alive");
    if (!hasHeader(headers, "Accept-Encoding"))
        add("Accept-Encoding", kAcceptEncoding);
    if (!hasHeader(headers, "Accept-Language"))
        add("Accept-Language", acceptLanguage());
    if (!hasHeader(headers, "User-Agent"))
        add("User-Agent", "Mozilla/5.0");
    wire += "\r\n";
    wire += request.body;

    switch (m_reader.send(*m_socket, wire, deadline)) {
    case Wait::Ready:
        return std::nullopt;
    case Wait::Stopped:
        return stoppedFailure();
    case Wait::TimedOut:
        return headTimeout();
    case Wait::Closed:
        break;
    }
    return socketFailure();
}

// More of the body, within the idle limit (or the whole one); a failure to wait in `failed`.
BodyWait Exchange::more(std::optional<Failure> &failed) {
    if (m_job.wholeLimit && m_deadline.hasExpired()) {
        failed = bodyTimeout();
        return BodyWait::Failed;
    }
    const QDeadlineTimer deadline =
        m_job.wholeLimit ? m_deadline : QDeadlineTimer(m_job.idleTimeout, Qt::PreciseTimer);
    switch (m_reader.fill(*m_socket, deadline)) {
    case Wait::Ready:
        return BodyWait::Read;
    case Wait::Stopped:
        failed = stoppedFailure();
        return BodyWait::Failed;
    case Wait::TimedOut:
        failed = bodyTimeout();
        return BodyWait::Failed;
    case Wait::Closed:
        break;
    }
    return BodyWait::Closed;
}

std::optional<Failure> Exchange::readHead(const QDeadlineTimer &deadline, ResponseHead &parsed) {
    for (;;) {
        std::optional<QByteArray> head;
        while (!(head = m_reader.takeHead())) {
            if (m_reader.unread().size() >= kMostHead)
                return protocolFailure(QStringLiteral("the answer's head is too long"));
            switch (m_reader.fill(*m_socket, deadline)) {
            case Wait::Ready:
                continue;
            case Wait::Stopped:
                return stoppedFailure();
            case Wait::TimedOut:
                return headTimeout();
            case Wait::Closed:
                if (m_reader.unread().isEmpty() &&
                    m_socket->error() != QAbstractSocket::RemoteHostClosedError)
                    return socketFailure();
                return Failure{Failure::Kind::Transport,
                               QStringLiteral("the connection closed before the answer's head"),
                               Failure::Reason::Network, QNetworkReply::RemoteHostClosedError};
            }
        }
        const std::optional<ResponseHead> read = parseResponseHead(*head);
        if (!read)
            return protocolFailure(QStringLiteral("the answer's head is not understood"));
        if (read->status >= 100 && read->status < 200 && read->status != 101)
            continue; // an interim answer: the real one follows
        parsed = *read;
        return std::nullopt;
    }
}

// Hands a piece of the body on, through the decoder when there is one; a failure to decode in `failed`.
BodyTake Exchange::take(QByteArrayView piece, std::optional<Failure> &failed) {
    if (!m_decoder)
        return m_job.onChunk(piece) == Flow::Stop ? BodyTake::Stop : BodyTake::Continue;
    m_encodedBytes += piece.size();
    std::optional<Failure> bomb;
    bool receiverStopped = false;
    QString error;
    const bool decoded = m_decoder->decode(
        piece,
        [&](QByteArrayView out) {
            m_decodedBytes += out.size();
            if (m_decodedBytes > kBombThreshold && m_decodedBytes > m_encodedBytes * m_bombRatio) {
                bomb = protocolFailure(
                    QStringLiteral("the body decodes to more than %1 times its size").arg(m_bombRatio));
                return false;
            }
            if (m_job.onChunk(out) == Flow::Stop) {
                receiverStopped = true;
                return false;
            }
            return true;
        },
        error);
    if (bomb) {
        failed = bomb;
        return BodyTake::Failed;
    }
    if (!decoded) {
        failed = protocolFailure(error);
        return BodyTake::Failed;
    }
    return receiverStopped ? BodyTake::Stop : BodyTake::Continue;
}

std::optional<Failure> Exchange::body(const ResponseHead &parsed) {
    if (parsed.status == 204 || parsed.status == 304 || m_job.request.method == "HEAD")
        return std::nullopt;
    // The connection serves this one answer: what follows the last chunk (its trailers) is not needed.
    BodyFraming framing;
    framing.chunked = parsed.chunked;
    framing.length = parsed.length;
    std::optional<Failure> failed; // by the wait or the receivers
    switch (readBody(
        m_reader, framing, [&] { return more(failed); },
        [&](QByteArrayView piece) { return take(piece, failed); })) {
    case BodyEnd::Done:
    case BodyEnd::Stopped:
        return std::nullopt;
    case BodyEnd::Failed:
        return failed;
    case BodyEnd::CutShort:
        return cutShort();
    case BodyEnd::LineTooLong:
        return protocolFailure(QStringLiteral("a chunk's size line is too long"));
    case BodyEnd::BadChunkSize:
        return protocolFailure(QStringLiteral("a chunk's size is not understood"));
    case BodyEnd::ChunkOverrun:
        return protocolFailure(QStringLiteral("a chunk does not end where its size says"));
    case BodyEnd::TooLarge: // no most is set for the chunks here: the receivers hold their own limits
        break;
    }
    return protocolFailure(QStringLiteral("the chunks are larger than a body may be"));
}

std::expected<Head, Failure> Exchange::run() {
    Request &request = m_job.request;
    m_deadline = QDeadlineTimer(request.timeout, Qt::PreciseTimer);
    const QDeadlineTimer &headDeadline = m_deadline;
    const bool keepOrigin = !request.body.isEmpty();
    for (int redirects = 0;; ++redirects) {
        if (const auto refused = refuseInsecure(request))
            return std::unexpected(*refused);
        if (headDeadline.hasExpired())
            return std::unexpected(headTimeout());
        if (auto ending = connect(headDeadline))
            return std::unexpected(*ending);
        if (auto ending = send(headDeadline))
            return std::unexpected(*ending);
        ResponseHead parsed;
        if (auto ending = readHead(headDeadline, parsed))
            return std::unexpected(*ending);
        if (isRedirect(parsed.status) && !parsed.location.isEmpty()) {
            // The redirect's own body is not read; the next hop has a connection of its own.
            m_socket->abort();
            if (auto ending = redirect(request, parsed.status, parsed.location, redirects, keepOrigin))
                return std::unexpected(*ending);
            continue;
        }
        // A body in an encoding offered by the stream itself is decoded; its decoded length is unknown.
        if (!hasHeader(request.headers, "Accept-Encoding") && !parsed.contentEncoding.isEmpty())
            m_decoder = decoderFor(parsed.contentEncoding, m_bombRatio);
        Head head;
        head.status = parsed.status;
        head.length = m_decoder ? std::nullopt : parsed.length;
        head.contentType = parsed.contentType;
        head.etag = parsed.etag;
        if (m_job.onHead(head) == Flow::Stop)
            return head;
        if (auto ending = body(parsed))
            return std::unexpected(*ending);
        return head;
    }
}

// A stream's thread, owned by the application object as well as by the stream: when the application
// ends with a stream under way, the thread is stopped and joined there, before the process's exit
// handlers free what it uses.
class StreamThread : public QObject {
public:
    StreamThread(std::shared_ptr<Job> job, WaitOrDeadline *waiter)
        : QObject(QCoreApplication::instance()), m_job(std::move(job)), m_waiter(waiter) {
        m_thread.reset(QThread::create([this] {
            if (m_job->lowered)
                veltrana::platform::lowerThreadPriority();
            {
                Exchange exchange(*m_job);
                m_job->result = exchange.run();
            }
            // Woken after everything the receivers posted to the caller's thread.
            const std::lock_guard lock(m_mutex);
            if (m_waiter)
                QMetaObject::invokeMethod(m_waiter, &WaitOrDeadline::wake, Qt::QueuedConnection);
        }));
        m_thread->setObjectName(QStringLiteral("https stream"));
        m_thread->start();
    }
    ~StreamThread() override {
        {
            const std::lock_guard lock(m_mutex);
            m_waiter = nullptr;
        }
        m_job->stop = true;
        m_thread->wait();
    }

private:
    std::shared_ptr<Job> m_job;
    std::mutex m_mutex;
    WaitOrDeadline *m_waiter;
    std::unique_ptr<QThread> m_thread;
};

// Runs `job` on a thread of its own and waits for it.
QCoro::Task<std::expected<Head, Failure>> run(std::shared_ptr<Job> job) {
    const UnderWay underWay;
    WaitOrDeadline waiter;
    {
        const QPointer<StreamThread> thread(new StreamThread(job, &waiter));
        co_await waiter.wait(std::chrono::milliseconds(-1));
        delete thread.data();
    }
    co_return std::move(job->result);
}

} // namespace

QNetworkReply::NetworkError networkError(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::TemporaryError:
        return QNetworkReply::TemporaryNetworkFailureError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

QCoro::Task<std::expected<Head, Failure>> stream(Request request, std::chrono::milliseconds idleTimeout,
                                                 std::function<Flow(const Head &)> onHead,
                                                 std::function<Flow(QByteArrayView)> onChunk) {
    auto job = std::make_shared<Job>();
    job->request = std::move(request);
    job->idleTimeout = idleTimeout;
    job->onHead = std::move(onHead);
    job->onChunk = std::move(onChunk);
    co_return co_await run(std::move(job));
}

QCoro::Task<std::expected<Response, Failure>> exchangeAside(Request request) {
    const qint64 maxBody = std::max<qint64>(request.maxBodySize, 0);
    // Filled by the stream's thread, read here once it has ended.
    struct Received {
        Response response;
        bool tooLarge = false;
    };
    auto received = std::make_shared<Received>();
    auto job = std::make_shared<Job>();
    job->request = std::move(request);
    job->wholeLimit = true;
    job->lowered = true;
    job->onHead = [received, maxBody](const Head &head) {
        received->response.status = head.status;
        received->response.contentType = head.contentType;
        received->response.etag = head.etag;
        if (head.length && *head.length > maxBody) {
            received->tooLarge = true;
            return Flow::Stop;
        }
        if (head.length)
            received->response.body.reserve(*head.length);
        return Flow::Continue;
    };
    job->onChunk = [received, maxBody](QByteArrayView piece) {
        QByteArray &body = received->response.body;
        if (piece.size() > maxBody - body.size()) {
            received->tooLarge = true;
            return Flow::Stop;
        }
        body.append(piece);
        return Flow::Continue;
    };
    const std::expected<Head, Failure> ended = co_await run(std::move(job));
    if (received->tooLarge)
        co_return std::unexpected(
            failure(Failure::Reason::TooLarge, QStringLiteral("answer larger than %1 bytes").arg(maxBody)));
    // As `exchange` gives it: a connection that broke once the head had come ends the body, which is
    // then what came of it; running out of time fails whenever it happens.
    if (!ended && (ended.error().reason != Failure::Reason::Network || received->response.status == 0))
        co_return std::unexpected(ended.error());
    co_return std::move(received->response);
}

} // namespace https
