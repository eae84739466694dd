#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <utility>

namespace veltrana::test {

// One HTTP exchange as the test saw it.
struct HttpAnswer {
    int status = 0; // 0: no HTTP answer at all (see error)
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QString error;
    QByteArray header(const QByteArray &name) const; // first value, name compared case-insensitively
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

// The real veltrana-devserver as a child process on a free loopback port, with a data folder of its own
// and the committed test TLS material (its CA is caCertificate()). Stopped when the object goes.
class DevServerProcess {
public:
    DevServerProcess();
    ~DevServerProcess();
    DevServerProcess(const DevServerProcess &) = delete;
    DevServerProcess &operator=(const DevServerProcess &) = delete;

    // Starts the server with `extraArguments` after its port, TLS and data options, and waits until it
    // has printed its origin. On false, errorString() says why.
    bool start(const QStringList &extraArguments = {});
    void stop();
    QString errorString() const { return m_error; }

    QUrl origin() const { return m_origin; }
    // The server's process id while it runs, else 0.
    qint64 processId() const { return m_process.processId(); }
    // The origin followed by `pathAndQuery` exactly as written (percent escapes are kept).
    QUrl url(const QByteArray &pathAndQuery) const;
    QString dataDir() const;
    // What the server has written to standard error so far: its request log.
    QString log();

    // One request on a connection of its own that trusts only caCertificate(); waits up to 30 s.
    HttpAnswer send(const QByteArray &method, const QByteArray &pathAndQuery, const QByteArray &body = {},
                    const QList<std::pair<QByteArray, QByteArray>> &headers = {}) const;

    static QSslCertificate caCertificate();
    static QString tlsDir();
    static QString executable();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QUrl m_origin;
    QByteArray m_log;
    QString m_error;
};

} // namespace veltrana::test
