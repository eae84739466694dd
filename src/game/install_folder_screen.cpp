#include "game/install_folder_screen.h"

#include "account/auth_watcher.h"
#include "account/session_manager.h"
#include "game/folder_check.h"
#include "game/game_installer.h"
#include "game/install_folder.h"
#include "ui/navigator.h"
#include "ui/notes.h"
#include "utils/display_text.h"

#include <QDir>
#include <QQmlEngine>
#include <QTimer>

void InstallFolderScreenState::left() {
    AuthWatcher::stop(this);
}

void InstallFolderScreenState::opened() {
    AuthWatcher::start(this);
    // The lookup may lead on at once; the stack is still placing this screen, so begin from the event loop.
    QTimer::singleShot(0, this, [this] { loadExistingDirectory(this); });
}

QString InstallFolderScreenState::directoryText() const {
    return display::text(m_selectedDirectory);
}

void InstallFolderScreenState::setLoading(bool loading) {
    setAndNotify(m_isLoading, loading, &InstallFolderScreenState::isLoadingChanged);
}

void InstallFolderScreenState::setSaving(bool saving) {
    setAndNotify(m_isSaving, saving, &InstallFolderScreenState::isSavingChanged, &InstallFolderScreenState::canContinueChanged);
}

void InstallFolderScreenState::setErrorText(const QString &text) {
    setAndNotify(m_errorText, text, &InstallFolderScreenState::errorTextChanged);
}

void InstallFolderScreenState::pickDirectory() {
    if (m_isLoading || m_isSaving)
        return;
    emit folderChooserRequested();
}

void InstallFolderScreenState::directoryChosen(const QUrl &folder) {
    // A cancelled chooser changes nothing; an earlier choice stays.
    const QString path = QDir::toNativeSeparators(folder.toLocalFile());
    if (path.isEmpty() || m_isSaving)
        return;
    setAndNotify(m_selectedDirectory, path, &InstallFolderScreenState::selectedDirectoryChanged,
                 &InstallFolderScreenState::canContinueChanged);
}

void InstallFolderScreenState::proceed() {
    if (!canContinue())
        return;
    setErrorText(QString());
    setSaving(true);
    store(this, m_selectedDirectory);
}

void InstallFolderScreenState::logout() {
    signOut(this);
}

QCoro::Task<> InstallFolderScreenState::loadExistingDirectory(QPointer<InstallFolderScreenState> screen) {
    const auto folder = InstallFolder::load();
    if (!isShown(screen))
        co_return;
    if (folder && folder->has_value() && !(*folder)->isEmpty()) {
        if (Navigator *nav = screen->navigator())
            nav->replaceAll(QStringLiteral("/servers"));
        co_return;
    }
    if (!folder)
        screen->setErrorText(
            QStringLiteral("Не удалось прочитать сохранённую папку установки. Выберите её ещё раз."));
    screen->setLoading(false);
    // While the user chooses, the installer learns the size of the game's download, which the chosen
    // folder's disk is measured against.
    GameInstaller::instance().startFetchingRelease();
}

QCoro::Task<> InstallFolderScreenState::store(QPointer<InstallFolderScreenState> screen, QString directory) {
    // A folder the launcher cannot write is not taken; one on a disk short of room is, with a note.
    const game::FolderCheck check = co_await game::checkInstallFolder(directory);
    if (!isShown(screen))
        co_return;
    if (!check.writable) {
        screen->setErrorText(check.text());
        screen->setSaving(false);
        co_return;
    }
    const auto saved = InstallFolder::save(directory);
    if (!isShown(screen))
        co_return;
    if (!saved) {
        screen->setErrorText(QStringLiteral("Не удалось сохранить папку установки. Попробуйте ещё раз."));
        screen->setSaving(false);
        co_return;
    }
    if (check.shortOfRoom())
        if (Notes *notes = Notes::forEngine(qmlEngine(screen.data())))
            notes->show(check.text());
    // Saving stays on: the screen is on its way out.
    if (Navigator *nav = screen->navigator())
        nav->replaceAll(QStringLiteral("/servers"));
}

QCoro::Task<> InstallFolderScreenState::signOut(QPointer<InstallFolderScreenState> screen) {
    const auto cleared = SessionManager::clearSession();
    if (!cleared || !isShown(screen))
        co_return;
    if (Navigator *nav = screen->navigator())
        nav->replaceAll(QStringLiteral("/login"));
}
