#include "game/folder_check.h"
#include "game/game_installer.h"
#include "game/game_client.h"
#include "game/install_folder.h"
#include "game_host.h"
#include "page_harness.h"
#include "settings/settings_dialog.h"
#include "settings/theme_service.h"
#include "settings_guard.h"
#include "test_files.h"
#include "ui/navigator.h"
#include "ui/notes.h"

#include <QDir>
#include <QSignalSpy>

using veltrana::test::GameHost;
using veltrana::test::accessibleName;
using veltrana::test::MainWindowHarness;
using veltrana::test::pointAt;
using veltrana::test::randomBytes;
using veltrana::test::SettingsGuard;
using veltrana::test::writeFile;

namespace {
constexpr qint64 kMiB = 1024 * 1024;
} // namespace

// The settings dialog of the main window: the install folder, what the window does when the game starts
// and the theme, as local choices that only "Сохранить" writes.
class TestSettingsDialog : public QObject {
    Q_OBJECT

    std::optional<SettingsGuard> m_seams; // every seam as before the test, back after it
    std::unique_ptr<MainWindowHarness> m;
    QTemporaryDir m_folders;
    GameHost m_host; // publishes 4 MiB and a few bytes

    QString folder(const QString &name) const {
        const QString path = QDir(m_folders.path()).filePath(name);
        QDir().mkpath(path);
        return QDir::toNativeSeparators(path);
    }
    QString stored() const { return m->preferences().get(InstallFolder::kInstallDirectoryKey); }
    QString storedTheme() const { return m->preferences().get(ThemeService::kThemeModeKey); }
    QString storedWindow() const { return m->preferences().get(GameStartPreferences::kWindowOnStartKey); }
    // The chip of the window's choice that is on: "keep", "minimize", or "both"/"none" for a fault.
    QString windowChip() const {
        const bool keep = m->item("keepWindowChip")->property("checked").toBool();
        const bool minimize = m->item("minimizeWindowChip")->property("checked").toBool();
        return keep == minimize ? (keep ? "both" : "none") : keep ? "keep" : "minimize";
    }

    // Opens the window and its settings dialog through the sidebar.
    SettingsDialogState *openDialog() { return m->open() ? m->openSettings() : nullptr; }
    bool dialogShown() const {
        QObject *dialog = m->find("settingsDialog");
        return dialog && dialog->property("visible").toBool();
    }
    QQuickItem *switchItem() const { return m->item("themeSwitch"); }

private slots:
    void initTestCase() {
        VeltranaApp::prepareApplication();
        QVERIFY(m_host.start());
        m_host.publish(QStringLiteral("1.0.0"),
                       {{InstallFolder::kGameExecutable, "#!/bin/sh\nexit 0\n"},
                        {QStringLiteral("data/world.pak"), randomBytes(4 * kMiB, 1)}});
    }
    void init() {
        m_seams.emplace();
        m = std::make_unique<MainWindowHarness>();
        ThemeService::mode().setValue(ThemeMode::Dark);
    }
    void cleanup() {
        m.reset();
        m_seams.reset(); // the theme mode too
    }

    void withoutAFolderNothingCanBeSaved() {
        SettingsDialogState *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(m->text("folderText"), QStringLiteral("Выберите папку"));
        QVERIFY(!m->item("saveButton")->isEnabled());
        QVERIFY(dialog->chooserFolder().isEmpty());

        m->click(switchItem());
        QVERIFY(!dialog->darkMode());
        m->click("saveButton");
        dialog->save();
        QVERIFY(dialogShown());
        QVERIFY(ThemeService::isDark());
        QVERIFY(!m->preferences().contains(ThemeService::kThemeModeKey));
        QVERIFY(!m->preferences().contains(InstallFolder::kInstallDirectoryKey));

        dialog->chooseFolder(QUrl::fromLocalFile(folder("Games/Veltrana")));
        QCOMPARE(m->text("folderText"), folder("Games/Veltrana"));
        QVERIFY(m->item("saveButton")->isEnabled());
    }

