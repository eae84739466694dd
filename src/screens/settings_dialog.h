#pragma once

#include "screen_state.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

// The choices of one opening of the settings dialog: the install folder and the theme, edited as local
// copies and written only by save(). Made by the main window for each opening from the stored values,
// and dropped when the dialog closes.
class SettingsDialogState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the main window")
    Q_PROPERTY(QString selectedDirectory READ selectedDirectory NOTIFY selectedDirectoryChanged FINAL)
    Q_PROPERTY(QString folderText READ folderText NOTIFY selectedDirectoryChanged FINAL)
    Q_PROPERTY(bool hasFolder READ hasFolder NOTIFY selectedDirectoryChanged FINAL)
    Q_PROPERTY(QUrl chooserFolder READ chooserFolder NOTIFY selectedDirectoryChanged FINAL)
    Q_PROPERTY(bool darkMode READ darkMode WRITE setDarkMode NOTIFY darkModeChanged FINAL)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY isSavingChanged FINAL)

public:
    SettingsDialogState(QString selectedDirectory, bool darkMode, QObject *parent = nullptr);

    QString selectedDirectory() const { return m_selectedDirectory; }
    // The folder as shown (display::text), or "Выберите папку" while none is chosen.
    QString folderText() const;
    bool hasFolder() const { return !m_selectedDirectory.isEmpty(); }
    // Where the folder chooser starts: the chosen folder, or the nearest folder above it that still
    // exists; empty when no folder is chosen.
    QUrl chooserFolder() const;
    bool darkMode() const { return m_darkMode; }
    void setDarkMode(bool dark);
    bool isSaving() const { return m_saving; }

    // Asks the dialog to open the folder chooser; its answer comes back through chooseFolder().
    Q_INVOKABLE void pickFolder();
    // The folder the chooser gave; an empty answer changes nothing.
    Q_INVOKABLE void chooseFolder(const QUrl &folder);
    // Stores the folder, then switches and stores the theme, then tells the dialog to close (saved()).
    // A failure keeps the dialog open with its choices. A press while a save is under way is dropped.
    Q_INVOKABLE void save();
    // Drops the choices; nothing is written.
    Q_INVOKABLE void close();

signals:
    void folderChooserRequested();
    void selectedDirectoryChanged();
    void darkModeChanged();
    void isSavingChanged();
    // Both choices are stored: the dialog closes.
    void saved();
    // The dialog is over: by Отмена, a click outside, or after a save. The choices are dropped.
    void closed();

private:
    QCoro::Task<> saveChoices();
    void setSaving(bool saving);

    QString m_selectedDirectory;
    bool m_darkMode;
    bool m_saving = false;
    bool m_closed = false;
};
