#include "game/install_folder.h"
#include "page_harness.h"
#include "settings/settings_dialog.h"
#include "settings/theme_service.h"
#include "settings_guard.h"
#include "ui/navigator.h"

#include <QDir>

using veltrana::test::MainWindowHarness;
using veltrana::test::SettingsGuard;

// The settings dialog of the main window: the install folder and the theme, as local choices that only
// "Сохранить" writes.
class TestSettingsDialog : public QObject {
    Q_OBJECT

    std::optional<SettingsGuard> m_seams; // every seam as before the test, back after it
    std::unique_ptr<MainWindowHarness> m;
    QTemporaryDir m_folders;

    QString folder(const QString &name) const {
        const QString path = QDir(m_folders.path()).filePath(name);
        QDir().mkpath(path);
        return QDir::toNativeSeparators(path);
    }
    QString stored() const { return m->preferences().get(InstallFolder::kInstallDirectoryKey); }
    QString storedTheme() const { return m->preferences().get(ThemeService::kThemeModeKey); }

    // Opens the window and its settings dialog through the sidebar.
    SettingsDialogState *openDialog() { return m->open() ? m->openSettings() : nullptr; }
    bool dialogShown() const {
        QObject *dialog = m->find("settingsDialog");
        return dialog && dialog->property("visible").toBool();
    }
    QQuickItem *switchItem() const { return m->item("themeSwitch"); }

private slots:
    void initTestCase() { VeltranaApp::prepareApplication(); }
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

    void saveWithoutChangesWritesBothAgain() {
        m->preferences().set(InstallFolder::kInstallDirectoryKey, folder("same"));
        QVERIFY(openDialog());
        QVERIFY(!m->preferences().contains(ThemeService::kThemeModeKey));
        m->click("saveButton");
        QTRY_VERIFY(!dialogShown());
        QCOMPARE(stored(), folder("same"));
        QCOMPARE(storedTheme(), QStringLiteral("dark"));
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

        if (how == QLatin1String("outside"))
            QTest::mouseClick(m->window(), Qt::LeftButton, {}, QPoint(8, 8));
        else if (how == QLatin1String("escape"))
            QTest::keyClick(m->window(), Qt::Key_Escape);
        else
            m->click("cancelButton");
        QTRY_VERIFY(!dialogShown());
        QCOMPARE(stored(), folder("kept"));
        QVERIFY(!m->preferences().contains(ThemeService::kThemeModeKey));
        QVERIFY(ThemeService::isDark());

        // The next opening starts again from what is stored.
        QTRY_VERIFY(m->find("settingsDialog") == nullptr);
        m->click("settingsMenu");
        QTRY_VERIFY(dialogShown());
        QCOMPARE(m->text("folderText"), folder("kept"));
        QVERIFY(switchItem()->property("checked").toBool());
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
