/*
 * Runs the backend as a child process and talks to it over HTTPS. start hands it port 0 and learns
 * the real address from the first line on standard output, which url and send then build on, so a
 * successful start has to come first. The object can be started again: the data folder lasts as
 * long as the object, while the address and the collected log are reset by each start. Standard
 * error gathers in m_log, which stays readable after stop.
 */
#include "devserver_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QSslConfiguration>

#include <memory>

namespace veltrana::test {

QByteArray HttpAnswer::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

DevServerProcess::DevServerProcess() { m_process.setProgram(executable()); }

DevServerProcess::~DevServerProcess() { stop(); }

QString DevServerProcess::executable() { return QStringLiteral(VELTRANA_DEVSERVER_EXECUTABLE); }

QString DevServerProcess::tlsDir() { return QStringLiteral(VELTRANA_TEST_TLS_DIR); }

QSslCertificate DevServerProcess::caCertificate() {
    const auto certificates = QSslCertificate::fromPath(tlsDir() + QStringLiteral("/ca.pem"));
    return certificates.isEmpty() ? QSslCertificate() : certificates.first();
}

QString DevServerProcess::dataDir() const { return m_dir.filePath(QStringLiteral("data")); }

bool DevServerProcess::start(const QStringList &extraArguments) {
    // Stopping comes before the clearing because stop adds the old server's last lines to m_log.
    stop();
    m_origin.clear();
    m_log.clear();
    m_error.clear();
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    m_process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--tls"),
                                       tlsDir(), QStringLiteral("--data"), dataDir()} +
                           extraArguments);
    m_process.start(QIODevice::ReadOnly);
    // One limit of 15 s covers both the launch and the wait for the origin line, as each wait gets
    // just the time that is left.
    const QDeadlineTimer deadline(15000);
    if (!m_process.waitForStarted(static_cast<int>(deadline.remainingTime()))) {
        m_error = m_process.errorString();
        return false;
    }
    // A read may bring only part of a line, so the loop waits until a whole one is there.
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired() ||
            !m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            m_error = QStringLiteral("no origin line; standard error: ") + log();
            stop();
            return false;
        }
    }
    const QByteArray line = m_process.readLine().trimmed();
    const QByteArray prefix = QByteArrayLiteral("origin ");
    m_origin = QUrl(QString::fromUtf8(line.mid(prefix.size())));
    if (!line.startsWith(prefix) || !m_origin.isValid()) {
        m_error = QStringLiteral("unexpected first line: ") + QString::fromUtf8(line);
        stop();
        return false;
    }
    return true;
}

void DevServerProcess::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_log += m_process.readAllStandardError();
}

QString DevServerProcess::log() {
    // Reading empties the process's buffer; m_log keeps the earlier text, so repeated calls give
    // the whole log.
    m_log += m_process.readAllStandardError();
    return QString::fromUtf8(m_log);
}

QUrl DevServerProcess::url(const QByteArray &pathAndQuery) const {
    return QUrl::fromEncoded(m_origin.toEncoded() + pathAndQuery, QUrl::StrictMode);
}

HttpAnswer DevServerProcess::send(const QByteArray &method, const QByteArray &pathAndQuery, const QByteArray &body,
                                  const QList<std::pair<QByteArray, QByteArray>> &headers) const {
    QNetworkAccessManager manager;
    QNetworkRequest request(url(pathAndQuery));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({caCertificate()});
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);

    // Declared after the manager and so destroyed before it; the manager owns its replies and
    // would otherwise delete this one a second time.
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    HttpAnswer answer;
    // A reply that has finished already sends no further signal, and waiting for it would take the
    // full 30 s.
    if (!reply->isFinished() && !finished.wait(30000)) {
        reply->abort();
        answer.error = QStringLiteral("no answer within 30 s");
        return answer;
    }
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    for (const auto &pair : reply->rawHeaderPairs())
        answer.headers.append({pair.first, pair.second});
    // Qt reports 404 or 503 as an error as well; with a status those count as answers and the text
    // stays empty.
    if (reply->error() != QNetworkReply::NoError && answer.status == 0)
        answer.error = reply->errorString();
    return answer;
}

} // namespace veltrana::test
