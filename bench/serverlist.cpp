// serverlist: the main window with a master list of 10,000 servers.
// - How long one refresh takes to reach the list: its reply read and picked as a refresh does it, against
//   the list before, applied; against handing the same rows over as a reset.
// - How long frames take while the list scrolls and refreshes arrive, against scrolling alone, with the
//   whole list and with a search and a sort by players in force. Both lists again:
//   - with the development backend in the idle scheduling class, its share of the cores left out;
//   - with the backend on processors of its own, where the machine has more than the benchmark's;
//   - with the backend and the window's drawing (the render thread and the software rasteriser's threads)
//     on processors of their own, as where a graphics card draws, and so the same changes drawn alone;
//   - with the same changes read beforehand and only applied, so that what is left is drawing them;
//   - from a backend that serves the list without moving its players, so that refreshes change nothing;
//   - and, for the measure's own spread, without any refresh.
//   Each measure also prints the CPU time a second of each of the launcher's threads.
// - What the servers add to the resident size, and whether memory stays flat over many refreshes.
//
//   bench_serverlist [--servers N] [--refreshes N] [--scroll-seconds N] [--rounds N]
//                    [--only sorted-drawn|sorted-drawing-elsewhere]
// `--only` takes, after the timed applies, only the sorted list's frames with the same changes drawn alone,
// or with the drawing and the backend on processors of their own: a quick comparison between two builds
// run in turns of what the cards cost to draw another server, or of what a refresh costs the window's
// thread.
//
// Frames are measured in rounds of N seconds scrolling alone, then N seconds scrolling with refreshes
// every quarter of a second; each list's max_vs_scroll_alone is the median round's ratio of the longest
// frames.

#include "main_window.h"
#include "thread_cpu.h"
#include "thread_scheduling.h"

#include "net/https_client.h"
#include "servers/master_list.h"
#include "servers/server_list_screen.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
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
    int scrollSeconds = 3; // of each round alone and of each with refreshes
    int rounds = 5;
    int refreshEveryMs = 250;
    QString only; // "sorted-drawn" or "sorted-drawing-elsewhere": that measure alone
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
        else if (arguments[i] == QLatin1String("--rounds"))
            options.rounds = std::max(1, value);
        else if (arguments[i] == QLatin1String("--only"))
            options.only = arguments[i + 1];
    }
    return options;
}

