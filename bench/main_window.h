#pragma once

#include "devserver_process.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <utility>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;
class ServerListScreenState;

namespace veltrana::bench {

// The launcher's main window against a development backend of its own, as a user has it: signed in,
// install folder set, the window open at the master list.
class Launcher {
public:
    Launcher();
    ~Launcher();
    Launcher(const Launcher &) = delete;
    Launcher &operator=(const Launcher &) = delete;

    // Starts the backend with `backendArguments` and signs a user in; false with a reason in `error`.
    bool startBackend(const QStringList &backendArguments, QString *error);
    // Opens the window at "/servers"; waits until the first list has arrived.
    bool openWindow(int width, int height, QString *error);

    QQuickWindow *window() const { return m_window.get(); }
    ServerListScreenState *screen() const;
    // An item of the window by its objectName.
    QQuickItem *item(const QString &name) const;
    test::DevServerProcess &backend() { return m_backend; }

private:
    QTemporaryDir m_appData;
    QTemporaryDir m_preferences;
    test::DevServerProcess m_backend;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

// A master list of `count` servers as the backend serves it (JSON): names, states, players and addresses
// of every kind the cards show.
QByteArray masterList(int count);

// Frame-to-frame times in milliseconds while `list` scrolls by a fixed step each frame, for `seconds`,
// with `tick` (when given) called every `tickEveryMs` meanwhile.
QList<double> scrollFrames(QQuickWindow *window, QQuickItem *list, int seconds,
                           const std::function<void()> &tick, int tickEveryMs);
// The same until `done` holds (looked at every frame) or `limitMs` has passed.
QList<double> scrollFramesUntil(QQuickWindow *window, QQuickItem *list, const std::function<bool()> &done,
                                int limitMs);
// The value below which `share` (0 to 1) of `values` lie; 0 for none.
double percentile(QList<double> values, double share);

// Resident memory of this process, in megabytes.
double residentMegabytes();
// CPU time used by this process so far (user and system), in milliseconds.
double cpuMilliseconds();
// CPU time used so far by each of this process's threads that is running now, in milliseconds, by thread
// id with the thread's name without a trailing number ("llvmpipe" for every llvmpipe thread), and by the
// whole process, threads that have ended included.
struct ThreadCpu {
    QMap<int, std::pair<QString, double>> threads;
    double processMs = 0;
};
ThreadCpu threadCpu();
// The CPU time each thread name took from `from` to `to`, the threads of one name summed; what threads
// that ended meanwhile took (the network threads of one exchange each, say) as "threads that ended".
QMap<QString, double> cpuBetween(const ThreadCpu &from, const ThreadCpu &to);

// The launcher's application object, prepared as the launcher prepares it.
int run(int argc, char **argv, int (*benchmark)(const QStringList &arguments));

} // namespace veltrana::bench
