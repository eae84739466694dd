// The main window as the benchmarks drive it.

#include "main_window.h"

#include "account/auth_service.h"
#include "account/session_manager.h"
#include "app/veltrana_app.h"
#include "game/install_folder.h"
#include "net/https_client.h"
#include "servers/master_list.h"
#include "servers/server_list_screen.h"
#include "test_support.h"
#include "utils/iso8601.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace veltrana::bench {

// Runs the launcher's real QML window inside the benchmark's own process and measures its frames,
// memory and processor time. The constructor points settings and application data at temporary
// folders, so a Launcher has to exist before anything reads them. startBackend() then sets the
// service origins and saves a signed-in session, and openWindow() loads the page that uses both,
// so they are called in that order. Both scrolling measures hand framesWhile() a function that
// waits while events run. The processor figures are running totals, so callers take one before and
// one after and subtract, as cpuBetween() does.
Launcher::Launcher() {
    qputenv("APPDATA", m_appData.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_preferences.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_preferences.path());
}

// The window's items were created by the engine, so the window goes first. Both go while the
// backend and the temporary folders still exist.
Launcher::~Launcher() {
    m_window.reset();
    m_engine.reset();
}

bool Launcher::startBackend(const QStringList &backendArguments, QString *error) {
    if (!m_backend.start(backendArguments)) {
        *error = m_backend.errorString();
        return false;
    }
    // The origins and the trusted certificate are set before the window exists, so that its first
    // request already goes to this backend.
    AuthService::settings().origin = m_backend.origin();
    MasterListService::settings().origin = m_backend.origin();
    https::trust().certificates = {test::DevServerProcess::caCertificate()};
    https::trust().origins = {m_backend.origin()};

    // The raw string stops inside the veltrana_id value; a fresh UUID without braces and the
    // closing quote and brace complete the object.
    const QByteArray body = R"({"name":"bench","email":"bench@example.org","password":"bench-password",)"
                            R"("password_confirmation":"bench-password","veltrana_id":")" +
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8() + "\"}";
    const test::HttpAnswer answer =
        m_backend.send("POST", "/api/auth/register", body, {{"Content-Type", "application/json"}});
    const QJsonObject account = answer.json().object();
    const auto expires = iso8601::parse(account.value(QLatin1String("expires")).toString());
    // A 201 whose expiry cannot be read is refused as well, because the session is saved with that
    // date.
    if (answer.status != 201 || !expires) {
        *error = QStringLiteral("registration refused: %1 %2").arg(answer.status).arg(answer.error);
        return false;
    }
    const auto saved = SessionManager::saveSession(account.value(QLatin1String("token")).toString(),
                                                   account.value(QLatin1String("username")).toString(), *expires);
    if (!saved) {
        *error = saved.error().description;
        return false;
    }
    // A default QSettings writes below m_preferences, where the constructor pointed it.
    QSettings().setValue(InstallFolder::kInstallDirectoryKey, m_appData.path());
    return true;
}

bool Launcher::openWindow(int width, int height, QString *error) {
    m_engine = std::make_unique<QQmlEngine>();
    test::prepareEngine(*m_engine);
    QQmlComponent component(m_engine.get());
    component.setData(QByteArrayLiteral("import QtQuick\nimport Veltrana\n"
                                        "Window { visible: true\n"
                                        "  AppFrame { anchors.fill: parent; initialRoute: \"/servers\" } }"),
                      QUrl(QStringLiteral("qrc:/bench.qml")));
    // Null when the QML does not compile or its root is not a window.
    m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
    if (!m_window) {
        *error = component.errorString();
        return false;
    }
    m_window->resize(width, height);
    if (!QTest::qWaitForWindowExposed(m_window.get())) {
        *error = QStringLiteral("the window was not shown");
        return false;
    }
    ServerListScreenState *state = screen();
    // The error text is looked at only once fetching has ended; up to 60 s are allowed for that.
    if (!state || !QTest::qWaitFor([state] { return !state->isFetching(); }, 60000) ||
        !state->errorText().isEmpty()) {
        *error = state ? state->errorText() : QStringLiteral("no main window");
        return false;
    }
    return true;
}

// Searches breadth first through the visual children, so of several items with one name the
// nearest to the root is returned. Null without a window or a match.
QQuickItem *Launcher::item(const QString &name) const {
    if (!m_window)
        return nullptr;
    QList<QQuickItem *> pending{m_window->contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (item->objectName() == name)
            return item;
        pending.append(item->childItems());
    }
    return nullptr;
}

ServerListScreenState *Launcher::screen() const {
    QQuickItem *page = item(QStringLiteral("serverListScreen"));
    // The state object is not a visual item, so item() cannot find it; it is looked up among the
    // page's QObject children instead.
    return page ? page->findChild<ServerListScreenState *>() : nullptr;
}

QByteArray masterList(int count) {
    static const char *const states[] = {"online",      "online",   "online", "online",
                                         "maintenance", "disabled", "offline"};
    auto *random = QRandomGenerator::global();
    QJsonArray servers;
    for (int i = 0; i < count; ++i) {
        // bounded() leaves out its upper limit, so capacities run from 16 to 215, and the + 1 for
        // the players lets a server be full.
        const int capacity = 16 + int(random->bounded(200));
        servers.append(
            QJsonObject{{"state", states[i % 7]},
                        {"name", QStringLiteral("Сервер %1").arg(i + 1)},
                        {"players", int(random->bounded(capacity + 1))},
                        {"max_players", capacity},
                        {"version", "1.0." + QString::number(i % 5)},
                        {"ip", "10.0." + QString::number(i / 250) + "." + QString::number(i % 250)},
                        {"game_port", 7000 + i % 1000}});
    }
    return QJsonDocument(servers).toJson(QJsonDocument::Compact);
}