    void saveStoresTheFolderThenTheTheme() {
        m->preferences().set(InstallFolder::kInstallDirectoryKey, folder("old"));
        SettingsDialogState *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(m->text("folderText"), folder("old"));
        QVERIFY(switchItem()->property("checked").toBool());
        QCOMPARE(dialog->chooserFolder(), QUrl::fromLocalFile(QDir::fromNativeSeparators(folder("old"))));

        dialog->chooseFolder(QUrl::fromLocalFile(folder("new")));
        m->click(switchItem());
        QVERIFY(ThemeService::isDark()); // nothing changes before "Сохранить"
        QCOMPARE(stored(), folder("old"));

        m->click("saveButton");
        QTRY_VERIFY(!dialogShown());
        QCOMPARE(stored(), folder("new"));
        QCOMPARE(storedTheme(), QStringLiteral("light"));
        QVERIFY(!ThemeService::isDark());
        QTRY_VERIFY(m->find("settingsDialog") == nullptr);
    }

    void saveWithoutChangesWritesEveryChoiceAgain() {
        m->preferences().set(InstallFolder::kInstallDirectoryKey, folder("same"));
        QVERIFY(openDialog());
        QVERIFY(!m->preferences().contains(ThemeService::kThemeModeKey));
        QVERIFY(!m->preferences().contains(GameStartPreferences::kWindowOnStartKey));
        m->click("saveButton");
        QTRY_VERIFY(!dialogShown());
        QCOMPARE(stored(), folder("same"));
        QCOMPARE(storedTheme(), QStringLiteral("dark"));
        QCOMPARE(storedWindow(), QStringLiteral("keep"));
    }

