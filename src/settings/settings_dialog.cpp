/*
 * Backs the settings dialog: reads the stored choices into members, lets the properties edit those
 * copies, and writes them back when a save is asked for. opened() connects the installer's signals
 * and loads the choices; save() and checkFiles() test their guards and then start a coroutine. The
 * state may be destroyed while a coroutine waits, so each one holds a QPointer to it and asks
 * isShown(self) before going back to the members. m_saving and m_checking mark work under way and
 * keep a second run from starting.
 */
#include "settings/settings_dialog.h"

#include "game/folder_check.h"
#include "game/game_client.h"
#include "game/download_preferences.h"
#include "game/game_installer.h"
#include "game/install_folder.h"
#include "settings/theme_service.h"
#include "ui/notes.h"
#include "utils/byte_size.h"
#include "utils/display_text.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QQmlEngine>

void SettingsDialogState::opened() {
    // Both signals are passed on because checkText() depends on the installer's phase and on its
    // byte counts. Qt drops the connections once this object is destroyed.
    connect(&GameInstaller::instance(), &GameInstaller::changed, this, &SettingsDialogState::checkChanged);
    connect(&GameInstaller::instance(), &GameInstaller::progressChanged, this,
            &SettingsDialogState::checkChanged);
    loadChoices();
}

QCoro::Task<> SettingsDialogState::loadChoices() {
    QPointer<SettingsDialogState> self(this);
    const auto stored = InstallFolder::load();
    if (!isShown(self))
        co_return;
    // A store that cannot be read opens the dialog without a folder.
    m_selectedDirectory = stored && *stored ? **stored : QString();
    // The baseline that saveChoices() compares with to tell whether another folder was picked.
    m_storedDirectory = m_selectedDirectory;
    m_darkMode = ThemeService::isDark();
    // A store that cannot be read shows the window kept.
    const auto window = GameStartPreferences::loadWindowOnStart();
    m_minimizeOnStart = window && *window == WindowOnStart::Minimize;
    const DownloadPreferences::Choices downloads = DownloadPreferences::load();
    m_speedLimitText = DownloadPreferences::limitText(downloads.speedLimit);
    m_pauseWhilePlaying = downloads.pauseWhilePlaying;
    // Every member is set before the first signal, so a handler that reads several properties
    // never meets a mix of defaults and loaded values.
    m_ready = true;
    emit selectedDirectoryChanged();
    emit darkModeChanged();
    emit minimizeOnStartChanged();
    emit speedLimitChanged();
    emit pauseWhilePlayingChanged();
    emit canSaveChanged();
    emit readyChanged();
}

QString SettingsDialogState::folderText() const {
    return hasFolder() ? display::text(m_selectedDirectory) : QStringLiteral("Выберите папку");
}

QUrl SettingsDialogState::chooserFolder() const {
    if (!hasFolder())
        return {};
    // Climbs one parent at a time: for D:\Games\Old with only D:\Games left, the second round
    // finds a directory and the result is D:/Games.
    QFileInfo folder(QDir::fromNativeSeparators(m_selectedDirectory));
    // A folder that has gone starts the chooser at what is left of its path.
    while (!folder.isDir()) {
        const QString parent = folder.absolutePath();
        // A root is its own parent, so with the whole drive gone the loop would never end; the
        // path as chosen is returned instead.
        if (parent == folder.absoluteFilePath())
            return QUrl::fromLocalFile(QDir::fromNativeSeparators(m_selectedDirectory));
        folder = QFileInfo(parent);
    }
    return QUrl::fromLocalFile(folder.absoluteFilePath());
}

void SettingsDialogState::setDarkMode(bool dark) {
    setAndNotify(m_darkMode, dark, &SettingsDialogState::darkModeChanged);
}

void SettingsDialogState::setMinimizeOnStart(bool minimize) {
    setAndNotify(m_minimizeOnStart, minimize, &SettingsDialogState::minimizeOnStartChanged);
}

// canSave() parses this text, so its signal has to go out along with the one for the text and its
// error.
void SettingsDialogState::setSpeedLimitText(const QString &text) {
    setAndNotify(m_speedLimitText, text, &SettingsDialogState::speedLimitChanged,
                 &SettingsDialogState::canSaveChanged);
}

QString SettingsDialogState::speedLimitError() const {
    if (DownloadPreferences::parseLimit(m_speedLimitText))
        return {};
    return QStringLiteral("Укажите от %1 до %2 МБ/с")
        .arg(DownloadPreferences::limitText(DownloadPreferences::kLeastLimit),
             DownloadPreferences::limitText(DownloadPreferences::kMostLimit));
}

void SettingsDialogState::setPauseWhilePlaying(bool pause) {
    setAndNotify(m_pauseWhilePlaying, pause, &SettingsDialogState::pauseWhilePlayingChanged);
}

bool SettingsDialogState::canSave() const {
    return hasFolder() && DownloadPreferences::parseLimit(m_speedLimitText).has_value();
}

void SettingsDialogState::pickFolder() {
    emit folderChooserRequested();
}

void SettingsDialogState::chooseFolder(const QUrl &folder) {
    // Kept with native separators, the form in which saveChoices() compares and stores it;
    // chooserFolder() converts back. A URL that is not a local file becomes an empty path and is
    // ignored like a cancelled chooser.
    const QString path = folder.isLocalFile() ? QDir::toNativeSeparators(folder.toLocalFile()) : QString();
    if (path.isEmpty())
        return;
    if (setAndNotify(m_selectedDirectory, path, &SettingsDialogState::selectedDirectoryChanged,
                     &SettingsDialogState::canSaveChanged))
        setFolderProblem(QString());
}

