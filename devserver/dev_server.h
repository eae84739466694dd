#pragma once

#include <QElapsedTimer>
#include <QHttpServer>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <chrono>
#include <memory>

namespace veltrana::devserver {

class AccountStore;
class ServerList;

// What changes how /api/servers answers, for trying the launcher's error paths by hand.
struct ServerListFaults {
    std::chrono::milliseconds delay{0};
    int status = 200;
    bool bodyNotArray = false;
};

struct Tls {
    QSslCertificate certificate;
    QSslKey key;
};

// The folders served as files: the launcher's releases under /launcher/, the game's under /game/. Empty:
// not served (404).
struct ServedFolders {
    QString updates;
    QString game;
};

// The HTTPS front: account API, master list, launcher update files and game release on 127.0.0.1.
// Every request leaves one line on standard error: method, path, status and duration.
class DevServer : public QObject {
    Q_OBJECT

public:
    DevServer(AccountStore &accounts, ServerList &servers, ServedFolders folders, ServerListFaults faults,
              QObject *parent = nullptr);
    ~DevServer() override;

    // Listens on 127.0.0.1:port (0: a free port); gives the port, or 0 when it cannot listen.
    quint16 listen(const Tls &tls, quint16 port);

    // A name that may be looked up in the update folder: no separators, no leading dot, no control
    // characters.
    static bool isPlainFileName(const QString &name);

private:
    struct Reply;
    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    Reply dispatch(const QHttpServerRequest &request, const QString &path);
    Reply registerAccount(const QHttpServerRequest &request);
    Reply login(const QHttpServerRequest &request);
    Reply validateToken(const QHttpServerRequest &request);
    Reply serverList();
    void serveUpdateFile(const QString &name, QHttpServerResponder &&responder, const QString &logPrefix,
                         const QElapsedTimer &clock);
    void serveGameFile(const QHttpServerRequest &request, const QString &name,
                       QHttpServerResponder &&responder, const QString &logPrefix,
                       const QElapsedTimer &clock);

    AccountStore &m_accounts;
    ServerList &m_servers;
    ServedFolders m_folders;
    ServerListFaults m_faults;
    std::unique_ptr<QHttpServer> m_http;
};

} // namespace veltrana::devserver
