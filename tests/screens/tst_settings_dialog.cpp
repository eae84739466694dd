/*
 * Drives a real main window with its settings dialog through clicks, keys and direct calls on the
 * dialog's state object, then compares what the dialog shows, what the preferences store holds and
 * what is in force in ThemeService and RateLimiter. A typical test seeds the store, opens the
 * dialog, changes choices, checks that nothing outside it has moved, then saves or closes and
 * looks again. Saving and closing finish through the event loop, so tests poll until the dialog is
 * hidden, and until its object is gone before relying on a fresh one. The game host and the folder
 * directory live for the whole run, while the window is rebuilt for each test and data row.
 */
#include "game/download_preferences.h"
#include "game/folder_check.h"
#include "game/game_client.h"
#include "game/game_installer.h"
#include "game/install_folder.h"
#include "game_host.h"
#include "net/rate_limiter.h"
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
// Typed qint64 so that products such as 100 * kMiB match the qint64 test column; QTestData checks
// the type of a streamed value against its column.
constexpr qint64 kMiB = 1024 * 1024;
} // namespace

// The settings dialog of the main window: the install folder, what the window does when the game starts,
// the theme and the download choices, as local choices that only "Сохранить" writes.
class TestSettingsDialog : public QObject {
    Q_OBJECT

    std::optional<SettingsGuard> m_seams; // every seam as before the test, back after it
    // Exists only between init() and cleanup(), so the helpers below can be called only from
    // inside a test.
    std::unique_ptr<MainWindowHarness> m;
    // Shared by the whole run: tests that ask for folder("f") get the same directory, which stays
    // on disk between them.
    QTemporaryDir m_folders;
    GameHost m_host; // publishes 4 MiB and a few bytes

    // Creates the directory as a side effect and returns the path with native separators, the form
    // the dialog shows and stores. A repeated call is harmless because mkpath accepts an existing
    // directory, so tests call it again to build the expected value. It cannot stand for a folder
    // that has to be missing.
    QString folder(const QString &name) const {
        const QString path = QDir(m_folders.path()).filePath(name);
        QDir().mkpath(path);
        return QDir::toNativeSeparators(path);
    }
    // These three read the store and not the dialog, so they show a choice only once a save has
    // written it.
    QString stored() const { return m->preferences().get(InstallFolder::kInstallDirectoryKey); }
    QString storedTheme() const { return m->preferences().get(ThemeService::kThemeModeKey); }
    QString storedWindow() const { return m->preferences().get(GameStartPreferences::kWindowOnStartKey); }
    // The chip of the window's choice that is on: "keep", "minimize", or "both"/"none" for a fault.
    QString windowChip() const {
        // Both chips are read so that a broken exclusive pair has a name of its own: equal states
        // give "both" or "none", and only differing states reach the second choice.
        const bool keep = m->item("keepWindowChip")->property("checked").toBool();
        const bool minimize = m->item("minimizeWindowChip")->property("checked").toBool();
        return keep == minimize ? (keep ? "both" : "none") : keep ? "keep" : "minimize";
    }

    // Opens the window and its settings dialog through the sidebar.
    SettingsDialogState *openDialog() { return m->open() ? m->openSettings() : nullptr; }
    // False both when the dialog object does not exist and when it exists but is hidden. A closed
    // dialog can therefore still be found by name for a moment, which is why tests that open it
    // twice also wait for find() to return null.
    bool dialogShown() const {
        QObject *dialog = m->find("settingsDialog");
        return dialog && dialog->property("visible").toBool();
    }
    // Looked up on each call because the item goes away with its dialog. Checked means dark.
    QQuickItem *switchItem() const { return m->item("themeSwitch"); }

private slots:
    // Runs once, before the first init(). The release published here is the one whose size decides
    // the room check in anotherFolderIsCheckedBeforeItIsStored.
    void initTestCase() {
        VeltranaApp::prepareApplication();
        QVERIFY(m_host.start());
        m_host.publish(QStringLiteral("1.0.0"),
                       {{InstallFolder::kGameExecutable, "#!/bin/sh\nexit 0\n"},
                        {QStringLiteral("data/world.pak"), randomBytes(4 * kMiB, 1)}});
    }
    // Qt Test calls this before each test function and each data row. The seams are captured
    // first, so that what the harness and the theme line change afterwards can be put back.
    void init() {
        m_seams.emplace();
        m = std::make_unique<MainWindowHarness>();
        // Dark is the common starting point: one click on the switch then means light, and
        // isDark() staying true shows that a choice has not taken effect.
        ThemeService::mode().setValue(ThemeMode::Dark);
    }
    // Called after a failed test too. The window goes before the seams are restored, so it never
    // runs against the restored ones.
    void cleanup() {
        m.reset();
        m_seams.reset(); // the theme mode too
    }

