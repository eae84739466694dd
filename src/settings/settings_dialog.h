#pragma once

#include "ui/screen_state.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

// The choices of one opening of the settings dialog: the install folder, what the window does when the
// game starts, the download choices (the speed limit and the pause while the game runs) and the theme,
// edited as local copies and written only by save(). The dialog makes it like a page makes its state; it
// reads the stored values once made (ready) and is dropped with the dialog. It also starts the check of
// the game's files and tells how it ended.
class SettingsDialogState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString selectedDirectory READ selectedDirectory NOTIFY selectedDirectoryChanged FINAL)
    Q_PROPERTY(QString folderText READ folderText NOTIFY selectedDirectoryChanged FINAL)
    Q_PROPERTY(bool hasFolder READ hasFolder NOTIFY selectedDirectoryChanged FINAL)
    Q_PROPERTY(QUrl chooserFolder READ chooserFolder NOTIFY selectedDirectoryChanged FINAL)
    Q_PROPERTY(bool darkMode READ darkMode WRITE setDarkMode NOTIFY darkModeChanged FINAL)
    Q_PROPERTY(bool minimizeOnStart READ minimizeOnStart WRITE setMinimizeOnStart NOTIFY
                   minimizeOnStartChanged FINAL)
    Q_PROPERTY(
        QString speedLimitText READ speedLimitText WRITE setSpeedLimitText NOTIFY speedLimitChanged FINAL)
    Q_PROPERTY(QString speedLimitError READ speedLimitError NOTIFY speedLimitChanged FINAL)
    Q_PROPERTY(bool pauseWhilePlaying READ pauseWhilePlaying WRITE setPauseWhilePlaying NOTIFY
                   pauseWhilePlayingChanged FINAL)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged FINAL)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY isSavingChanged FINAL)
    Q_PROPERTY(bool ready READ isReady NOTIFY readyChanged FINAL)
    Q_PROPERTY(bool canCheckFiles READ canCheckFiles NOTIFY checkChanged FINAL)
    Q_PROPERTY(bool isCheckingFiles READ isCheckingFiles NOTIFY checkChanged FINAL)
    Q_PROPERTY(QString checkText READ checkText NOTIFY checkChanged FINAL)
    Q_PROPERTY(QString folderProblem READ folderProblem NOTIFY folderProblemChanged FINAL)

public:
    explicit SettingsDialogState(QObject *parent = nullptr) : ScreenState(parent) {}

    QString selectedDirectory() const { return m_selectedDirectory; }
    // The folder as shown (display::text), or "Выберите папку" while none is chosen.
    QString folderText() const;
    bool hasFolder() const { return !m_selectedDirectory.isEmpty(); }
    // Where the folder chooser starts: the chosen folder, or the nearest folder above it that still
    // exists; empty when no folder is chosen.
    QUrl chooserFolder() const;
    bool darkMode() const { return m_darkMode; }
    void setDarkMode(bool dark);
    // "Свернуть" rather than "Оставить": the window is minimised once the game has started.
    bool minimizeOnStart() const { return m_minimizeOnStart; }
    void setMinimizeOnStart(bool minimize);
    // The download speed limit as the player writes it, in МБ/с: empty for none (DownloadPreferences).
    QString speedLimitText() const { return m_speedLimitText; }
    void setSpeedLimitText(const QString &text);
    // Why the limit written cannot be saved; empty when it can.
    QString speedLimitError() const;
    bool pauseWhilePlaying() const { return m_pauseWhilePlaying; }
    void setPauseWhilePlaying(bool pause);
    // "Сохранить" may store the choices: a folder is chosen and the limit is one that can be kept.
    bool canSave() const;
    bool isSaving() const { return m_saving; }
    // Why "Сохранить" did not take the chosen folder (it cannot be written); empty until then and once
    // another folder is chosen.
    QString folderProblem() const { return m_folderProblem; }
    // The stored folder and the theme in force have been read: the dialog can open.
    bool isReady() const { return m_ready; }

    // The check may start: the installer is not busy, there is a game to check and it does not run.
    bool canCheckFiles() const;
    // The check this dialog started is under way.
    bool isCheckingFiles() const { return m_checking; }
    // "Проверяем файлы игры…" while it runs (with the bytes checked of all once they are known), then
    // how it ended; while the game runs, that the check waits for it; empty before.
    QString checkText() const;
    // "Проверить файлы игры": hashes every file of the game and fetches those that differ.
    Q_INVOKABLE void checkFiles();

    // Asks the dialog to open the folder chooser; its answer comes back through chooseFolder().
    Q_INVOKABLE void pickFolder();
    // The folder the chooser gave; an empty answer changes nothing.
    Q_INVOKABLE void chooseFolder(const QUrl &folder);
    // Stores the folder, then the window's choice, then the download choices (the limit in force at once,
    // for downloads under way too), then switches and stores the theme, then tells the dialog to close
    // (saved()). Another folder than the stored one is checked first (game/folder_check.h): one that
    // cannot be written is not stored (folderProblem), one on a disk short of room is, with a note at the
    // bottom of the window. A failure keeps the dialog open with its choices. A press while a save is
    // under way, or while canSave is false, is dropped.
    Q_INVOKABLE void save();

signals:
    void folderChooserRequested();
    void selectedDirectoryChanged();
    void darkModeChanged();
    void minimizeOnStartChanged();
    void speedLimitChanged();
    void pauseWhilePlayingChanged();
    void canSaveChanged();
    void isSavingChanged();
    void readyChanged();
    void checkChanged();
    void folderProblemChanged();
    // Both choices are stored: the dialog closes.
    void saved();

protected:
    void opened() override;

private:
    QCoro::Task<> loadChoices();
    QCoro::Task<> saveChoices();
    QCoro::Task<> check();
    void setSaving(bool saving);
    void setFolderProblem(const QString &text);

    QString m_selectedDirectory;
    QString m_storedDirectory; // as read when the dialog opened
    bool m_checking = false;
    QString m_checkOutcome;
    QString m_folderProblem;
    bool m_darkMode = false;
    bool m_minimizeOnStart = false;
    QString m_speedLimitText;
    bool m_pauseWhilePlaying = true;
    bool m_ready = false;
    bool m_saving = false;
};
