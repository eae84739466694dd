// startup: from the start of a process to the first frame it draws, and its resident size then. The
// launcher (its start-up as the launcher's main() does it, the window opening at the start-up screen, the
// update host answering at once that there is nothing newer) against a bare Qt Quick window of the same
// size with the same renderer, each started as a process of its own, best of five each, alternately.
// A third process, a plain Qt Quick window of that size that draws what the start-up screen draws (the
// logo, the name, the stage line and a turning indicator) with Qt Quick's own items and no code of the
// launcher, tells what drawing that content costs by itself: `screen_ratio` is the launcher against it.
//   bench_startup [--runs N]
// Each child reads the monotonic clock at its first frame and prints the time since the parent read it
// just before starting it, and its resident size; a launcher whose first frame lacks the start-up screen
// (a page that failed to load draws fast) fails the run. Each kind keeps a cache folder of its own over its runs,
// as a player's machine keeps it between starts (Qt stores the compiled shaders there), while its settings
// start empty every time: the best of five is a start with the shaders cached, and the first run of each,
// with nothing cached yet, is printed as the cold start.

#include "app/single_instance.h"
#include "app/veltrana_app.h"
#include "devserver_process.h"
#include "main_window.h"
#include "servers/link_inbox.h"
#include "update/update_service.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

qint64 monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Prints the figures at the first frame of `window` and ends the process there, without the teardown
// (an update check may be under way). With `content` named, a window whose first frame went without a
// visible item of that name (a screen that failed to load draws fast and empty) ends with a failure.
void reportFirstFrame(QQuickWindow *window, qint64 startedAt, const char *content = nullptr) {
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [window, startedAt, content] {
            const double ms = double(monotonicNanoseconds() - startedAt) / 1e6;
            if (content) {
                const auto *item = window->findChild<QQuickItem *>(QString::fromLatin1(content));
                if (!item || !item->isVisible()) {
                    std::fprintf(stderr, "startup: the first frame came without %s\n", content);
                    std::_Exit(1);
                }
            }
            std::printf("first_frame_ms=%.1f rss_mb=%.1f width=%d height=%d\n", ms,
                        veltrana::bench::residentMegabytes(), window->width(), window->height());
            std::fflush(stdout);
            std::_Exit(0);
        },
        Qt::SingleShotConnection);
}

QQuickWindow *rootWindow(QQmlApplicationEngine &engine) {
    const QList<QObject *> roots = engine.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
}

// The launcher's own start, its update host at `manifestUrl`. The launcher starts its update check once the
// window has drawn the start-up screen, so the process ends at that frame before it asks: the host, and
// the trust in its development authority that the check would need, take no part in the figure. (Setting
// that trust up here would load OpenSSL before the first frame, which the launcher itself does not.)
int launcherChild(int argc, char **argv, qint64 startedAt, const QString &manifestUrl) {
    VeltranaApp::prepareProcess();
    QGuiApplication app(argc, argv);
    VeltranaApp::prepareApplication(VeltranaApp::Fonts::InBackground);
    UpdateService::settings().manifestUrl = QUrl(manifestUrl);

    SingleInstance instance;
    if (instance.handOver({}))
        return 2;
    instance.listen();
    QQmlApplicationEngine engine;
    VeltranaApp::openMainWindow(engine);
    QQuickWindow *window = rootWindow(engine);
    if (!window)
        return 1;
    LinkInbox::forEngine(&engine)->offer({});
    reportFirstFrame(window, startedAt, "initialScreen");
    return QGuiApplication::exec();
}

// A window of plain Qt Quick: `qml` with the width and the height put in for %1 and %2.
int qmlWindowChild(int argc, char **argv, qint64 startedAt, const QString &qml, int width, int height) {
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(qml.arg(width).arg(height).toUtf8());
    QQuickWindow *window = rootWindow(engine);
    if (!window)
        return 1;
    reportFirstFrame(window, startedAt);
    return QGuiApplication::exec();
}

int bareChild(int argc, char **argv, qint64 startedAt, int width, int height) {
    return qmlWindowChild(argc, argv, startedAt,
                          QStringLiteral("import QtQuick\nWindow { width: %1; height: %2; visible: true }"),
                          width, height);
}

// The start-up screen's content in plain Qt Quick: the same logo at the same size, the two lines in Roboto
// at the sizes and weights of the screen, and a 40 px indicator that turns, on the window's background.
// The scene graph gets the launcher's settings from the environment (its small image atlas).
int screenChild(int argc, char **argv, qint64 startedAt, int width, int height) {
    VeltranaApp::prepareProcess();
    return qmlWindowChild(argc, argv, startedAt, QStringLiteral(R"(import QtQuick
Window {
    width: %1; height: %2; visible: true; color: "#0e1017"
    Rectangle { anchors.fill: parent; color: "#0e1017" }
    Column {
        anchors.centerIn: parent; width: 440; spacing: 16
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/assets/images/hawk.png"; sourceSize.width: 128; sourceSize.height: 128
            fillMode: Image.PreserveAspectFit
        }
        Text {
            width: parent.width; horizontalAlignment: Text.AlignHCenter; color: "#e4e1e9"
            text: "Veltrana"; font.family: "Roboto"; font.pixelSize: 28; font.weight: 800
        }
        Text {
            width: parent.width; horizontalAlignment: Text.AlignHCenter; color: "#c7c5d0"
            text: "Проверяем обновления…"; font.family: "Roboto"; font.pixelSize: 16; font.letterSpacing: 0.5
        }
        Item {
            width: parent.width; height: 48
            Rectangle {
                anchors.centerIn: parent; width: 40; height: 4; color: "#bcc2ff"
                RotationAnimation on rotation { from: 0; to: 360; duration: 1333; loops: Animation.Infinite }
            }
        }
    }
})"),
                          width, height);
}

