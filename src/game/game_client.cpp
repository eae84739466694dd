/*
 * Starts the game client, holds on to the followed process until it ends, and words its exit for
 * the window; the window's behaviour on start is kept in QSettings. m_process doubles as the
 * running flag: start() fills it and finish(), called back through whenEnded(), empties it.
 */
#include "game/game_client.h"

#include <QSettings>
#include <QTimer>

GameClient &GameClient::instance() {
    static GameClient *client = new GameClient; // lives as long as the process, and so does its client
    return *client;
}

std::expected<void, QString> GameClient::start(const QString &program, const QStringList &arguments,
                                               const QString &key) {
    if (isRunning())
        return std::unexpected(kAlreadyRunning);
    auto started = veltrana::platform::startFollowed(program, arguments);
    // A failed start leaves m_process and m_key untouched, so another attempt is possible at once.
    if (!started)
        return std::unexpected(started.error());
    m_process = std::move(*started);
    m_key = key;
    m_process->whenEnded([this](veltrana::platform::ProcessEnd end) { finish(end); });
    emit runningChanged();
    return {};
}

// The process is released and the key cleared before any signal goes out, so a slot on ended()
// sees no running client and, if it starts a new one, that one's key is not wiped.
void GameClient::finish(veltrana::platform::ProcessEnd end) {
    // Called from what followed the process: that goes once the call has returned.
    veltrana::platform::FollowedProcess *done = m_process.release();
    QTimer::singleShot(0, this, [done] { delete done; });
    m_key.clear();
    emit ended(end);
    emit runningChanged();
}

QString GameClient::endText(const veltrana::platform::ProcessEnd &end) {
    if (end.bySignal)
        return QStringLiteral("Игра завершилась с ошибкой (сигнал %1)").arg(end.code);
    if (end.code == 0)
        return {};
    // Codes above 0xFFFF are padded to eight digits: 65536 becomes 0x00010000, while 3 stays 3.
    const QString code =
        end.code > 0xFFFF
            ? QStringLiteral("0x") + QString::number(end.code, 16).toUpper().rightJustified(8, u'0')
            : QString::number(end.code);
    return QStringLiteral("Игра завершилась с ошибкой (код %1)").arg(code);
}

localstore::Result<WindowOnStart> GameStartPreferences::loadWindowOnStart() {
    QSettings settings;
    if (settings.status() != QSettings::NoError)
        return std::unexpected(localstore::failure(settings.status()));
    return settings.value(kWindowOnStartKey).toString() == QLatin1String("minimize") ? WindowOnStart::Minimize
                                                                                     : WindowOnStart::Keep;
}

localstore::Result<void> GameStartPreferences::saveWindowOnStart(WindowOnStart choice) {
    QSettings settings;
    settings.setValue(kWindowOnStartKey, choice == WindowOnStart::Minimize ? QStringLiteral("minimize")
                                                                           : QStringLiteral("keep"));
    // setValue() may only change memory; sync() writes now, so that status() can report a failed
    // write.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return std::unexpected(localstore::failure(settings.status()));
    return {};
}
