// The install folder screen through its real page: a stored folder leads straight on, the folder
// chooser's answers, storing the folder, sign-out, failures of the preference store, and the session
// watcher that runs while the screen is shown.
#include "account/auth_service.h"
#include "account/auth_watcher.h"
#include "game/install_folder.h"
#include "game/install_folder_screen.h"
#include "page_harness.h"
#include "ui/navigator.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QtTest>

using namespace veltrana::test;
using Request = TlsTestServer::Request;
using namespace std::chrono_literals;

namespace {
QString placeholder() {
    return QStringLiteral("Выберите папку установки");
}

} // namespace

class TestInstallFolderScreen : public QObject {
    Q_OBJECT

    PageEnvironment m_env;
    QTemporaryDir m_folders;

    // The page's folder chooser, answered as the user would answer it.
    static QObject *chooser(const PageWindow &frame) {
        return frame.currentScreen()->findChild<QObject *>(QStringLiteral("folderChooser"));
    }
    void choose(const PageWindow &frame, const QString &folder) const {
        QObject *dialog = chooser(frame);
        QVERIFY(dialog);
        QVERIFY(dialog->property("visible").toBool());
        if (folder.isEmpty()) {
            QVERIFY(QMetaObject::invokeMethod(dialog, "reject"));
            return;
        }
        QVERIFY(dialog->setProperty("selectedFolder", QUrl::fromLocalFile(folder)));
        QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_folders.isValid());
        QVERIFY(QDir(m_folders.path()).mkpath(QStringLiteral("first")));
        QVERIFY(QDir(m_folders.path()).mkpath(QStringLiteral("second")));
    }
    void init() {
        m_env.reset();
        m_env.preferences().clear();
        AuthWatcher::settings().period = AuthWatcher::kPeriod;
        m_env.api().setHandler([](const Request &) { return TlsTestServer::json(200, R"({"valid":true})"); });
    }

    // A folder already stored, also one taken over from an older executable path: the busy page, then
    // the main window; the card is never shown.
    void storedFolderLeadsStraightOn_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("install folder")
            << InstallFolder::kInstallDirectoryKey << QStringLiteral("D:\\Games");
        QTest::newRow("older executable path")
            << InstallFolder::kLegacyExePathKey << QStringLiteral("D:\\Games\\Client\\Kestrune.exe");
    }
    void storedFolderLeadsStraightOn() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        m_env.preferences().set(key, value);
        PageWindow frame(QStringLiteral("/login"));
        frame.navigator()->replaceTop(QStringLiteral("/home")); // the lookup starts from the event loop
        auto *state = frame.state<InstallFolderScreenState>();
        QVERIFY(state);
        QVERIFY(state->isLoading());
        QVERIFY(frame.item(QStringLiteral("loadingIndicator"))->isVisible());
        QVERIFY(!frame.item(QStringLiteral("titleBar"))->isVisible());
        QSignalSpy shown(state, &InstallFolderScreenState::isLoadingChanged);
        QTRY_COMPARE(frame.screens(), QStringList({"serverListScreen"}));
        QCOMPARE(shown.count(), 0);
    }

    // The chooser opens from the folder box with its title; a cancel keeps what was there, a second
    // folder replaces the first, and "Продолжить" is enabled only once a folder is chosen.
    void choosingAFolder() {
        PageWindow frame(QStringLiteral("/home"));
        auto *state = frame.state<InstallFolderScreenState>();
        QTRY_VERIFY(!state->isLoading());
        QVERIFY(frame.item(QStringLiteral("folderCard"))->isVisible());
        QCOMPARE(chooser(frame)->property("title").toString(),
                 QStringLiteral("Выберите папку для установки Veltrana"));
        QCOMPARE(frame.item(QStringLiteral("folderText"))->property("text").toString(), placeholder());
        QVERIFY(!frame.item(QStringLiteral("continueButton"))->isEnabled());

        frame.click(QStringLiteral("folderBox"));
        choose(frame, QString());
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(frame.item(QStringLiteral("folderText"))->property("text").toString(), placeholder());
        QVERIFY(!frame.item(QStringLiteral("continueButton"))->isEnabled());

        const QString first = QDir::toNativeSeparators(m_folders.filePath(QStringLiteral("first")));
        const QString second = QDir::toNativeSeparators(m_folders.filePath(QStringLiteral("second")));
        frame.click(QStringLiteral("folderBox"));
        choose(frame, first);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(frame.item(QStringLiteral("folderText"))->property("text").toString(), first);
        QVERIFY(frame.item(QStringLiteral("continueButton"))->isEnabled());
        frame.click(QStringLiteral("folderBox"));
        choose(frame, second);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(state->selectedDirectory(), second);
        frame.click(QStringLiteral("folderBox"));
        choose(frame, QString());
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(state->selectedDirectory(), second);

        // Space on the focused box opens the chooser as a click does.
        QSignalSpy requested(state, &InstallFolderScreenState::folderChooserRequested);
        frame.item(QStringLiteral("folderBox"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(frame.window(), Qt::Key_Space);
        QCOMPARE(requested.count(), 1);
        choose(frame, QString());
        if (QTest::currentTestFailed())
            return;
    }

    // "Продолжить" stores the folder normalised and the main window replaces the whole stack. While it
    // stores, the box and the button are disabled and the button turns busy; "Выйти" stays enabled.
    void continueStoresTheFolder() {
        PageWindow frame(QStringLiteral("/login"));
        frame.navigator()->push(QStringLiteral("/register"));
        frame.navigator()->replaceTop(QStringLiteral("/home"));
        auto *state = frame.state<InstallFolderScreenState>();
        QTRY_VERIFY(!state->isLoading());
        QVERIFY(frame.item(QStringLiteral("backButton"))->isVisible());
        state->directoryChosen(QUrl::fromLocalFile(m_folders.path() + QStringLiteral("/first/./")));

        QQuickItem *box = frame.item(QStringLiteral("folderBox"));
        QQuickItem *button = frame.item(QStringLiteral("continueButton"));
        QQuickItem *logout = frame.item(QStringLiteral("logoutButton"));
        QList<bool> whileSaving;
        connect(state, &InstallFolderScreenState::canContinueChanged, this, [&] {
            if (state->isSaving())
                whileSaving = {box->isEnabled(), button->isEnabled(), button->property("busy").toBool(),
                               logout->isEnabled()};
        });
        frame.click(QStringLiteral("continueButton"));
        QCOMPARE(whileSaving, QList<bool>({false, false, true, true}));
        QTRY_COMPARE(frame.screens(), QStringList({"serverListScreen"}));
        QCOMPARE(m_env.preferences().get(InstallFolder::kInstallDirectoryKey),
                 InstallFolder::normalizePath(m_folders.filePath(QStringLiteral("first"))));
    }

    // The back control of a screen reached from a registration returns to the sign-in beneath it.
    void backReturnsToTheScreenBeneath() {
        PageWindow frame(QStringLiteral("/login"));
        frame.navigator()->push(QStringLiteral("/register"));
        frame.navigator()->replaceTop(QStringLiteral("/home"));
        QTRY_VERIFY(!frame.state<InstallFolderScreenState>()->isLoading());
        frame.click(QStringLiteral("backButton"));
        QCOMPARE(frame.screens(), QStringList({"loginScreen"}));
        QVERIFY(!AuthWatcher::isRunning()); // closing the screen stopped the watcher
    }

    // "Выйти" deletes the session before the sign-in screen replaces everything.
    void logoutDeletesTheSession() {
        QVERIFY(m_env.storeSession(QStringLiteral("tok")));
        PageWindow frame(QStringLiteral("/home"));
        QTRY_VERIFY(!frame.state<InstallFolderScreenState>()->isLoading());
        QCOMPARE(accessibleName(frame.item(QStringLiteral("logoutButton"))), QStringLiteral("Выйти"));
        QSignalSpy navigated(frame.navigator(), &Navigator::replaceAllRequested);
        connect(frame.navigator(), &Navigator::replaceAllRequested, this,
                [&] { QVERIFY(!m_env.hasSessionFile()); });
        frame.click(QStringLiteral("logoutButton"));
        QTRY_COMPARE(frame.screens(), QStringList({"loginScreen"}));
        QCOMPARE(navigated.count(), 1);
        QVERIFY(!m_env.hasSessionFile());
    }

    // A preference store that cannot be read or written: a message under the card, and the user can
    // choose again.
    void unreadableStore() {
        QVERIFY(m_env.preferences().makeUnusable());
        PageWindow frame(QStringLiteral("/home"));
        auto *state = frame.state<InstallFolderScreenState>();
        QTRY_VERIFY(!state->isLoading());
        QVERIFY(frame.item(QStringLiteral("folderCard"))->isVisible());
        QVERIFY(frame.item(QStringLiteral("errorText"))->isVisible());
        QVERIFY(!state->errorText().isEmpty());
    }
    void unwritableStore() {
        PageWindow frame(QStringLiteral("/home"));
        auto *state = frame.state<InstallFolderScreenState>();
        QTRY_VERIFY(!state->isLoading());
        QVERIFY(state->errorText().isEmpty());
        state->directoryChosen(QUrl::fromLocalFile(m_folders.filePath(QStringLiteral("first"))));
        QVERIFY(m_env.preferences().makeUnusable());
        frame.click(QStringLiteral("continueButton"));
        QTRY_VERIFY(!state->errorText().isEmpty());
        QVERIFY(frame.item(QStringLiteral("errorText"))->isVisible());
        QVERIFY(!state->isSaving());
        QVERIFY(frame.item(QStringLiteral("continueButton"))->isEnabled());
        QVERIFY(frame.item(QStringLiteral("folderBox"))->isEnabled());
        QCOMPARE(frame.screens(), QStringList({"installFolderScreen"}));
    }

    // While the screen is shown the watcher checks the session; a refused token signs the user out.
    void refusedSessionLeadsToSignIn() {
        AuthWatcher::settings().period = 100ms;
        QVERIFY(m_env.storeSession(QStringLiteral("revoked")));
        m_env.api().setHandler(
            [](const Request &) { return TlsTestServer::json(401, R"({"valid":false})"); });
        PageWindow frame(QStringLiteral("/login"));
        frame.navigator()->replaceTop(QStringLiteral("/home"));
        QTRY_VERIFY(!frame.state<InstallFolderScreenState>()->isLoading());
        QVERIFY(AuthWatcher::isRunning());
        QTRY_COMPARE(frame.screens(), QStringList({"loginScreen"}));
        QVERIFY(!m_env.hasSessionFile());
        QCOMPARE(m_env.api().requests().last().header("Authorization"), QByteArray("Bearer revoked"));
    }
};

QTEST_MAIN(TestInstallFolderScreen)
#include "tst_install_folder_screen.moc"
