#pragma once

#include "platform/platform.h"
#include "utils/local_store.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <memory>

// The game client that the launcher started, followed from its start to its end: while it runs, no
// other client is started and the installer replaces none of the game's files. One for the process; it
// outlives every window, and a client still running when the launcher ends goes on running.
class GameClient : public QObject {
    Q_OBJECT

public:
    static inline const QString kAlreadyRunning = QStringLiteral("Игра уже запущена");

    static GameClient &instance();

    bool isRunning() const { return m_process != nullptr; }
    // What the running client was started for (the key of its server); empty while none runs.
    QString key() const { return m_key; }

    // Starts `program` with `arguments` as the game client and follows it; `key` says what it was started
    // for. Refused (kAlreadyRunning) while a client runs; otherwise the start's failure as
    // platform::startFollowed words it. runningChanged() follows a start.
    std::expected<void, QString> start(const QString &program, const QStringList &arguments,
                                       const QString &key);

    // What the window says of an end: "Игра завершилась с ошибкой (код 3)", a signal's number on systems
    // that end a program by one; empty for an end with code 0. Windows' status codes (0xC0000005) are
    // written in hexadecimal.
    static QString endText(const veltrana::platform::ProcessEnd &end);

signals:
    // The client started or ended.
    void runningChanged();
    // The client ended (isRunning() is false by then); runningChanged() follows.
    void ended(veltrana::platform::ProcessEnd end);

private:
    GameClient() = default;
    void finish(veltrana::platform::ProcessEnd end);

    std::unique_ptr<veltrana::platform::FollowedProcess> m_process;
    QString m_key;
};

// What the launcher's window does once it has started the game client: stays as it is, or is minimised.
// Kept in the preference store under "game.window_on_start" as "keep" or "minimize".
enum class WindowOnStart { Keep, Minimize };

class GameStartPreferences {
public:
    GameStartPreferences() = delete;

    static inline const QString kWindowOnStartKey = QStringLiteral("game.window_on_start");

    // The stored choice: Minimize for exactly "minimize", Keep for anything else or none.
    static localstore::Result<WindowOnStart> loadWindowOnStart();
    static localstore::Result<void> saveWindowOnStart(WindowOnStart choice);
};