struct Figures {
    double ms = std::numeric_limits<double>::infinity();
    double rss = 0;
    int width = 0;
    int height = 0;
    double coldMs = 0; // the first run's, with the cache still empty
    double coldRss = 0;
    QTemporaryDir cache; // kept over the runs of one kind
};

// Starts this program as a child with `arguments` after the start time, in folders of its own but for the
// cache of its kind.
bool runChild(const QString &program, const QStringList &arguments, Figures *best) {
    QTemporaryDir home;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("APPDATA"), home.filePath(QStringLiteral("appdata")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), best->cache.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 startedAt = monotonicNanoseconds();
    child.start(program, QStringList{QString::number(startedAt)} + arguments);
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return false;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    Figures figures;
    for (const QByteArray &field : fields) {
        const QList<QByteArray> pair = field.split('=');
        if (pair.value(0) == "first_frame_ms")
            figures.ms = pair.value(1).toDouble();
        else if (pair.value(0) == "rss_mb")
            figures.rss = pair.value(1).toDouble();
        else if (pair.value(0) == "width")
            figures.width = pair.value(1).toInt();
        else if (pair.value(0) == "height")
            figures.height = pair.value(1).toInt();
    }
    if (!(figures.ms < std::numeric_limits<double>::infinity()))
        return false;
    if (best->coldMs == 0) {
        best->coldMs = figures.ms;
        best->coldRss = figures.rss;
    }
    if (figures.ms < best->ms) {
        best->ms = figures.ms;
        best->width = figures.width;
        best->height = figures.height;
    }
    best->rss = best->rss > 0 ? std::min(best->rss, figures.rss) : figures.rss;
    return true;
}

int parent(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const int runs =
        arguments.size() >= 2 && arguments[0] == QLatin1String("--runs") ? arguments[1].toInt() : 5;
    // The update host offers an older release: the launcher finds nothing newer and goes on.
    QTemporaryDir updates;
    QFile manifest(updates.filePath(QStringLiteral("version.json")));
    if (!manifest.open(QIODevice::WriteOnly) ||
        manifest.write(R"({"version": "0.0.1", "url": "https://127.0.0.1/launcher-0.0.1.zip", )"
                       R"("sha256": "0000000000000000000000000000000000000000000000000000000000000000"})") <
            0)
        return 1;
    manifest.close();
    veltrana::test::DevServerProcess backend;
    if (!backend.start({QStringLiteral("--updates"), updates.path()})) {
        std::fprintf(stderr, "startup: %s\n", qPrintable(backend.errorString()));
        return 1;
    }
    const QString manifestUrl = backend.url("/launcher/version.json").toString();
    const QString program = QCoreApplication::applicationFilePath();

    Figures launcher;
    Figures bare;
    Figures screen;
    for (int run = 0; run < runs; ++run) {
        if (!runChild(program, {QStringLiteral("--launcher"), manifestUrl}, &launcher)) {
            std::fprintf(stderr, "startup: the launcher drew no frame\n");
            return 1;
        }
        const QStringList size{QString::number(launcher.width), QString::number(launcher.height)};
        if (!runChild(program, QStringList{QStringLiteral("--bare")} + size, &bare)) {
            std::fprintf(stderr, "startup: the bare window drew no frame\n");
            return 1;
        }
        if (!runChild(program, QStringList{QStringLiteral("--screen")} + size, &screen)) {
            std::fprintf(stderr, "startup: the plain start-up screen drew no frame\n");
            return 1;
        }
    }
    std::printf("startup: runs=%d window=%dx%d\n", runs, launcher.width, launcher.height);
    std::printf("startup: cold (first run, nothing cached): launcher_ms=%.1f bare_window_ms=%.1f "
                "plain_screen_ms=%.1f launcher_rss_mb=%.1f bare_window_rss_mb=%.1f plain_screen_rss_mb=%.1f "
                "ratio=%.2f rss_ratio=%.2f\n",
                launcher.coldMs, bare.coldMs, screen.coldMs, launcher.coldRss, bare.coldRss, screen.coldRss,
                launcher.coldMs / bare.coldMs, launcher.coldRss / bare.coldRss);
    std::printf("startup: plain_screen_first_frame_ms=%.1f plain_screen_rss_mb=%.1f\n", screen.ms,
                screen.rss);
    std::printf("startup: launcher_first_frame_ms=%.1f launcher_rss_mb=%.1f\n", launcher.ms, launcher.rss);
    std::printf("startup: bare_window_first_frame_ms=%.1f bare_window_rss_mb=%.1f\n", bare.ms, bare.rss);
    std::printf("startup: ratio=%.2f rss_ratio=%.2f screen_ratio=%.2f screen_rss_ratio=%.2f\n",
                launcher.ms / bare.ms, launcher.rss / bare.rss, launcher.ms / screen.ms,
                launcher.rss / screen.rss);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // A child: START_NS --launcher MANIFEST_URL, START_NS --bare WIDTH HEIGHT or START_NS --screen WIDTH
    // HEIGHT.
    if (argc >= 4) {
        const qint64 startedAt = QByteArray(argv[1]).toLongLong();
        if (qstrcmp(argv[2], "--launcher") == 0)
            return launcherChild(1, argv, startedAt, QString::fromUtf8(argv[3]));
        if (qstrcmp(argv[2], "--bare") == 0 && argc >= 5)
            return bareChild(1, argv, startedAt, QByteArray(argv[3]).toInt(), QByteArray(argv[4]).toInt());
        if (qstrcmp(argv[2], "--screen") == 0 && argc >= 5)
            return screenChild(1, argv, startedAt, QByteArray(argv[3]).toInt(), QByteArray(argv[4]).toInt());
    }
    return parent(argc, argv);
}