    // The only test that opens the dialog with no install folder and expects saving to be refused;
    // choosing one is enough to turn the button on.
    void withoutAFolderNothingCanBeSaved() {
        SettingsDialogState *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(m->text("folderText"), QStringLiteral("Выберите папку"));
        QVERIFY(!m->item("saveButton")->isEnabled());
        QVERIFY(dialog->chooserFolder().isEmpty());

        m->click(switchItem());
        QVERIFY(!dialog->darkMode());
        m->click("saveButton");
        // Calls the state object past the disabled button, so the refusal has to hold in save() as
        // well as in the button.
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
        // The chooser works with a URL, so the native path is turned back to forward slashes
        // before the comparison.
        QCOMPARE(dialog->chooserFolder(), QUrl::fromLocalFile(QDir::fromNativeSeparators(folder("old"))));

        dialog->chooseFolder(QUrl::fromLocalFile(folder("new")));
        m->click(switchItem());
        QVERIFY(ThemeService::isDark()); // nothing changes before "Сохранить"
        QCOMPARE(stored(), folder("old"));

        m->click("saveButton");
        // Saving ends later than the click, so this polls while events run. Once the dialog is
        // hidden, the store and the theme are expected to be up to date, and the checks below need
        // no waiting.
        QTRY_VERIFY(!dialogShown());
        QCOMPARE(stored(), folder("new"));
        QCOMPARE(storedTheme(), QStringLiteral("light"));
        QVERIFY(!ThemeService::isDark());
        QTRY_VERIFY(m->find("settingsDialog") == nullptr);
    }

    // A save writes the values shown and not just the changed ones: the theme and window keys are
    // absent before it, and afterwards hold "dark", from the mode set in init(), and "keep", the
    // default.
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
        // The match is exact in case, so "MINIMIZE" shows as "keep". Pressing the chip that is
        // already on changes nothing, yet saving still replaces the odd value with "keep".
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
        // Two clicks have not touched the store. In the first row the expected value is a null
        // QString, which compares equal to an empty one.
        QCOMPARE(storedWindow(), stored);
        m->click("saveButton");
        QTRY_VERIFY(!dialogShown());
        QCOMPARE(storedWindow(), saved);
        // Without this wait the chip lookup below could find the old dialog, which would show the
        // saved choice without having read it from the store.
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
    // Changes the folder, the theme and the window choice together, so that a way of closing that
    // leaks just one of them is caught.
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

        // The point (8, 8) lies in the window's corner, clear of the dialog. A value of "how"
        // other than the two named here ends at the cancel button.
        if (how == QLatin1String("outside"))
            QTest::mouseClick(m->window(), Qt::LeftButton, {}, QPoint(8, 8));
        else if (how == QLatin1String("escape"))
            QTest::keyClick(m->window(), Qt::Key_Escape);
        else
            m->click("cancelButton");
        QTRY_VERIFY(!dialogShown());
        QCOMPARE(stored(), folder("kept"));
        // Asks for the key's presence, since a get() could not tell an untouched store from one
        // where a default had been written.
        QVERIFY(!m->preferences().contains(ThemeService::kThemeModeKey));
        QVERIFY(!m->preferences().contains(GameStartPreferences::kWindowOnStartKey));
        QVERIFY(ThemeService::isDark());

