// The install folder screen through its real page: a stored folder leads straight on, the folder
// chooser's answers, the check and storing of the folder, sign-out, failures of the preference store,
// and the session watcher that runs while the screen is shown.
#include "account/auth_service.h"
#include "account/auth_watcher.h"
#include "game/folder_check.h"
#include "game/game_installer.h"
#include "game/install_folder.h"
#include "game/install_folder_screen.h"
#include "game_host.h"
#include "page_harness.h"
#include "settings_guard.h"
#include "test_files.h"
#include "ui/navigator.h"
#include "ui/notes.h"

#include <QCoroTask>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace veltrana::test;
using Request = TlsTestServer::Request;
using namespace std::chrono_literals;

namespace {
QString placeholder() {
    return QStringLiteral("Выберите папку установки");
}

constexpr qint64 kMiB = 1024 * 1024;
const QString kWorld = QStringLiteral("data/world.pak");

// Makes the existing `folder` refuse new files (`refuse`) or take them again: for a user its rights,
// for root, whom rights do not stop, the file system's immutable flag. False when that cannot be done.
bool refuseWrites(const QString &folder, bool refuse) {
    if (::geteuid() != 0) {
        const QFileDevice::Permissions readable =
            QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::ExeUser;
        return QFile::setPermissions(
            folder, refuse ? readable : readable | QFileDevice::WriteOwner | QFileDevice::WriteUser);
    }
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = refuse ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// What is in the chosen folder before the check.
enum class Before { Nothing, Folder, FileInItsPlace, FileAbove, PartOfTheGame, FolderRefusingFiles };

} // namespace

Q_DECLARE_METATYPE(Before)

class TestInstallFolderScreen : public QObject {
    Q_OBJECT

    PageEnvironment m_env;
    QTemporaryDir m_folders;
    GameHost m_host; // publishes 4 MiB and a few bytes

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
        QVERIFY(m_host.start());
        m_host.publish(QStringLiteral("1.0.0"), {{InstallFolder::kGameExecutable, "#!/bin/sh\nexit 0\n"},
                                                 {kWorld, randomBytes(4 * kMiB, 1)}});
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

