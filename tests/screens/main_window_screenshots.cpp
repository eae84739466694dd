// Saves screenshots of the main window in the light and the dark theme: at the widths where its layout
// changes (719 / 720 and 979 / 980), with the settings dialog open, and with the note of a game launch.
//   xvfb-run -a -s "-screen 0 1280x800x24" main_window_screenshots OUTPUT_FOLDER
#include "page_harness.h"
#include "theme.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

using namespace veltrana::test;
using namespace std::chrono_literals;

namespace {

QJsonArray servers() {
    const auto server = [](const char *name, const char *state, int players, int port) {
        QJsonObject object = MainWindowHarness::serverObject(QString::fromUtf8(name), port, players,
                                                             QString::fromLatin1(state));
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
    m.preferences().set(SessionManager::kInstallDirectoryKey, game.path());

    bool ok = true;
    for (const bool dark : {false, true}) {
        Theme::instance()->setDark(dark, false);
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const auto file = [&](const QString &name) {
            return out.filePath(QStringLiteral("%1-%2.png").arg(name, mode));
        };
        if (!m.open(980, 760) || !QTest::qWaitFor([&] { return m.item("playButton") != nullptr; }, 10000))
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

        m.click("playButton");
        ok = QTest::qWaitFor([&] { return !m.note().isEmpty(); }) && ok;
        ok = saveSettledWindow(m.window(), file(QStringLiteral("launch-note"))) && ok;

        m.click("settingsMenu");
        ok = QTest::qWaitFor([&] { return m.find("settingsDialog")->property("opened").toBool(); }) && ok;
        ok = saveSettledWindow(m.window(), file(QStringLiteral("settings"))) && ok;

        m.close();
    }
    return ok ? 0 : 1;
}
