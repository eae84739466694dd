// serverlist: the main window with a master list of 10,000 servers. How long one refresh takes to reach
// the list (against handing the same rows over as a reset), how long frames take while the list scrolls
// and refreshes arrive (against scrolling alone), both with the whole list and with a search and a sort
// by players in force, what the servers add to the resident size, and whether memory stays flat over
// many refreshes.

#include "main_window.h"

#include "screens/server_list_screen.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace veltrana::bench {

namespace {

struct Options {
    int servers = 10000;
    int refreshes = 1000;
    int scrollSeconds = 10;
    int refreshEveryMs = 250;
};

Options parse(const QStringList &arguments) {
    Options options;
    for (qsizetype i = 0; i + 1 < arguments.size(); i += 2) {
        const int value = arguments[i + 1].toInt();
        if (arguments[i] == QLatin1String("--servers"))
            options.servers = value;
        else if (arguments[i] == QLatin1String("--refreshes"))
            options.refreshes = value;
        else if (arguments[i] == QLatin1String("--scroll-seconds"))
            options.scrollSeconds = value;
    }
    return options;
}

QList<ServerEntry> entriesOf(const QByteArray &body) {
    QList<ServerEntry> entries;
    for (const QJsonValue &value : QJsonDocument::fromJson(body).array())
        entries.append(ServerEntry(value.toObject()));
    return entries;
}

double median(QList<double> values) {
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int serverList(const QStringList &arguments) {
    const Options options = parse(arguments);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("servers.json"));
    const auto serve = [&file](const QByteArray &list, const QDateTime &modified) {
        QFile out(file);
        return out.open(QIODevice::WriteOnly) && out.write(list) == list.size() &&
               out.setFileTime(modified, QFileDevice::FileModificationTime);
    };
    // The window opens on an empty master list first: what the servers themselves hold is the resident
    // size once they are shown minus the size before.
    const QDateTime opened = QDateTime::currentDateTime().addSecs(-60);
    if (!serve("[]", opened))
        return 1;

    ServerListScreenState::settings().pollInterval = std::chrono::hours(1); // the bench drives the refreshes
    Launcher launcher;
    QString error;
    if (!launcher.startBackend({QStringLiteral("--servers"), file}, &error) ||
        !launcher.openWindow(1180, 760, &error)) {
        std::fprintf(stderr, "serverlist: %s\n", qPrintable(error));
        return 1;
    }
    ServerListScreenState *screen = launcher.screen();
    ServerListModel *model = screen->servers();
    const auto show = [&](const QByteArray &list, int count, int seconds) {
        QSignalSpy shown(screen, &ServerListScreenState::listChanged);
        if (!serve(list, opened.addSecs(seconds)))
            return false;
        screen->fetchServers(true);
        if (!shown.wait(30000) || model->count() != count)
            return false;
        QTest::qWait(500); // the cards drawn
        return true;
    };
    // The resident size as the process holds it, and once the C library has handed back the free pages
    // of its heaps: what a refresh parsed and let go of stays resident in the heap until then.
    struct Resident {
        double held = 0;
        double live = 0;
    };
    const auto resident = [] {
        Resident size;
        size.held = residentMegabytes();
#ifdef __GLIBC__
        malloc_trim(0);
#endif
        size.live = residentMegabytes();
        return size;
    };
    // A window's worth of servers: the cards drawn, which any list that fills the window has.
    const int screenful = 100;
    // The benchmark's own replies are made first, and what making them left in the heap is handed back:
    // the sizes below are the launcher's alone, and the empty list's is what the process holds at least.
    const QByteArray screenfulList = masterList(screenful);
    const QByteArray fullList = masterList(options.servers);
    QTest::qWait(500);
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    const Resident empty = resident();
    if (!show(screenfulList, screenful, 20))
        return 1;
    const Resident screenfulSize = resident();
    const bool listed = show(fullList, options.servers, 40);
    QQuickItem *list = launcher.item(QStringLiteral("serverList"));
    if (!listed || !list) {
        std::fprintf(stderr, "serverlist: the list holds %d servers\n", model->count());
        return 1;
    }
    const Resident full = resident();
    const double listMb = full.held - empty.held;
    const double liveListMb = full.live - empty.live;
    const double liveServersMb = full.live - screenfulSize.live;
    std::printf("serverlist: rss_mb: empty list %.1f, %d servers %.1f, %d servers %.1f; with the heaps' free "
                "pages handed back: %.1f, %.1f, %.1f\n",
                empty.held, screenful, screenfulSize.held, options.servers, full.held, empty.live,
                screenfulSize.live, full.live);
    std::printf("serverlist: servers=%d list_mb=%.1f live_list_mb=%.1f live_beyond_screenful_mb=%.1f "
                "live_per_server_kb=%.2f\n",
                options.servers, listMb, liveListMb, liveServersMb,
                liveServersMb * 1024 / (options.servers - screenful));
    std::fflush(stdout);

    // One refresh reaching the list: the next replies of the backend (players move between them) applied
    // as row changes, against the same rows handed over as a reset (all rows out, all rows in). Each is
    // timed twice: the model's change alone, and up to the list's layout for it (the cards it makes or
    // updates), which a reset leaves for the next frame and a change of rows partly does at once.
    QList<double> apply;
    QList<double> reset;
    QList<double> applyLaidOut;
    QList<double> resetLaidOut;
    const auto timed = [list](QList<double> &alone, QList<double> &laidOut,
                              const std::function<void()> &change) {
        QElapsedTimer clock;
        clock.start();
        change();
        alone.append(double(clock.nsecsElapsed()) / 1e6);
        list->ensurePolished();
        laidOut.append(double(clock.nsecsElapsed()) / 1e6);
        QTest::qWait(20);
    };
    for (int i = 0; i < 20; ++i) {
        const QList<ServerEntry> next = entriesOf(launcher.backend().send("GET", "/api/servers").body);
        timed(apply, applyLaidOut, [&] { model->apply(next); });
        if (i % 4 == 3)
            timed(reset, resetLaidOut, [&] {
                model->apply({});
                model->apply(next);
            });
    }
    // The same refresh applied to a model that no view shows: what the list's delegates add.
    {
        ServerListModel alone;
        alone.apply(entriesOf(launcher.backend().send("GET", "/api/servers").body));
        QList<double> t;
        for (int i = 0; i < 10; ++i) {
            const QList<ServerEntry> next = entriesOf(launcher.backend().send("GET", "/api/servers").body);
            QElapsedTimer c;
            c.start();
            alone.apply(next);
            t.append(double(c.nsecsElapsed()) / 1e6);
        }
        std::printf("serverlist: apply_without_view_ms=%.2f\n", median(t));
    }
    const double applyMs = median(apply);
    const double resetMs = median(reset);
    const double applyLaidOutMs = median(applyLaidOut);
    const double resetLaidOutMs = median(resetLaidOut);
    std::printf("serverlist: servers=%d apply_ms=%.2f apply_max_ms=%.2f reset_ms=%.2f apply_vs_reset=%.3f\n",
                options.servers, applyMs, *std::max_element(apply.begin(), apply.end()), resetMs,
                resetMs > 0 ? applyMs / resetMs : 0.0);
    std::printf("serverlist: with the list's layout: apply_ms=%.2f reset_ms=%.2f apply_vs_reset=%.3f\n",
                applyLaidOutMs, resetLaidOutMs, resetLaidOutMs > 0 ? applyLaidOutMs / resetLaidOutMs : 0.0);
    std::fflush(stdout);

    // The same with a search and a sort by players in force: each refresh filtered and ordered before it
    // reaches the list (players move between replies, so rows move too), against a reset of those rows.
    QList<double> searchApply;
    QList<double> searchReset;
    QList<double> searchApplyLaidOut;
    QList<double> searchResetLaidOut;
    ServerQuery query;
    query.search = QStringLiteral("сервер 1");
    query.sort = ServerSort::Players;
    for (int i = 0; i < 20; ++i) {
        const QList<ServerEntry> next = entriesOf(launcher.backend().send("GET", "/api/servers").body);
        timed(searchApply, searchApplyLaidOut,
              [&] { model->apply(shownServers(next, query, model->favourites())); });
        if (i % 4 == 3)
            timed(searchReset, searchResetLaidOut, [&] {
                model->apply({});
                model->apply(shownServers(next, query, model->favourites()));
            });
    }
    // The same applied to a model that no view shows: what the rows cost apart from the cards.
    {
        ServerListModel alone;
        QList<double> t;
        for (int i = 0; i < 10; ++i) {
            const QList<ServerEntry> next = entriesOf(launcher.backend().send("GET", "/api/servers").body);
            QElapsedTimer c;
            c.start();
            alone.apply(shownServers(next, query, {}));
            t.append(double(c.nsecsElapsed()) / 1e6);
        }
        std::printf("serverlist: with search and sort: apply_without_view_ms=%.2f\n", median(t));
    }
    const double searchApplyMs = median(searchApply);
    const double searchResetMs = median(searchReset);
    const double searchApplyLaidOutMs = median(searchApplyLaidOut);
    const double searchResetLaidOutMs = median(searchResetLaidOut);
    std::printf(
        "serverlist: with search and sort: shown=%d apply_ms=%.2f reset_ms=%.2f apply_vs_reset=%.3f\n",
        model->count(), searchApplyMs, searchResetMs,
        searchResetMs > 0 ? searchApplyMs / searchResetMs : 0.0);
    std::printf("serverlist: with search and sort and the list's layout: apply_ms=%.2f reset_ms=%.2f "
                "apply_vs_reset=%.3f\n",
                searchApplyLaidOutMs, searchResetLaidOutMs,
                searchResetLaidOutMs > 0 ? searchApplyLaidOutMs / searchResetLaidOutMs : 0.0);
    std::fflush(stdout);

    // Frames while the list scrolls: alone, then with a whole refresh (request, parsing, applying) every
    // quarter of a second.
    const QList<double> alone = scrollFrames(launcher.window(), list, options.scrollSeconds / 2, {}, 0);
    const QList<double> busy = scrollFrames(
        launcher.window(), list, options.scrollSeconds, [screen] { screen->fetchServers(true); },
        options.refreshEveryMs);
    const double maxAlone = alone.isEmpty() ? 0 : *std::max_element(alone.begin(), alone.end());
    const double maxBusy = busy.isEmpty() ? 0 : *std::max_element(busy.begin(), busy.end());
    std::printf("serverlist: frames=%lld scroll_max_frame_ms=%.2f max_frame_ms=%.2f p99_frame_ms=%.2f "
                "median_frame_ms=%.2f max_vs_scroll_alone=%.2f\n",
                static_cast<long long>(busy.size()), maxAlone, maxBusy, percentile(busy, 0.99), median(busy),
                maxAlone > 0 ? maxBusy / maxAlone : 0.0);
    std::fflush(stdout);

    // And with the search and the sort of the main window in force while it refreshes.
    model->apply({});
    screen->setSearchText(query.search);
    screen->setSortOrder(ServerListScreenState::ByPlayers);
    screen->fetchServers(true);
    QTest::qWait(500);
    const QList<double> searchAlone = scrollFrames(launcher.window(), list, options.scrollSeconds / 2, {}, 0);
    const QList<double> searchBusy = scrollFrames(
        launcher.window(), list, options.scrollSeconds, [screen] { screen->fetchServers(true); },
        options.refreshEveryMs);
    const double maxSearchAlone =
        searchAlone.isEmpty() ? 0 : *std::max_element(searchAlone.begin(), searchAlone.end());
    const double maxSearchBusy =
        searchBusy.isEmpty() ? 0 : *std::max_element(searchBusy.begin(), searchBusy.end());
    std::printf("serverlist: with search and sort: shown=%d scroll_max_frame_ms=%.2f max_frame_ms=%.2f "
                "max_vs_scroll_alone=%.2f\n",
                model->count(), maxSearchAlone, maxSearchBusy,
                maxSearchAlone > 0 ? maxSearchBusy / maxSearchAlone : 0.0);
    std::fflush(stdout);
    screen->clearSearch();
    screen->setSortOrder(ServerListScreenState::MasterOrder);

    // Memory over many refreshes, each the whole way from the request to the list.
    QTest::qWait(200);
    const double rssStart = residentMegabytes();
    QSignalSpy done(screen, &ServerListScreenState::listChanged);
    for (int i = 0; i < options.refreshes; ++i) {
        screen->fetchServers(true);
        if (!done.wait(30000) || !screen->errorText().isEmpty()) {
            std::fprintf(stderr, "serverlist: refresh %d failed: %s\n", i, qPrintable(screen->errorText()));
            return 1;
        }
    }
    QTest::qWait(200);
    const double rssEnd = residentMegabytes();
    std::printf("serverlist: refreshes=%d rss_start_mb=%.1f rss_end_mb=%.1f\n", options.refreshes, rssStart,
                rssEnd);
    std::printf("serverlist: max_frame_ms=%.2f apply_ms=%.2f apply_vs_reset=%.3f search_sort_apply_ms=%.2f "
                "search_sort_apply_vs_reset=%.3f search_sort_max_vs_scroll_alone=%.2f rss_growth_mb=%.1f "
                "list_mb=%.1f live_list_mb=%.1f laid_out_apply_vs_reset=%.3f "
                "laid_out_search_sort_apply_vs_reset=%.3f\n",
                maxBusy, applyMs, resetMs > 0 ? applyMs / resetMs : 0.0, searchApplyMs,
                searchResetMs > 0 ? searchApplyMs / searchResetMs : 0.0,
                maxSearchAlone > 0 ? maxSearchBusy / maxSearchAlone : 0.0, rssEnd - rssStart, listMb,
                liveListMb, resetLaidOutMs > 0 ? applyLaidOutMs / resetLaidOutMs : 0.0,
                searchResetLaidOutMs > 0 ? searchApplyLaidOutMs / searchResetLaidOutMs : 0.0);
    return 0;
}

} // namespace veltrana::bench

int main(int argc, char **argv) {
    return veltrana::bench::run(argc, argv, &veltrana::bench::serverList);
}