// The servers of a reply as a refresh reads them: against the list of the refresh before, `last`, which
// then becomes this one.
QList<ServerEntry> entriesOf(const QByteArray &body, QList<ServerEntry> &last) {
    https::Response reply;
    reply.status = 200;
    reply.contentType = "application/json";
    reply.body = body;
    const MasterListService::Result servers = MasterListService::read(reply, MasterListService::kTimeout, last);
    last = servers.value_or(QList<ServerEntry>());
    return last;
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
    QList<ServerEntry> last = model->entries();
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
        const QList<ServerEntry> next = entriesOf(launcher.backend().send("GET", "/api/servers").body, last);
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
        alone.apply(entriesOf(launcher.backend().send("GET", "/api/servers").body, last));
        QList<double> t;
        for (int i = 0; i < 10; ++i) {
            const QList<ServerEntry> next = entriesOf(launcher.backend().send("GET", "/api/servers").body, last);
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
    // A refresh picks the servers shown on its worker, with the reading; the window's thread applies them.
    QList<double> searchApply;
    QList<double> searchReset;
    QList<double> searchApplyLaidOut;
    QList<double> searchResetLaidOut;
    QList<double> picking;
    ServerQuery query;
    query.search = QStringLiteral("сервер 1");
    query.sort = ServerSort::Players;
    const auto pick = [&](const QList<ServerEntry> &servers) {
        QElapsedTimer clock;
        clock.start();
        QList<ServerEntry> shown = shownServers(servers, query, model->favourites());
        picking.append(double(clock.nsecsElapsed()) / 1e6);
        return shown;
    };
    for (int i = 0; i < 20; ++i) {
        const QList<ServerEntry> next =
            pick(entriesOf(launcher.backend().send("GET", "/api/servers").body, last));
        timed(searchApply, searchApplyLaidOut, [&] { model->apply(next); });
        if (i % 4 == 3)
            timed(searchReset, searchResetLaidOut, [&] {
                model->apply({});
                model->apply(next);
            });
    }
    std::printf("serverlist: with search and sort: picking_on_the_worker_ms=%.2f\n", median(picking));
    // The same applied to a model that no view shows: what the rows cost apart from the cards.
    {
        ServerListModel alone;
        QList<double> t;
        for (int i = 0; i < 10; ++i) {
            const QList<ServerEntry> next =
                pick(entriesOf(launcher.backend().send("GET", "/api/servers").body, last));
            QElapsedTimer c;
            c.start();
            alone.apply(next);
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
    // quarter of a second, the two in turns. Each round compares the longest frame with refreshes against
    // the longest without in the seconds just before, so that what the shared machine does meanwhile
    // touches both alike; the figure is the median round's.
    struct Frames {
        double maxAlone = 0;
        double maxBusy = 0;
        double ratio = 0;
    };
    // `instead`: what is done every quarter of a second in place of a refresh.
    const auto frames = [&](const char *what, bool refreshing = true,
                            const std::function<void()> &instead = {}) {
        QList<double> ratios;
        QList<double> alone;
        QList<double> busy;
        // The CPU time of each thread of the launcher, scrolling alone and with refreshes.
        QMap<QString, double> aloneCpu;
        QMap<QString, double> busyCpu;
        for (int round = 0; round < options.rounds; ++round) {
            const ThreadCpu start = threadCpu();
            const QList<double> quiet = scrollFrames(launcher.window(), list, options.scrollSeconds, {}, 0);
            const ThreadCpu between = threadCpu();
            addCpu(aloneCpu, start, between);
            const QList<double> refreshed =
                refreshing ? scrollFrames(launcher.window(), list, options.scrollSeconds,
                                          instead ? instead : [screen] { screen->fetchServers(true); },
                                          options.refreshEveryMs)
                           : scrollFrames(launcher.window(), list, options.scrollSeconds, {}, 0);
            addCpu(busyCpu, between, threadCpu());
            if (quiet.isEmpty() || refreshed.isEmpty())
                continue;
            ratios.append(*std::max_element(refreshed.begin(), refreshed.end()) /
                          *std::max_element(quiet.begin(), quiet.end()));
            alone.append(quiet);
            busy.append(refreshed);
        }
        Frames measured;
        measured.maxAlone = alone.isEmpty() ? 0 : *std::max_element(alone.begin(), alone.end());
        measured.maxBusy = busy.isEmpty() ? 0 : *std::max_element(busy.begin(), busy.end());
        measured.ratio = median(ratios);
        QStringList each;
        for (const double ratio : std::as_const(ratios))
            each.append(QString::number(ratio, 'f', 2));
        std::printf("serverlist: %s: shown=%d frames=%lld scroll_max_frame_ms=%.2f max_frame_ms=%.2f "
                    "scroll_p99_frame_ms=%.2f p99_frame_ms=%.2f median_frame_ms=%.2f rounds=%s "
                    "max_vs_scroll_alone=%.2f\n",
                    what, model->count(), static_cast<long long>(busy.size()), measured.maxAlone,
                    measured.maxBusy, percentile(alone, 0.99), percentile(busy, 0.99), median(busy),
                    qPrintable(each.join(u'/')), measured.ratio);
        // CPU milliseconds a second of each thread that took at least 1 ms a second either way.
        const double seconds = double(options.rounds * options.scrollSeconds);
        std::printf("serverlist: %s: cpu_ms_a_second alone→with refreshes: %s\n", what,
                    qPrintable(cpuMsASecond(aloneCpu, busyCpu, seconds)));
        std::fflush(stdout);
        return measured;
    };
    const auto searchAndSort = [&](bool inForce) {
        if (inForce) {
            model->apply({});
            screen->setSearchText(query.search);
            screen->setSortOrder(ServerListScreenState::ByPlayers);
        } else {
            screen->clearSearch();
            screen->setSortOrder(ServerListScreenState::MasterOrder);
        }
        // The list the query shows, from a refresh that has ended, and its cards drawn.
        screen->fetchServers(true);
        if (!QTest::qWaitFor([screen] { return !screen->isFetching(); }, 30000))
            std::fprintf(stderr, "serverlist: a refresh did not end within 30 s\n");
        QTest::qWait(500);
    };
    // A measure of the same kind of change drawn and nothing else: the backend's next replies read and
    // picked beforehand, then applied to the list one after another every quarter of a second, with
    // no request, reading or picking meanwhile. What the list's drawing of new content costs by itself.
    const auto drawnAlone = [&](const char *what, bool withSearch) {
        QList<ServerEntry> before = model->entries(); // every server, in the master list's order
        if (withSearch)
            searchAndSort(true);
        QList<QList<ServerEntry>> lists;
        for (int i = 0; i < 24; ++i) {
            before = entriesOf(launcher.backend().send("GET", "/api/servers").body, before);
            lists.append(withSearch ? shownServers(before, query, model->favourites()) : before);
        }
        qsizetype next = 0;
        const Frames measured =
            frames(what, true, [&] { model->apply(lists.at(next++ % lists.size())); });
        searchAndSort(false);
        return measured;
    };
    // The timed applies above left the searched rows in the list: the whole list first, as a refresh
    // shows it.
    searchAndSort(false);
    if (options.only == QLatin1String("sorted-drawing-elsewhere")) {
        if (!moveElsewhere(launcher.backend().processId(), true) || !moveRendererElsewhere(true)) {
            std::fprintf(stderr, "serverlist: the drawing has no other processors to run on\n");
            return 1;
        }
        searchAndSort(true);
        const Frames measured = frames("with search and sort, the drawing and the backend on other processors");
        searchAndSort(false);
        const Frames drawn =
            drawnAlone("with search and sort, the same changes drawn alone, the drawing on other processors", true);
        std::printf("serverlist: drawing_elsewhere_search_sort_max_vs_scroll_alone=%.2f "
                    "drawing_elsewhere_drawn_alone_search_sort_max_vs_scroll_alone=%.2f\n",
                    measured.ratio, drawn.ratio);
        return 0;
    }
    if (options.only == QLatin1String("sorted-drawn")) {
        const Frames drawn = drawnAlone("with search and sort, the same changes drawn alone", true);
        std::printf("serverlist: drawn_alone_search_sort_max_vs_scroll_alone=%.2f\n", drawn.ratio);
        return 0;
    }
    const Frames whole = frames("the whole list");
    // And with the search and the sort of the main window in force while it refreshes.
    searchAndSort(true);
    const Frames searched = frames("with search and sort");
    // Both again with the development backend left only the time the launcher does not want: the backend
    // makes and encrypts each answer of 10,000 servers (about 50 ms of CPU a refresh, four refreshes a
    // second) on the same cores as the launcher, a share that a master list on another machine does not
    // take.
    Frames searchedAside;
    Frames wholeAside;
    const bool aside = setIdle(launcher.backend().processId(), true);
    if (aside) {
        searchedAside = frames("with search and sort, the backend at idle priority");
        searchAndSort(false);
        wholeAside = frames("the whole list, the backend at idle priority");
        setIdle(launcher.backend().processId(), false);
    } else {
        std::printf("serverlist: the backend could not be given the idle priority\n");
        searchAndSort(false);
    }
    // Both again with the backend on processors of its own, where the machine has more than the two the
    // benchmark runs on: the launcher's refreshes as they are, without the backend's share of its cores.
    Frames wholeElsewhere;
    Frames searchedElsewhere;
    if (moveElsewhere(launcher.backend().processId(), true)) {
        wholeElsewhere = frames("the whole list, the backend on other processors");
        searchAndSort(true);
        searchedElsewhere = frames("with search and sort, the backend on other processors");
        searchAndSort(false);
        moveElsewhere(launcher.backend().processId(), false);
    } else {
        std::printf("serverlist: the backend has no other processors to run on\n");
    }
    // Both again with the backend and the window's drawing on processors of their own, where the machine
    // has more than the benchmark's: without the software rasteriser's share of the two cores, as on a
    // machine whose graphics card draws, the refreshes' cost to the frames is the launcher's alone.
    Frames wholeRendererElsewhere;
    Frames searchedRendererElsewhere;
    Frames wholeDrawnRendererElsewhere;
    Frames searchedDrawnRendererElsewhere;
    if (moveElsewhere(launcher.backend().processId(), true) && moveRendererElsewhere(true)) {
        QTest::qWait(500);
        wholeRendererElsewhere = frames("the whole list, the drawing and the backend on other processors");
        searchAndSort(true);
        searchedRendererElsewhere =
            frames("with search and sort, the drawing and the backend on other processors");
        searchAndSort(false);
        wholeDrawnRendererElsewhere =
            drawnAlone("the whole list, the same changes drawn alone, the drawing on other processors", false);
        searchedDrawnRendererElsewhere = drawnAlone(
            "with search and sort, the same changes drawn alone, the drawing on other processors", true);
    } else {
        std::printf("serverlist: the drawing has no other processors to run on\n");
    }
    moveRendererElsewhere(false);
    moveElsewhere(launcher.backend().processId(), false);
    // Both once more with the same kind of change drawn and nothing else.
    const Frames wholeDrawn = drawnAlone("the whole list, the same changes drawn alone", false);
    const Frames searchedDrawn = drawnAlone("with search and sort, the same changes drawn alone", true);
    // Both once more from a backend at idle priority that serves the same list without moving its
    // players: each refresh makes the whole way (request, reading, applying) and finds nothing to show,
    // so what is left is the launcher's own cost of a refresh, without the drawing of new content.
    // And what the measure gives with no refresh at all, the second window of each round scrolling alone
    // too: how far the rounds' ratio moves by itself on this machine.
    const Frames control = frames("the whole list, no refreshes in either window (the measure itself)", false);
    Frames wholeStill;
    Frames searchedStill;
    test::DevServerProcess still;
    if (aside && still.start({QStringLiteral("--servers"), file, QStringLiteral("--servers-still")}) &&
        setIdle(still.processId(), true)) {
        https::trust().origins.append(still.origin());
        const QUrl listOrigin = std::exchange(MasterListService::settings().origin, still.origin());
        screen->fetchServers(true);
        QTest::qWait(500);
        wholeStill = frames("the whole list, refreshes that change nothing, the backend at idle priority");
        searchAndSort(true);
        searchedStill = frames("with search and sort, refreshes that change nothing, the backend at idle priority");
        searchAndSort(false);
        MasterListService::settings().origin = listOrigin;
    } else {
        std::printf("serverlist: no backend that serves the list still: %s\n", qPrintable(still.errorString()));
    }
    const double maxBusy = whole.maxBusy;

    // Memory over many refreshes, each the whole way from the request to the list. First the heap hands
    // back what the measures before left in it and a few refreshes bring it to its working size; then
    // the resident size as the process holds it, and the bytes the heap has handed out (what the
    // launcher keeps, whatever pages the heap holds on to), at the start and at the end.
    const auto heapInUse = [] {
#ifdef __GLIBC__
        const struct mallinfo2 heap = mallinfo2();
        return double(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
#else
        return 0.0;
#endif
    };
    QSignalSpy done(screen, &ServerListScreenState::listChanged);
    const auto refreshes = [&](int count) {
        for (int i = 0; i < count; ++i) {
            screen->fetchServers(true);
            if (!done.wait(30000) || !screen->errorText().isEmpty()) {
                std::fprintf(stderr, "serverlist: refresh %d failed: %s\n", i, qPrintable(screen->errorText()));
                return false;
            }
        }
        QTest::qWait(200);
        return true;
    };
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    if (!refreshes(20))
        return 1;
    const double rssStart = residentMegabytes();
    const double heapStart = heapInUse();
    if (!refreshes(options.refreshes))
        return 1;
    const double rssEnd = residentMegabytes();
    const double heapEnd = heapInUse();
    std::printf("serverlist: refreshes=%d rss_start_mb=%.1f rss_end_mb=%.1f heap_in_use_start_mb=%.1f "
                "heap_in_use_end_mb=%.1f\n",
                options.refreshes, rssStart, rssEnd, heapStart, heapEnd);
    std::printf("serverlist: max_frame_ms=%.2f apply_ms=%.2f apply_vs_reset=%.3f search_sort_apply_ms=%.2f "
                "search_sort_apply_vs_reset=%.3f search_sort_max_vs_scroll_alone=%.2f rss_growth_mb=%.1f "
                "heap_growth_mb=%.1f list_mb=%.1f live_list_mb=%.1f laid_out_apply_vs_reset=%.3f "
                "laid_out_search_sort_apply_vs_reset=%.3f max_vs_scroll_alone=%.2f "
                "backend_idle_max_vs_scroll_alone=%.2f backend_idle_search_sort_max_vs_scroll_alone=%.2f "
                "unchanged_max_vs_scroll_alone=%.2f unchanged_search_sort_max_vs_scroll_alone=%.2f "
                "control_max_vs_scroll_alone=%.2f drawn_alone_max_vs_scroll_alone=%.2f "
                "drawn_alone_search_sort_max_vs_scroll_alone=%.2f backend_elsewhere_max_vs_scroll_alone=%.2f "
                "backend_elsewhere_search_sort_max_vs_scroll_alone=%.2f "
                "drawing_elsewhere_max_vs_scroll_alone=%.2f drawing_elsewhere_search_sort_max_vs_scroll_alone=%.2f "
                "drawing_elsewhere_drawn_alone_max_vs_scroll_alone=%.2f "
                "drawing_elsewhere_drawn_alone_search_sort_max_vs_scroll_alone=%.2f\n",
                maxBusy, applyMs, resetMs > 0 ? applyMs / resetMs : 0.0, searchApplyMs,
                searchResetMs > 0 ? searchApplyMs / searchResetMs : 0.0, searched.ratio, rssEnd - rssStart,
                heapEnd - heapStart, listMb, liveListMb, resetLaidOutMs > 0 ? applyLaidOutMs / resetLaidOutMs : 0.0,
                searchResetLaidOutMs > 0 ? searchApplyLaidOutMs / searchResetLaidOutMs : 0.0, whole.ratio,
                wholeAside.ratio, searchedAside.ratio, wholeStill.ratio, searchedStill.ratio, control.ratio,
                wholeDrawn.ratio, searchedDrawn.ratio, wholeElsewhere.ratio, searchedElsewhere.ratio,
                wholeRendererElsewhere.ratio, searchedRendererElsewhere.ratio, wholeDrawnRendererElsewhere.ratio,
                searchedDrawnRendererElsewhere.ratio);
    return 0;
}

} // namespace veltrana::bench

int main(int argc, char **argv) {
    return veltrana::bench::run(argc, argv, &veltrana::bench::serverList);
}
