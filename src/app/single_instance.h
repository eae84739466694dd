#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class QWindow;

// One launcher per user. A start first offers its arguments to a launcher of the same user that already
// runs, over a local socket (a named pipe on Windows) whose name only this user's launchers use; when that
// one takes them, the start ends there. Otherwise it listens under the name itself and takes the
// arguments of later starts.
//
// Only this user's launcher hears them. Elsewhere than Windows the socket is in a folder that only this
// user can enter (veltrana::platform::localServerPath); a folder or socket that is not this user's is
// never used. On Windows the listener holds the pipe's name as its first instance, and a start hands
// over only to a server whose process runs as this user. Where that cannot be had, the launcher runs
// on its own: it neither hands anything over nor listens.
//
// A message is a 4-byte big-endian length and that many bytes of UTF-8 JSON: an array of strings, at
// most kMaxMessage bytes. The listener answers a message it read with one byte and closes. It reads from
// the socket as from any outside source: a longer, malformed or slower message is dropped unread.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype kMaxMessage = 4096;
    // How long a start waits for the running launcher to connect and to take its message.
    static constexpr std::chrono::milliseconds kHandOverLimit{4000};
    // How long the listener gives one connection to deliver its whole message.
    static constexpr std::chrono::milliseconds kReadLimit{4000};

    // Production values by default; tests shorten them.
    struct Settings {
        Settings();
        std::chrono::milliseconds handOverLimit = kHandOverLimit;
        std::chrono::milliseconds readLimit = kReadLimit;
        // Elsewhere than Windows, the launcher's own folder for the socket where the user has no
        // runtime folder of their own: ".veltrana-launcher" in the home folder.
        QString ownSocketFolder;
    };
    static Settings &settings();

    // "veltrana-launcher-" and a digest of the user's home folder and name: the same for every start
    // by one user, another for each user.
    static QString userName();
    // Where the user's launchers meet: userName() as a pipe name on Windows, elsewhere in the user's
    // private folder (veltrana::platform::localServerPath). Empty where there is no such folder.
    static QString userServerName();

    explicit SingleInstance(QString serverName = userServerName(), QObject *parent = nullptr);
    ~SingleInstance() override;

    const QString &serverName() const { return m_name; }

    // Gives `arguments` to the launcher that listens under the name: true once it has answered that it
    // has them. Waits (blocking) at most handOverLimit. Arguments that do not fit into one message are
    // left out; the running launcher still comes to the front. Nothing is written to a name that is not
    // this user's own or to a listener of another user.
    bool handOver(const QStringList &arguments);
    // Listens under the name from now on. A socket left behind by a launcher of this user that ended
    // without closing it is replaced. False when a launcher answers under the name, when the name or
    // its folder is not this user's own, or when it cannot be taken.
    bool listen();
    bool isListening() const;

    // The message for `arguments`, or for none of them when they do not fit.
    static QByteArray frame(const QStringList &arguments);
    // The arguments in a message body (without the length), or nothing for anything but an array of
    // strings.
    static std::optional<QStringList> readBody(const QByteArray &body);

    // Brings a shown window to the front: out of the task bar when it was minimised (maximised stays
    // maximised), raised and active. A window not shown yet is left alone; it is shown where the
    // launcher puts it.
    static void bringToFront(QWindow *window);

signals:
    // The arguments that a later start handed over.
    void received(const QStringList &arguments);

private:
    void accept();

    QString m_name;
    QLocalServer m_server;
};