// saveChoices() sets m_saving before its first suspension, so a second press already finds it set
// here.
void SettingsDialogState::save() {
    if (m_saving || !isShown() || !canSave())
        return;
    saveChoices();
}

QCoro::Task<> SettingsDialogState::saveChoices() {
    QPointer<SettingsDialogState> self(this);
    setSaving(true);
    // Copied before the first co_await: the theme is still to be switched when the dialog has
    // gone, and the members must not be read then.
    const QString folder = m_selectedDirectory;
    const bool dark = m_darkMode;
    const bool another = folder != m_storedDirectory;
    // Stays empty when the folder is unchanged, which also means no note about disk space further
    // down.
    std::optional<game::FolderCheck> check;
    if (another) {
        check = co_await game::checkInstallFolder(folder);
        if (!isShown(self))
            co_return;
        // Rejected before anything is written, so the stores and the theme are untouched. Being
        // short of room does not stop the save; it only leads to the note below.
        if (!check->writable) {
            setFolderProblem(check->text());
            setSaving(false);
            co_return;
        }
    }
    const bool minimize = m_minimizeOnStart;
    const DownloadPreferences::Choices downloads{
        DownloadPreferences::parseLimit(m_speedLimitText).value_or(0), m_pauseWhilePlaying};
    const auto stored = InstallFolder::save(folder);
    if (!stored) {
        if (isShown(self))
            setSaving(false);
        co_return;
    }
    // Another folder: the installer stops what it does and looks at what that folder holds.
    if (another)
        GameInstaller::instance().lookAtFolder();
    // Like the folder: a choice that cannot be stored keeps the dialog open, the theme as it was.
    const auto window =
        GameStartPreferences::saveWindowOnStart(minimize ? WindowOnStart::Minimize : WindowOnStart::Keep);
    if (!window) {
        if (isShown(self))
            setSaving(false);
        co_return;
    }
    // Stored before it is applied: a limit that could not be kept does not come into force for the
    // running downloads either.
    if (!DownloadPreferences::save(downloads)) {
        if (isShown(self))
            setSaving(false);
        co_return;
    }
    // The new limit holds for the downloads under way too, and a pause for the game follows the choice.
    DownloadPreferences::apply(downloads);
    GameInstaller::instance().downloadChoicesChanged();
    if (check && check->shortOfRoom())
        if (Notes *notes = Notes::forEngine(qmlEngine(this)))
            notes->show(check->text());
    // Once the folder is stored the theme follows, even when the dialog was closed meanwhile, so that
    // a save is never left half done.
    const auto themed = co_await ThemeService::setDarkMode(dark);
    // With the dialog gone there is nobody to close and no member left to reset; the choices are
    // stored by now.
    if (!isShown(self))
        co_return;
    setSaving(false);
    // When the theme could not be stored, saved() is held back and the dialog stays open, although
    // ThemeService has already switched the mode.
    if (themed)
        emit saved();
}

void SettingsDialogState::setSaving(bool saving) {
    setAndNotify(m_saving, saving, &SettingsDialogState::isSavingChanged);
}

void SettingsDialogState::setFolderProblem(const QString &text) {
    setAndNotify(m_folderProblem, text, &SettingsDialogState::folderProblemChanged);
}

// --- the check of the game's files -----------------------------------------------------------------

bool SettingsDialogState::canCheckFiles() const {
    if (GameClient::instance().isRunning())
        return false; // its files stay as they are while it runs
    switch (GameInstaller::instance().phase()) {
    case GameInstaller::Phase::Checking:
    case GameInstaller::Phase::Downloading:
    case GameInstaller::Phase::Verifying:
    case GameInstaller::Phase::Missing: // nothing to check: the main window offers the installation
        return false;
    default:
        // The phase alone is not enough: m_checking is set before verify() is called and cleared
        // only after it has finished, so a second check is refused throughout.
        return !m_checking;
    }
}

QString SettingsDialogState::checkText() const {
    // Asked first, so the installer's progress shows only for a check started here; a download
    // begun elsewhere leaves this text alone.
    if (m_checking) {
        const GameInstaller &installer = GameInstaller::instance();
        if (installer.phase() == GameInstaller::Phase::Downloading)
            return QStringLiteral("Загружаем повреждённые файлы…");
        // Until the total is known the plain text below is used rather than a count out of zero.
        if (installer.phase() == GameInstaller::Phase::Verifying && installer.bytesTotal() > 0)
            return QStringLiteral("Проверяем файлы игры… %1 из %2")
                .arg(bytesize::text(installer.bytesDone()), bytesize::text(installer.bytesTotal()));
        return QStringLiteral("Проверяем файлы игры…");
    }
    if (GameClient::instance().isRunning())
        return GameInstaller::kCloseGame;
    return m_checkOutcome;
}

void SettingsDialogState::checkFiles() {
    if (isShown() && canCheckFiles())
        check();
}

QCoro::Task<> SettingsDialogState::check() {
    QPointer<SettingsDialogState> self(this);
    // Set and announced before verify() starts, so the properties already show a running check,
    // and the outcome of an earlier one is gone.
    m_checking = true;
    m_checkOutcome.clear();
    emit checkChanged();
    co_await GameInstaller::instance().verify();
    if (!isShown(self))
        co_return;
    const QString message = display::text(GameInstaller::instance().message());
    // An installer that ends without a message is taken as an interrupted check, so the dialog
    // does not fall back to an empty text.
    m_checkOutcome = message.isEmpty() ? QStringLiteral("Проверка прервана") : display::sentence(message);
    m_checking = false;
    emit checkChanged();
}