    // "Продолжить" checks the folder first. One the launcher cannot write is not stored: why shows
    // under the card and the user may choose again. One on a disk short of room for the game's download
    // (what the folder lacks of the release, with the room kept to spare) is stored with a note at the
    // bottom of the window; while the release's size is not known only the write check applies. The
    // check leaves nothing behind, not even a folder it had to make.
    void theFolderIsCheckedBeforeItIsStored_data() {
        QTest::addColumn<Before>("before");
        QTest::addColumn<bool>("sizeKnown");
        QTest::addColumn<qint64>("free");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("note");
        const QString shortOfRoom = QStringLiteral("На диске мало места: нужно 5.0 МБ, свободно 2.0 МБ.");
        QTest::newRow("room enough") << Before::Folder << true << 100 * kMiB << QString() << QString();
        QTest::newRow("short of room") << Before::Folder << true << 2 * kMiB << QString() << shortOfRoom;
        QTest::newRow("short of room, size not known yet")
            << Before::Folder << false << 2 * kMiB << QString() << QString();
        QTest::newRow("free space not known")
            << Before::Folder << true << qint64(-1) << QString() << QString();
        QTest::newRow("most of the game there already")
            << Before::PartOfTheGame << true << 2 * kMiB << QString() << QString();
        QTest::newRow("not made yet") << Before::Nothing << true << 2 * kMiB << QString() << shortOfRoom;
        QTest::newRow("below a file")
            << Before::FileAbove << true << 100 * kMiB << game::kFolderNotWritable << QString();
        QTest::newRow("a file in its place")
            << Before::FileInItsPlace << false << 100 * kMiB << game::kFolderNotWritable << QString();
        QTest::newRow("a folder that refuses files")
            << Before::FolderRefusingFiles << true << 100 * kMiB << game::kFolderNotWritable << QString();
    }
    void theFolderIsCheckedBeforeItIsStored() {
        QFETCH(Before, before);
        QFETCH(bool, sizeKnown);
        QFETCH(qint64, free);
        QFETCH(QString, error);
        QFETCH(QString, note);
        SettingsGuard seams;
        GameInstaller &installer = GameInstaller::instance();
        QTRY_VERIFY(!installer.isBusy()); // the main window of the case before looked at its folder
        if (sizeKnown)
            pointAt(m_host, QString());
        GameInstaller::settings().freeSpaceMargin = kMiB;
        QStringList measured;
        GameInstaller::settings().freeSpace = [&measured, free](const QString &folder) {
            measured.append(folder);
            return free;
        };
        QTemporaryDir base;
        QString folder = base.filePath(QStringLiteral("Veltrana"));
        switch (before) {
        case Before::Nothing:
            folder = base.filePath(QStringLiteral("Games/Veltrana"));
            break;
        case Before::Folder:
            QVERIFY(QDir().mkpath(folder));
            break;
        case Before::FileInItsPlace:
            QVERIFY(writeFile(folder, "mine"));
            break;
        case Before::FileAbove:
            QVERIFY(writeFile(base.filePath(QStringLiteral("Games")), "mine"));
            folder = base.filePath(QStringLiteral("Games/Veltrana"));
            break;
        case Before::PartOfTheGame:
            QVERIFY(writeFile(QDir(folder).filePath(kWorld), randomBytes(4 * kMiB, 2))); // of the same size
            break;
        case Before::FolderRefusingFiles:
            QVERIFY(QDir().mkpath(folder));
            break;
        }
        // Undone before the temporary folder goes.
        const auto allowAgain = qScopeGuard([&] {
            if (before == Before::FolderRefusingFiles)
                refuseWrites(folder, false);
        });
        if (before == Before::FolderRefusingFiles) {
            if (!refuseWrites(folder, true))
                QSKIP("this system lets no folder refuse files to this user");
            QFile canary(QDir(folder).filePath(QStringLiteral("canary")));
            if (canary.open(QIODevice::WriteOnly)) {
                canary.remove();
                QSKIP("the folder still takes files");
            }
        }
        const QStringList contents = contentsOf(base.path());

        PageWindow frame(QStringLiteral("/home"));
        auto *state = frame.state<InstallFolderScreenState>();
        QTRY_VERIFY(!state->isLoading());
        // The installer fetches the release while the user chooses.
        QTRY_VERIFY(!installer.isBusy());
        QCOMPARE(installer.release().has_value(), sizeKnown);
        QSignalSpy posted(Notes::forEngine(frame.engine()), &Notes::posted);
        QStringList contentsWhenStored;
        connect(frame.navigator(), &Navigator::replaceAllRequested, this,
                [&] { contentsWhenStored = contentsOf(base.path()); });
        state->directoryChosen(QUrl::fromLocalFile(folder));
        frame.click(QStringLiteral("continueButton"));

        if (!error.isEmpty()) {
            QTRY_VERIFY(!state->isSaving());
            QCOMPARE(state->errorText(), error);
            QVERIFY(frame.item(QStringLiteral("errorText"))->isVisible());
            QCOMPARE(frame.item(QStringLiteral("errorText"))->property("text").toString(), error);
            QVERIFY(frame.item(QStringLiteral("continueButton"))->isEnabled());
            QVERIFY(frame.item(QStringLiteral("folderBox"))->isEnabled());
            QCOMPARE(frame.screens(), QStringList({"installFolderScreen"}));
            QVERIFY(!m_env.preferences().contains(InstallFolder::kInstallDirectoryKey));
            QCOMPARE(contentsOf(base.path()), contents);
            QCOMPARE(posted.count(), 0);
            return;
        }
        QTRY_COMPARE(frame.screens(), QStringList({"serverListScreen"}));
        QCOMPARE(m_env.preferences().get(InstallFolder::kInstallDirectoryKey),
                 InstallFolder::normalizePath(folder));
        QCOMPARE(contentsWhenStored, contents);
        QCOMPARE(measured, sizeKnown ? QStringList{QDir::toNativeSeparators(folder)} : QStringList());
        if (note.isEmpty()) {
            QCOMPARE(posted.count(), 0);
        } else {
            QCOMPARE(posted.count(), 1);
            QCOMPARE(posted.first().first().toString(), note);
            QTRY_COMPARE(frame.find(QStringLiteral("notes"))->property("text").toString(), note);
        }
    }

    // The user may go on while the release is still being fetched: the main window's look at the
    // folder follows the fetch instead of being dropped.
    void theMainWindowLooksOnceTheFetchHasEnded() {
        SettingsGuard seams;
        GameInstaller &installer = GameInstaller::instance();
        QTRY_VERIFY(!installer.isBusy());
        pointAt(m_host, QString());
        m_host.server.setHandler([this](const Request &request) {
            TlsTestServer::Reply reply = m_host.answer(request);
            if (request.target == "/game/manifest.json")
                reply.delay = 1500ms;
            return reply;
        });
        const auto answerAtOnce = qScopeGuard([this] {
            m_host.server.setHandler([this](const Request &request) { return m_host.answer(request); });
        });
        QTemporaryDir base;
        PageWindow frame(QStringLiteral("/home"));
        auto *state = frame.state<InstallFolderScreenState>();
        QTRY_VERIFY(!state->isLoading());
        state->directoryChosen(QUrl::fromLocalFile(base.path()));
        frame.click(QStringLiteral("continueButton"));
        QTRY_COMPARE(frame.screens(), QStringList({"serverListScreen"}));
        QVERIFY(installer.isBusy()); // still fetching
        QTRY_COMPARE_WITH_TIMEOUT(installer.phase(), GameInstaller::Phase::Missing, 10000);
        QCOMPARE(frame.item(QStringLiteral("installTitle"))->property("text").toString(),
                 QStringLiteral("Игра не установлена"));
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