        // The next opening starts again from what is stored.
        QTRY_VERIFY(m->find("settingsDialog") == nullptr);
        // Opens through the sidebar item itself, so the test has to wait for the dialog. The
        // earlier state pointer belongs to the closed dialog and is not used again.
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
        // Counts by object name under the current screen, so a second dialog hidden behind the
        // first would be counted too.
        QCOMPARE(m->currentScreen()->findChildren<QObject *>(QStringLiteral("settingsDialog")).size(), 1);
        m->screen()->openSettings();
        // A dialog that must not appear cannot be polled for, so a fixed pause gives a second one
        // time to show up before the count.
        QTest::qWait(50);
        QCOMPARE(m->currentScreen()->findChildren<QObject *>(QStringLiteral("settingsDialog")).size(), 1);
    }

    // No theme is stored here, so the light switch can come only from the mode in force, not from
    // the preferences.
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
        // A cancelled chooser may hand over a default URL or one made from an empty path. Neither
        // may clear the folder already chosen.
        dialog->chooseFolder(QUrl());
        dialog->chooseFolder(QUrl::fromLocalFile(QString()));
        QCOMPARE(m->text("folderText"), folder("kept"));
    }

    void chooserStartsAtTheFolderOrWhatIsLeftOfIt() {
        // Only "base" is created on disk. The chooser has to climb from base/gone/deeper past
        // base/gone to the nearest folder that exists.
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
        // The switch now says light while the theme in force is dark, so the checks after the
        // failed save can tell the two apart.
        m->click(switchItem());
        // The store cannot be written once its file is a folder.
        QVERIFY(m->preferences().makeUnusable());
        m->click("saveButton");
        // Waits for the save to end, not for the dialog to close, since the dialog is expected to
        // stay open.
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
        // Bytes that the replaced free-space function reports, whatever path it is asked about.
        QTest::addColumn<qint64>("free");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("note");
        QTest::newRow("room enough") << "old"
                                     << "new" << 100 * kMiB << QString() << QString();
        // The release is 4 MiB and 17 bytes, and the test sets a margin of 1 MiB, so a little over
        // 5 MiB is needed and shows as 5.0, against the 2 MiB reported free. The first row has 100
        // MiB and gets no note.
        QTest::newRow("short of room")
            << "old"
            << "new" << 2 * kMiB << QString()
            << QStringLiteral("На диске мало места: нужно 5.0 МБ, свободно 2.0 МБ.");
        // "plain" is an ordinary file, so no folder can be made below it.
        QTest::newRow("below a file")
            << "old"
            << "plain/Veltrana" << 100 * kMiB << game::kFolderNotWritable << QString();
        // The same impossible path as in the row above, accepted because it is already the stored
        // one.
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
        // The installer is a single instance that outlives the window, so work started by the
        // previous row may still be running.
        QTRY_VERIFY(!installer.isBusy()); // the case before
        pointAt(m_host, QString());
        GameInstaller::settings().freeSpaceMargin = kMiB;
        // Set before the window opens, because opening it starts the installer's look at the
        // folder. The function is kept in static settings, so it captures the number by value and
        // not by reference to a local.
        GameInstaller::settings().freeSpace = [free](const QString &) { return free; };
        // A directory per row, apart from m_folders: folder() would create whatever it is asked
        // for, while these rows need a file in the way and paths that are left unmade.
        QTemporaryDir base;
        QVERIFY(writeFile(base.filePath(QStringLiteral("plain")), "mine"));
        QVERIFY(QDir().mkpath(base.filePath(QStringLiteral("old"))));
        QVERIFY(QDir().mkpath(base.filePath(QStringLiteral("new"))));
        const QString storedFolder = QDir::toNativeSeparators(base.filePath(storedName));
        m->preferences().set(InstallFolder::kInstallDirectoryKey, storedFolder);
        QVERIFY(m->open());
        QTRY_VERIFY(!installer.isBusy()); // the release is known once the folder has been looked at
        // The room check needs the size of the download, so without a known release the short disk
        // could not produce its note.
        QVERIFY(installer.release());
        SettingsDialogState *dialog = m->openSettings();
        QVERIFY(dialog);
        // Attached before the save so that no note is missed. Notes belong to a QML engine, so the
        // spy has to use the dialog's own.
        QSignalSpy posted(Notes::forEngine(qmlEngine(dialog)), &Notes::posted);
        const QString chosen =
            chosenName.isEmpty() ? storedFolder : QDir::toNativeSeparators(base.filePath(chosenName));
        dialog->chooseFolder(QUrl::fromLocalFile(chosen));
        // Flipped in each row as a marker: the theme turns light where the save goes through and
        // stays dark where the folder is refused.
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
            // Choosing again is enough to clear the message, before any new check. The second save
            // then goes through with 100 MiB free, hence no note at the end.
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
        // What is stored is the normalized form of the path, which need not match the chosen text
        // letter for letter.
        QCOMPARE(stored(), InstallFolder::normalizePath(chosen));
        QCOMPARE(storedTheme(), QStringLiteral("light"));
        if (note.isEmpty()) {
            QCOMPARE(posted.count(), 0);
        } else {
            QCOMPARE(posted.count(), 1);
            QCOMPARE(posted.first().first().toString(), note);
            // The signal has already been counted, but the window may show the note a little
            // later.
            QTRY_COMPARE(m->note(), note);
        }
    }

    void longFolderIsShownInTwoLines() {
        // Twelve nested folders of the same name with "Veltrana" below them, nearly 300 characters
        // before the temporary directory's own path is added.
        const QString deep =
            folder(QStringLiteral("Очень длинное имя папки/").repeated(12) + QStringLiteral("Veltrana"));
        m->preferences().set(InstallFolder::kInstallDirectoryKey, deep);
        QVERIFY(openDialog());
        auto *text = m->item("folderText");
        // The item keeps the whole path as its text; only the drawing is cut after the second
        // line.
        QCOMPARE(text->property("text").toString(), deep);
        QCOMPARE(text->property("lineCount").toInt(), 2);
        QVERIFY(text->property("truncated").toBool());
    }

    // The speed limit and the pause while the game runs: none and on until the player says otherwise;
    // saved, they are stored, the limit holds at once for every download, and the next opening shows them.
    void downloadChoicesAreStoredAndHoldAtOnce() {
        m->preferences().set(InstallFolder::kInstallDirectoryKey, folder("f"));
        SettingsDialogState *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(m->text("speedLimitField"), QString());
        QCOMPARE(m->find("speedLimitField")->property("placeholderText").toString(),
                 QStringLiteral("без ограничения"));
        QCOMPARE(m->text("speedLimitNote"), QStringLiteral("Игра и обновления лаунчера"));
        QVERIFY(m->item("pauseWhilePlayingSwitch")->property("checked").toBool());

        // Typed with a decimal comma, stored as "2.5" with a point, and shown with the comma again
        // at the next opening.
        m->type("speedLimitField", QStringLiteral("2,5"));
        QCOMPARE(dialog->speedLimitText(), QStringLiteral("2,5"));
        m->click("pauseWhilePlayingSwitch");
        QVERIFY(!dialog->pauseWhilePlaying());
        // Zero is the limiter's value for no limit.
        QCOMPARE(RateLimiter::downloads().limit(), qint64(0)); // nothing before "Сохранить"
        QVERIFY(!m->preferences().contains(DownloadPreferences::kSpeedLimitKey));

        m->click("saveButton");
        QTRY_VERIFY(!dialogShown());
        QCOMPARE(m->preferences().get(DownloadPreferences::kSpeedLimitKey), QStringLiteral("2.5"));
        QCOMPARE(m->preferences().get(DownloadPreferences::kPauseWhilePlayingKey), QStringLiteral("false"));
        // Megabytes here are 1024 * 1024 bytes, so 2.5 becomes 2621440 bytes a second. The product
        // is exact, so the cast loses nothing.
        QCOMPARE(RateLimiter::downloads().limit(), qint64(2.5 * 1024 * 1024));

        QTRY_VERIFY(m->find("settingsDialog") == nullptr);
        m->click("settingsMenu");
        QTRY_VERIFY(dialogShown());
        QCOMPARE(m->text("speedLimitField"), QStringLiteral("2,5"));
        QVERIFY(!m->item("pauseWhilePlayingSwitch")->property("checked").toBool());

        // Emptied, the field lifts the limit.
        auto *field = m->item("speedLimitField");
        // Select all and Backspace go to the window as real keys, so the field needs the focus
        // first.
        field->forceActiveFocus();
        QTest::keyClick(m->window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(m->window(), Qt::Key_Backspace);
        QCOMPARE(m->text("speedLimitField"), QString());
        m->click("saveButton");
        QTRY_VERIFY(!dialogShown());
        // An emptied field is stored as "0" and the key is kept, although a typed "0" is refused,
        // as the next test shows.
        QCOMPARE(m->preferences().get(DownloadPreferences::kSpeedLimitKey), QStringLiteral("0"));
        QCOMPARE(RateLimiter::downloads().limit(), qint64(0));
    }

    // A limit the launcher cannot keep says so in place of the note, and "Сохранить" stays off.
    void aLimitIsANumberOfMegabytesOrNone_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("megabytes"); // -1: refused
        QTest::newRow("none") << "" << 0.0;
        QTest::newRow("blanks") << "  " << 0.0;
        QTest::newRow("whole") << "8" << 8.0;
        // Rows from here on fix the accepted form: comma or point, blanks around it, up to two
        // decimals, and both bounds, 0.1 and 1000, included.
        QTest::newRow("comma") << "0,5" << 0.5;
        QTest::newRow("point, blanks around") << " 12.25 " << 12.25;
        QTest::newRow("least") << "0,1" << 0.1;
        QTest::newRow("most") << "1000" << 1000.0;
        // Zero lies below the least limit; leaving the field blank is the way to ask for none.
        QTest::newRow("zero") << "0" << -1.0;
        QTest::newRow("below the least") << "0,05" << -1.0;
        QTest::newRow("above the most") << "1000,5" << -1.0;
        QTest::newRow("three decimals") << "2,125" << -1.0;
        QTest::newRow("negative") << "-2" << -1.0;
        QTest::newRow("unit written") << "8 МБ" << -1.0;
        QTest::newRow("two separators") << "1,2,3" << -1.0;
        // A general number parser would read this as 100, which is in range, so it has to be
        // refused for its form.
        QTest::newRow("exponent") << "1e2" << -1.0;
    }
    void aLimitIsANumberOfMegabytesOrNone() {
        QFETCH(QString, typed);
        QFETCH(double, megabytes);
        // The parser is checked by itself first. An empty optional becomes -1, the mark for a
        // refused row, which no accepted limit can equal.
        QCOMPARE(DownloadPreferences::parseLimit(typed).value_or(-1), megabytes);

        m->preferences().set(InstallFolder::kInstallDirectoryKey, folder("f"));
        SettingsDialogState *dialog = openDialog();
        QVERIFY(dialog);
        // Sets the text on the state object, so the row arrives exactly as written, and the field
        // and the button have to follow from it.
        dialog->setSpeedLimitText(typed);
        const bool refused = megabytes < 0;
        QCOMPARE(m->item("saveButton")->isEnabled(), !refused);
        QCOMPARE(m->item("speedLimitField")->property("error").toBool(), refused);
        QCOMPARE(m->text("speedLimitNote"), refused ? QStringLiteral("Укажите от 0,1 до 1000 МБ/с")
                                                    : QStringLiteral("Игра и обновления лаунчера"));
        // Called directly because the button is off for refused rows; save() must turn them down
        // by itself.
        dialog->save();
        if (refused) {
            QVERIFY(dialogShown());
            QVERIFY(!m->preferences().contains(DownloadPreferences::kSpeedLimitKey));
            return;
        }
        QTRY_VERIFY(!dialogShown());
        QCOMPARE(RateLimiter::downloads().limit(), DownloadPreferences::bytesPerSecond(megabytes));
        // Reads the store back through load(), which covers the way from number to stored text and
        // back, for none as well as for fractions.
        QCOMPARE(DownloadPreferences::load().speedLimit, megabytes);
    }

    // A store that holds something the launcher would not write opens with no limit and the pause on.
    void unreadableDownloadChoicesAreTheDefaults() {
        m->preferences().set(InstallFolder::kInstallDirectoryKey, folder("f"));
        // Neither value has a readable form, a word in place of a number and one that is neither
        // "true" nor "false", so both fall back without stopping the dialog from opening.
        m->preferences().set(DownloadPreferences::kSpeedLimitKey, QStringLiteral("fast"));
        m->preferences().set(DownloadPreferences::kPauseWhilePlayingKey, QStringLiteral("maybe"));
        QVERIFY(openDialog());
        QCOMPARE(m->text("speedLimitField"), QString());
        QVERIFY(m->item("pauseWhilePlayingSwitch")->property("checked").toBool());
    }

    // In the smallest window the dialog stays inside it, and what does not fit scrolls.
    void fitsTheSmallestWindow() {
        m->preferences().set(InstallFolder::kInstallDirectoryKey, folder("f"));
        QVERIFY(m->open(480, 560));
        QVERIFY(m->openSettings());
        auto *dialog = m->find("settingsDialog");
        const double height = dialog->property("height").toDouble();
        // At a window height of 560 the dialog may take up to 512. The lower bound matters because
        // a missing property would read as 0 and pass the upper one.
        QVERIFY2(height > 0 && height <= m->window()->height() - 48, qPrintable(QString::number(height)));
        auto *content = m->item("settingsContent");
        // Shows that the content really is taller than its view; otherwise being able to scroll
        // would prove nothing.
        QVERIFY(content->property("contentHeight").toDouble() > content->height());
        QVERIFY(content->property("interactive").toBool());
    }

    void dialogIsTheTopmostThingBackCloses() {
        m->preferences().set(InstallFolder::kInstallDirectoryKey, folder("f"));
        QVERIFY(openDialog());
        // Goes back through the engine's Navigator with no key or click. The dialog has to take
        // the step, leaving the screen below it in place.
        Navigator::forEngine(qmlEngine(m->screen()))->pop();
        QTRY_VERIFY(!dialogShown());
        QCOMPARE(m->screens(), QStringList{"serverListScreen"});
    }
};

// Creates the application object and runs the private slots. The class is declared in a .cpp file,
// so its moc output has to be included below.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
