#pragma once

#include "ui/screen_state.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

// The install folder screen of the route "/home": asks a signed-in user once where the game goes,
// checks the folder, stores it and opens the main window. With a folder already stored it goes straight on.
// The session watcher runs while it is shown.
class InstallFolderScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString selectedDirectory READ selectedDirectory NOTIFY selectedDirectoryChanged FINAL)
    Q_PROPERTY(QString directoryText READ directoryText NOTIFY selectedDirectoryChanged FINAL)
    Q_PROPERTY(bool hasDirectory READ hasDirectory NOTIFY selectedDirectoryChanged FINAL)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged FINAL)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY isSavingChanged FINAL)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY canContinueChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged FINAL)
    Q_PROPERTY(QString chooserTitle READ chooserTitle CONSTANT FINAL)

public:
    using ScreenState::ScreenState;

    QString selectedDirectory() const { return m_selectedDirectory; }
    // The chosen folder as the screen shows it (display::text); what is stored is selectedDirectory.
    QString directoryText() const;
    bool hasDirectory() const { return !m_selectedDirectory.isEmpty(); }
    bool isLoading() const { return m_isLoading; }
    bool isSaving() const { return m_isSaving; }
    bool canContinue() const { return hasDirectory() && !m_isSaving; }
    QString errorText() const { return m_errorText; }
    static QString chooserTitle() { return QStringLiteral("Выберите папку для установки Veltrana"); }

    // Asks the page to open the folder chooser; its answer comes back through directoryChosen().
    Q_INVOKABLE void pickDirectory();
    // The folder chooser's answer: a folder, or an empty address when it was cancelled.
    Q_INVOKABLE void directoryChosen(const QUrl &folder);
    // Checks the chosen folder (game/folder_check.h), stores it and opens the main window. A folder that
    // cannot be written stays unstored, with why under the card; one on a disk short of room for the
    // game's download is stored, with a note at the bottom of the window.
    Q_INVOKABLE void proceed();
    // Deletes the session and opens the sign-in screen.
    Q_INVOKABLE void logout();

signals:
    void folderChooserRequested();
    void selectedDirectoryChanged();
    void isLoadingChanged();
    void isSavingChanged();
    void canContinueChanged();
    void errorTextChanged();

protected:
    void opened() override;
    void left() override;

private:
    static QCoro::Task<> loadExistingDirectory(QPointer<InstallFolderScreenState> screen);
    static QCoro::Task<> store(QPointer<InstallFolderScreenState> screen, QString directory);
    static QCoro::Task<> signOut(QPointer<InstallFolderScreenState> screen);
    void setLoading(bool loading);
    void setSaving(bool saving);
    void setErrorText(const QString &text);

    QString m_selectedDirectory;
    QString m_errorText;
    bool m_isLoading = true;
    bool m_isSaving = false;
};
