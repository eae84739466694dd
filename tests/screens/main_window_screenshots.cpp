// Saves screenshots of the main window in the light and the dark theme: at the widths where its layout
// changes (719 / 720 and 979 / 980), with the settings dialog open, with the note of a game launch while
// the game runs, and the game's installation: the bar of a missing game, a download under way (from a slow
// host) and the check of the game's files that repaired one.
//   xvfb-run -a -s "-screen 0 1280x800x24" main_window_screenshots OUTPUT_FOLDER
#include "game/game_client.h"
#include "game/game_installer.h"
#include "game/install_folder.h"
#include "game_host.h"
#include "page_harness.h"
#include "style/theme.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

using namespace veltrana::test;
using namespace std::chrono_literals;

namespace {

// The list has three online servers and one each of maintenance, disabled and offline, so one
// picture shows all four states. The ports differ, and one name is long enough to strain the row's
// layout.
QJsonArray servers() {
    const auto server = [](const char *name, const char *state, int players, int port) {
        QJsonObject object = MainWindowHarness::serverObject(QString::fromUtf8(name), port, players,
                                                             QString::fromLatin1(state));
        // Replaces the maximum of 100 and the version 1.0.0 that the harness fills in.
        object["max_players"] = 128;
        object["version"] = "1.4.2";
        return object;
    };
    return {server("Северный предел", "online", 96, 7777),
            server("Kestrune Classic", "online", 41, 7778),
            server("Соколиная гавань — PvE, выходные события и длинное название", "online", 7, 7779),
            server("Arena of Reach", "maintenance", 0, 7780),
            server("Старый тест", "disabled", 0, 7781),
            server("Trial Grounds", "offline", 0, 7782)};
}

// Waits until the installer has left its three working phases. Any other phase counts as idle,
// success or not, so callers check the phase themselves when the outcome matters; false after 30
// seconds.
bool idle(GameInstaller &installer) {
    return QTest::qWaitFor(
        [&] {
            const auto phase = installer.phase();
            return phase != GameInstaller::Phase::Checking && phase != GameInstaller::Phase::Downloading &&
                   phase != GameInstaller::Phase::Verifying;
        },
        30000);
}

// A file of the game damaged in place, its size and time as they were.
bool damage(const QString &path) {
    // Read before the write, which would change it.
    const QDateTime modified = QFileInfo(path).lastModified();
    QFile file(path);
    // ReadWrite opens the file without truncating it, and seven bytes at offset 4096 are
    // overwritten, so the size of the far larger file stays the same. The flush comes before the
    // time is set back, since a later buffered write would change the time again.
    return file.open(QIODevice::ReadWrite) && file.seek(4096) && file.write("damaged") == 7 && file.flush() &&
           file.setFileTime(modified, QFileDevice::FileModificationTime);
}

} // namespace

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: main_window_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    VeltranaApp::prepareApplication();
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    QTemporaryDir game;
    ServerListScreenState::settings().pollInterval = 1h;
    ServerListScreenState::settings().startWatcher = nullptr;
    ServerListScreenState::settings().stopWatcher = nullptr;

    MainWindowHarness m;
    m.serve(servers());
    if (!installGame(game.path()) || !m.storeSession("token", QStringLiteral("kestrel")))
        return 1;
    m.preferences().set(InstallFolder::kInstallDirectoryKey, game.path());

    // The game comes from a host in this process; the window's folder holds it already.
    GameHost host;
    if (!host.start())
        return 1;
    host.publish(QStringLiteral("1.4.2"),
                 {{InstallFolder::kGameExecutable,
                   readAll(QDir(game.path()).filePath(InstallFolder::kGameExecutable))},
                  {QStringLiteral("data/world.pak"), randomBytes(40 * 1024 * 1024, 1)},
                  {QStringLiteral("data/music.pak"), randomBytes(8 * 1024 * 1024, 2)}},
                 {InstallFolder::kGameExecutable});
    pointAt(host, QString());
    GameInstaller &installer = GameInstaller::instance();
    QCoro::waitFor(installer.refresh());
    QCoro::waitFor(installer.install());
    if (installer.phase() != GameInstaller::Phase::Ready)
        return 1;

    bool ok = true;
    for (const bool dark : {false, true}) {
        Theme::instance()->setDark(dark, false);
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const auto file = [&](const QString &name) {
            return out.filePath(QStringLiteral("%1-%2.png").arg(name, mode));
        };
        if (!m.open(980, 760) || !QTest::qWaitFor([&] { return m.item("playButton") != nullptr; }, 10000) ||
            !idle(installer))
            return 1;
        for (const int width : {719, 720, 979, 980}) {
            m.resize(width);
            ok = saveSettledWindow(m.window(), file(QStringLiteral("main-%1").arg(width))) && ok;
        }

        m.resize(1180);
        ServerListScreenState *screen = m.screen();
        if (!screen)
            return 1;
        screen->setSearchText(QStringLiteral("се"));
        ok = saveSettledWindow(m.window(), file(QStringLiteral("search"))) && ok;
        screen->setSearchText(QString());
        m.click("onlineChip");
        m.click("sortPlayers");
        ok = saveSettledWindow(m.window(), file(QStringLiteral("filters"))) && ok;
        screen->setSearchText(QStringLiteral("запад"));
        ok = saveSettledWindow(m.window(), file(QStringLiteral("nothing-found"))) && ok;
        m.click("clearSearchButton");
        screen->setSortOrder(ServerListScreenState::MasterOrder);

        // The stand-in client runs on until it is let go: its card says it is being played.
        ok = holdGame(game.path()) && ok;
        QQuickItem *first = nullptr; // the first card's, not a card the list keeps hidden for later rows
        const bool found = QTest::qWaitFor([&] {
            QMetaObject::invokeMethod(m.item("serverList"), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, first),
                                      Q_ARG(int, 0));
            return first != nullptr;
        });
        if (!found)
            return 1;
        m.click(first->findChild<QQuickItem *>(QStringLiteral("playButton")));
        ok = QTest::qWaitFor([&] { return !m.note().isEmpty() && GameClient::instance().isRunning(); }) && ok;

        ok = saveSettledWindow(m.window(), file(QStringLiteral("launch-note"))) && ok;
        ok = releaseGame(game.path()) &&
             QTest::qWaitFor([] { return !GameClient::instance().isRunning(); }) && ok;

        m.click("settingsMenu");
        ok = QTest::qWaitFor([&] { return m.find("settingsDialog")->property("opened").toBool(); }) && ok;
        ok = saveSettledWindow(m.window(), file(QStringLiteral("settings"))) && ok;

        ok = damage(QDir(game.path()).filePath(QStringLiteral("data/world.pak"))) && ok;
        m.click("checkFilesButton");
        ok = QTest::qWaitFor([&] { return m.text("checkText") == QStringLiteral("Исправлено файлов: 1"); },
                             30000) &&
             ok;
        ok = saveSettledWindow(m.window(), file(QStringLiteral("game-check"))) && ok;
        m.close();

        // A folder without the game: the bar offers it, then downloads it slowly.
        QTemporaryDir empty;
        m.preferences().set(InstallFolder::kInstallDirectoryKey, empty.path());
        if (!m.open(1180, 760) || !QTest::qWaitFor([&] { return m.item("playButton") != nullptr; }, 10000) ||
            !idle(installer))
            return 1;
        ok = installer.phase() == GameInstaller::Phase::Missing && ok;
        ok = saveSettledWindow(m.window(), file(QStringLiteral("game-install"))) && ok;

        host.pieceSize = 64 * 1024;
        host.pieceDelay = 25ms;
        m.click("installButton");
        ok = QTest::qWaitFor(
                 [&] {
                     return installer.phase() == GameInstaller::Phase::Downloading &&
                            installer.bytesDone() > 6 * 1024 * 1024 && installer.bytesPerSecond() > 0;
                 },
                 30000) &&
             ok;
        ok = saveSettledWindow(m.window(), file(QStringLiteral("game-progress"))) && ok;
        installer.cancel();
        ok = idle(installer) && ok;
        host.pieceSize = 0;
        m.close();
        m.preferences().set(InstallFolder::kInstallDirectoryKey, game.path());
    }
    return ok ? 0 : 1;
}
