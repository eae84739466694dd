/*
 * Takes the install folder screen from opening to the next route. Opening starts the session
 * watcher and queues the lookup of a stored folder, which either navigates on or ends the loading
 * state so that the user can choose. The chosen path sits in m_selectedDirectory until proceed()
 * hands it to store(). The three coroutines are static and hold the screen through a QPointer,
 * because it can be closed or destroyed while they wait; each checks isShown() before touching it
 * again.
 */
#include "home_screen.h"

#include "app/navigator.h"
#include "services/auth_watcher.h"
#include "utils/display_text.h"
#include "utils/session_manager.h"

#include <QDir>
#include <QTimer>

void HomeScreenState::left() {
    AuthWatcher::stop(this);
}

void HomeScreenState::opened() {
    AuthWatcher::start(this);
    // The lookup may lead on at once; the stack is still placing this screen, so begin from the event loop.
    QTimer::singleShot(0, this, [this] { loadExistingDirectory(this); });
}

QString HomeScreenState::directoryText() const {
    return display::text(m_selectedDirectory);
}

void HomeScreenState::setLoading(bool loading) {
    setAndNotify(m_isLoading, loading, &HomeScreenState::isLoadingChanged);
}

// canContinue() is computed from m_isSaving, so its signal has to go out with this one.
void HomeScreenState::setSaving(bool saving) {
    setAndNotify(m_isSaving, saving, &HomeScreenState::isSavingChanged, &HomeScreenState::canContinueChanged);
}

void HomeScreenState::setErrorText(const QString &text) {
    setAndNotify(m_errorText, text, &HomeScreenState::errorTextChanged);
}

void HomeScreenState::pickDirectory() {
    if (m_isLoading || m_isSaving)
        return;
    emit folderChooserRequested();
}

void HomeScreenState::directoryChosen(const QUrl &folder) {
    // A cancelled chooser changes nothing; an earlier choice stays.
    const QString path = QDir::toNativeSeparators(folder.toLocalFile());
    // An address that is not a local file also gives an empty path. During a save the choice is
    // frozen, so the folder on display stays the one being written.
    if (path.isEmpty() || m_isSaving)
        return;
    setAndNotify(m_selectedDirectory, path, &HomeScreenState::selectedDirectoryChanged,
                 &HomeScreenState::canContinueChanged);
}

void HomeScreenState::proceed() {
    if (!canContinue())
        return;
    setErrorText(QString());
    // Set before the coroutine starts: canContinue() is false from here on, which turns a second
    // press away.
    setSaving(true);
    store(this, m_selectedDirectory);
}

void HomeScreenState::logout() {
    signOut(this);
}

QCoro::Task<> HomeScreenState::loadExistingDirectory(QPointer<HomeScreenState> screen) {
    const auto folder = co_await SessionManager::loadGameInstallDirectory();
    if (!isShown(screen))
        co_return;
    // Two layers: an empty outer value means the read failed, an empty inner one that nothing is
    // stored. Only a non-empty path skips the screen; the loading state then stays on, so
    // pickDirectory() remains blocked.
    if (folder && folder->has_value() && !(*folder)->isEmpty()) {
        if (Navigator *nav = screen->navigator())
            nav->replaceAll(QStringLiteral("/servers"));
        co_return;
    }
    if (!folder)
        screen->setErrorText(
            QStringLiteral("Не удалось прочитать сохранённую папку установки. Выберите её ещё раз."));
    screen->setLoading(false);
}

// The path is taken by value: the coroutine keeps its own copy across the wait.
QCoro::Task<> HomeScreenState::store(QPointer<HomeScreenState> screen, QString directory) {
    const auto saved = co_await SessionManager::saveGameInstallDirectory(directory);
    if (!isShown(screen))
        co_return;
    if (!saved) {
        screen->setErrorText(QStringLiteral("Не удалось сохранить папку установки. Попробуйте ещё раз."));
        screen->setSaving(false);
        co_return;
    }
    // Saving stays on: the screen is on its way out.
    if (Navigator *nav = screen->navigator())
        nav->replaceAll(QStringLiteral("/servers"));
}

QCoro::Task<> HomeScreenState::signOut(QPointer<HomeScreenState> screen) {
    const auto cleared = co_await SessionManager::clearSession();
    if (!cleared || !isShown(screen))
        co_return;
    if (Navigator *nav = screen->navigator())
        nav->replaceAll(QStringLiteral("/login"));
}