    // What the window does when the game starts: the stored choice shown (anything but "minimize" is
    // "Оставить"), the other one chosen, and stored by "Сохранить".
    void windowChoiceIsStoredBySave_data() {
        QTest::addColumn<QString>("stored"); // null: nothing stored
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("saved");
        QTest::newRow("nothing stored") << QString() << "keep"
                                        << "minimizeWindowChip"
                                        << "minimize";
        QTest::newRow("keep") << "keep"
                              << "keep"
                              << "minimizeWindowChip"
                              << "minimize";
        QTest::newRow("minimize") << "minimize"
                                  << "minimize"
                                  << "keepWindowChip"
                                  << "keep";
        QTest::newRow("anything else") << "MINIMIZE"
                                       << "keep"
                                       << "keepWindowChip"
                                       << "keep";
    }
    void windowChoiceIsStoredBySave() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(QString, press);
        QFETCH(QString, saved);
        m->preferences().set(InstallFolder::kInstallDirectoryKey, folder("f"));
        m->preferences().set(GameStartPreferences::kWindowOnStartKey, stored);
        SettingsDialogState *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(windowChip(), shown);
        QCOMPARE(accessibleName(m->item("minimizeWindowChip")), QStringLiteral("Свернуть"));
        m->click(press);
        QCOMPARE(windowChip(), saved);
        m->click(press); // a chip that is on stays on
        QCOMPARE(windowChip(), saved);
        QCOMPARE(storedWindow(), stored);
        m->click("saveButton");
        QTRY_VERIFY(!dialogShown());
        QCOMPARE(storedWindow(), saved);
        QTRY_VERIFY(m->find("settingsDialog") == nullptr);
        QVERIFY(m->openSettings());
        QCOMPARE(windowChip(), saved);
    }

    void closingWithoutSavingChangesNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Отмена") << "cancel";
        QTest::newRow("click outside") << "outside";
        QTest::newRow("Esc") << "escape";
    }
    void closingWithoutSavingChangesNothing() {
        QFETCH(QString, how);
        m->preferences().set(InstallFolder::kInstallDirectoryKey, folder("kept"));
        SettingsDialogState *dialog = openDialog();
        QVERIFY(dialog);
        dialog->chooseFolder(QUrl::fromLocalFile(folder("other")));
        m->click(switchItem());
        QVERIFY(!dialog->darkMode());
        m->click("minimizeWindowChip");
        QVERIFY(dialog->minimizeOnStart());

        if (how == QLatin1String("outside"))
            QTest::mouseClick(m->window(), Qt::LeftButton, {}, QPoint(8, 8));
        else if (how == QLatin1String("escape"))
            QTest::keyClick(m->window(), Qt::Key_Escape);
        else
            m->click("cancelButton");
        QTRY_VERIFY(!dialogShown());
        QCOMPARE(stored(), folder("kept"));
        QVERIFY(!m->preferences().contains(ThemeService::kThemeModeKey));
        QVERIFY(!m->preferences().contains(GameStartPreferences::kWindowOnStartKey));
        QVERIFY(ThemeService::isDark());

        // The next opening starts again from what is stored.
        QTRY_VERIFY(m->find("settingsDialog") == nullptr);
        m->click("settingsMenu");
        QTRY_VERIFY(dialogShown());
        QCOMPARE(m->text("folderText"), folder("kept"));
        QVERIFY(switchItem()->property("checked").toBool());
        QCOMPARE(windowChip(), QStringLiteral("keep"));
    }

    void oneDialogAtATime() {
        QVERIFY(m->open());
        // Asked again while the first opening is still reading the stored folder.
        for (int i = 0; i < 3; ++i)
            m->screen()->openSettings();
        QTRY_VERIFY(dialogShown());
        QCOMPARE(m->currentScreen()->findChildren<QObject *>(QStringLiteral("settingsDialog")).size(), 1);
        m->screen()->openSettings();
        QTest::qWait(50);
        QCOMPARE(m->currentScreen()->findChildren<QObject *>(QStringLiteral("settingsDialog")).size(), 1);
    }

    void nextOpeningShowsTheThemeInForce() {
        m->preferences().set(InstallFolder::kInstallDirectoryKey, folder("f"));
        ThemeService::mode().setValue(ThemeMode::Light);
        QVERIFY(openDialog());
        QVERIFY(!switchItem()->property("checked").toBool());
    }

    void cancelledChooserKeepsTheFolder() {
        m->preferences().set(InstallFolder::kInstallDirectoryKey, folder("kept"));
        SettingsDialogState *dialog = openDialog();
        QVERIFY(dialog);
        dialog->chooseFolder(QUrl());
        dialog->chooseFolder(QUrl::fromLocalFile(QString()));
        QCOMPARE(m->text("folderText"), folder("kept"));
    }

    void chooserStartsAtTheFolderOrWhatIsLeftOfIt() {
        m->preferences().set(InstallFolder::kInstallDirectoryKey,
                             folder("base") + QStringLiteral("/gone/deeper"));
        SettingsDialogState *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->chooserFolder(), QUrl::fromLocalFile(QDir::fromNativeSeparators(folder("base"))));
        QObject *chooser = m->find("folderChooser");
        QVERIFY(chooser);
        QCOMPARE(chooser->property("title").toString(), QStringLiteral("Папка установки Veltrana"));
        QCOMPARE(chooser->property("currentFolder").toUrl(), dialog->chooserFolder());
    }

    void failedSaveKeepsTheDialogAndTheTheme() {
        m->preferences().set(InstallFolder::kInstallDirectoryKey, folder("kept"));
        SettingsDialogState *dialog = openDialog();
        QVERIFY(dialog);
        m->click(switchItem());
        // The store cannot be written once its file is a folder.
        QVERIFY(m->preferences().makeUnusable());
        m->click("saveButton");
        QTRY_VERIFY(!dialog->isSaving());
        QVERIFY(dialogShown());
        QVERIFY(ThemeService::isDark());
        QVERIFY(!dialog->darkMode()); // the choices stay
        m->preferences().clear();
    }

    // "Сохранить" checks another folder than the stored one first. One that cannot be written is not
    // stored: the dialog stays open with why under the folder and the theme as it was, until another
    // folder is chosen. One on a disk short of room for the game's download is stored, with a note at
    // the bottom of the window. The stored folder saved again is not checked.
    void anotherFolderIsCheckedBeforeItIsStored_data() {
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("chosenName"); // empty: the stored one stays chosen
        QTest::addColumn<qint64>("free");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("note");
        QTest::newRow("room enough") << "old"
                                     << "new" << 100 * kMiB << QString() << QString();
        QTest::newRow("short of room")
            << "old"
            << "new" << 2 * kMiB << QString()
            << QStringLiteral("На диске мало места: нужно 5.0 МБ, свободно 2.0 МБ.");
        QTest::newRow("below a file")
            << "old"
            << "plain/Veltrana" << 100 * kMiB << game::kFolderNotWritable << QString();
        QTest::newRow("the stored one, below a file")
            << "plain/Veltrana" << QString() << 100 * kMiB << QString() << QString();
    }
    void anotherFolderIsCheckedBeforeItIsStored() {
        QFETCH(QString, storedName);
        QFETCH(QString, chosenName);
        QFETCH(qint64, free);
        QFETCH(QString, problem);
        QFETCH(QString, note);
        GameInstaller &installer = GameInstaller::instance();
        QTRY_VERIFY(!installer.isBusy()); // the case before
        pointAt(m_host, QString());
        GameInstaller::settings().freeSpaceMargin = kMiB;
        GameInstaller::settings().freeSpace = [free](const QString &) { return free; };
        QTemporaryDir base;
        QVERIFY(writeFile(base.filePath(QStringLiteral("plain")), "mine"));
        QVERIFY(QDir().mkpath(base.filePath(QStringLiteral("old"))));
        QVERIFY(QDir().mkpath(base.filePath(QStringLiteral("new"))));
        const QString storedFolder = QDir::toNativeSeparators(base.filePath(storedName));
        m->preferences().set(InstallFolder::kInstallDirectoryKey, storedFolder);
        QVERIFY(m->open());
        QTRY_VERIFY(!installer.isBusy()); // the release is known once the folder has been looked at
        QVERIFY(installer.release());
        SettingsDialogState *dialog = m->openSettings();
        QVERIFY(dialog);
        QSignalSpy posted(Notes::forEngine(qmlEngine(dialog)), &Notes::posted);
        const QString chosen =
            chosenName.isEmpty() ? storedFolder : QDir::toNativeSeparators(base.filePath(chosenName));
        dialog->chooseFolder(QUrl::fromLocalFile(chosen));
        m->click(switchItem());
        m->click("saveButton");

        if (!problem.isEmpty()) {
            QTRY_VERIFY(!dialog->isSaving());
            QVERIFY(dialogShown());
            QCOMPARE(m->text("folderProblem"), problem);
            QVERIFY(m->shows("folderProblem"));
            QCOMPARE(stored(), storedFolder);
            QVERIFY(ThemeService::isDark());
            QVERIFY(!m->preferences().contains(ThemeService::kThemeModeKey));
            dialog->chooseFolder(
                QUrl::fromLocalFile(QDir::toNativeSeparators(base.filePath(QStringLiteral("new")))));
            QVERIFY(!m->shows("folderProblem"));
            QCOMPARE(dialog->folderProblem(), QString());
            m->click("saveButton");
            QTRY_VERIFY(!dialogShown());
            QCOMPARE(stored(), QDir::toNativeSeparators(base.filePath(QStringLiteral("new"))));
            QCOMPARE(posted.count(), 0);
            return;
        }
        QTRY_VERIFY(!dialogShown());
        QCOMPARE(stored(), InstallFolder::normalizePath(chosen));
        QCOMPARE(storedTheme(), QStringLiteral("light"));
        if (note.isEmpty()) {
            QCOMPARE(posted.count(), 0);
        } else {
            QCOMPARE(posted.count(), 1);
            QCOMPARE(posted.first().first().toString(), note);
            QTRY_COMPARE(m->note(), note);
        }
    }

    void longFolderIsShownInTwoLines() {
        const QString deep =
            folder(QStringLiteral("Очень длинное имя папки/").repeated(12) + QStringLiteral("Veltrana"));
        m->preferences().set(InstallFolder::kInstallDirectoryKey, deep);
        QVERIFY(openDialog());
        auto *text = m->item("folderText");
        QCOMPARE(text->property("text").toString(), deep);
        QCOMPARE(text->property("lineCount").toInt(), 2);
        QVERIFY(text->property("truncated").toBool());
    }

    void dialogIsTheTopmostThingBackCloses() {
        m->preferences().set(InstallFolder::kInstallDirectoryKey, folder("f"));
        QVERIFY(openDialog());
        Navigator::forEngine(qmlEngine(m->screen()))->pop();
        QTRY_VERIFY(!dialogShown());
        QCOMPARE(m->screens(), QStringList{"serverListScreen"});
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