namespace {

// Scrolls `list` by a fixed step at every frame and records the frame-to-frame times until `wait` returns.
QList<double> framesWhile(QQuickWindow *window, QQuickItem *list, const std::function<void()> &wait) {
    QList<double> frames;
    QElapsedTimer clock;
    clock.start();
    // No frame seen yet: the first one only sets the starting time, so n frames give n - 1 times.
    qint64 last = -1;
    // The content starts at the view's origin, which is not 0 once rows were taken out and put in again
    // above what it shows: from 0 on, the list would scroll through empty space.
    const qreal top = list->property("originY").toReal();
    // The furthest contentY that still fills the view. With an origin of 0, a content height of
    // 1000 and a view of 760 it is 240: the list steps to 234, and the next step, 243, goes back
    // to the top. A list shorter than the view stays at the top.
    const qreal end = top + std::max<qreal>(0, list->property("contentHeight").toReal() - list->height());
    QMetaObject::Connection scroll =
        QObject::connect(window, &QQuickWindow::afterAnimating, list, [&, window, list] {
            // Read before the list is moved, so the cost of moving it counts towards the time that
            // ends at the next frame.
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0)
                frames.append(double(now - last) / 1e6);
            last = now;
            qreal y = list->property("contentY").toReal() + 9;
            if (y > end || y < top)
                y = top;
            list->setProperty("contentY", y);
            // Asks for the next frame; without it the chain of frames could stop.
            window->update();
        });
    window->update();
    wait();
    // The handler refers to this function's locals, so it must be gone before they are.
    QObject::disconnect(scroll);
    return frames;
}

} // namespace

QList<double> scrollFrames(QQuickWindow *window, QQuickItem *list, int seconds,
                           const std::function<void()> &tick, int tickEveryMs) {
    QTimer ticks;
    // An empty `tick` leaves the timer stopped. Otherwise it runs on the window's thread during
    // the wait, so the time it takes shows in the frames.
    if (tick) {
        QObject::connect(&ticks, &QTimer::timeout, tick);
        ticks.start(tickEveryMs);
    }
    return framesWhile(window, list, [seconds] { QTest::qWait(seconds * 1000); });
}

QList<double> scrollFramesUntil(QQuickWindow *window, QQuickItem *list, const std::function<bool()> &done,
                                int limitMs) {
    // An event loop of its own, as the launcher runs: nothing sleeps between events.
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    // `done` is asked every 20 ms rather than at each frame, so the end may be noticed a little
    // late.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    return framesWhile(window, list, [&] {
        // Already done: no event loop runs, so the result is empty.
        if (done())
            return;
        // Reaching the limit ends the loop just as `done` does, and the result does not tell which
        // it was; the caller has to check.
        limit.start(limitMs);
        poll.start(20);
        loop.exec();
    });
}

double percentile(QList<double> values, double share) {
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // With a share of 0.5, five values give index 2, the middle one, and four give index 2 too,
    // the upper of the middle two. A share of 1 would point past the end and is held at the last
    // value.
    return values[std::min<qsizetype>(values.size() - 1, qsizetype(double(values.size()) * share))];
}

double residentMegabytes() {
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    // The second field counts resident pages: 25,600 pages of 4096 bytes are 100 MB. A missing
    // field counts as 0.
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double cpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &time) {
        return double(time.tv_sec) * 1000.0 + double(time.tv_usec) / 1000.0;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

ThreadCpu threadCpu() {
    ThreadCpu now;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        QString name = QString::fromUtf8(comm.readAll()).trimmed();
        // "llvmpipe-3" becomes "llvmpipe", so that cpuBetween() can sum a pool's threads under one
        // name.
        while (!name.isEmpty() && (name.back().isDigit() || name.back() == u'-' || name.back() == u':'))
            name.chop(1);
        // The first field: the time the thread has run on a processor, in nanoseconds.
        now.threads[task.toInt()] = {name, schedstat.readAll().split(' ').value(0).toDouble() / 1e6};
    }
    timespec all{};
    // The process clock also holds the time of threads that have ended, which the folder no longer
    // lists.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &all);
    now.processMs = double(all.tv_sec) * 1000.0 + double(all.tv_nsec) / 1e6;
    return now;
}

QMap<QString, double> cpuBetween(const ThreadCpu &from, const ThreadCpu &to) {
    QMap<QString, double> byName;
    double running = 0;
    for (auto it = to.threads.begin(); it != to.threads.end(); ++it) {
        // A thread that began meanwhile has run all of its time since `from`.
        const auto before = from.threads.constFind(it.key());
        // A thread that stood at 30 ms and now stands at 50 adds 20 to its name.
        const double ms = it->second - (before != from.threads.constEnd() ? before->second : 0.0);
        byName[it->first] += ms;
        // If the process took 80 ms and the threads still listed 70, the other 10 go to those that
        // ended. The clocks are read at slightly different moments, so this rest can fall a little
        // below zero.
        running += ms;
    }
    // The rest of what the process ran: threads that ended meanwhile, each from `from` or its start.
    byName[QStringLiteral("threads that ended")] += to.processMs - from.processMs - running;
    return byName;
}

int run(int argc, char **argv, int (*benchmark)(const QStringList &arguments)) {
    // The application object outlives the benchmark and every window it opens; the program's name
    // is dropped from the arguments, and the benchmark's result becomes the exit code.
    QGuiApplication app(argc, argv);
    VeltranaApp::prepareApplication();
    return benchmark(app.arguments().mid(1));
}

} // namespace veltrana::bench
