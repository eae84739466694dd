#include "game/game_client.h"
#include "page_harness.h"
#include "servers/browser_preferences.h"
#include "settings_guard.h"

#include <QAccessible>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

using veltrana::test::accessibleName;
using veltrana::test::gameStarts;
using veltrana::test::installGame;
using veltrana::test::MainWindowHarness;
using veltrana::test::SettingsGuard;
using veltrana::test::TlsTestServer;
using namespace std::chrono_literals;

namespace {

// name, state, players, places; all on 192.0.2.1, the port given.
QJsonObject server(const QString &name, int port, int players = 10, int places = 100,
                   const QString &state = QStringLiteral("online")) {
    QJsonObject object = MainWindowHarness::serverObject(name, port, players, state);
    object["max_players"] = places;
    return object;
}

// The master list of most tests: one of each kind.
QJsonArray sample() {
    return {server("Северный предел", 7001, 40, 100), server("Ёлка", 7002, 100, 100),
            server("Южный берег", 7003, 4, 50, "maintenance"), server("Alpha", 7004, 0, 20),
            server("еловый лес", 7005, 70, 80, "offline")};
}

QStringList shownNames(ServerListScreenState *screen) {
    QStringList names;
    for (const ServerEntry &entry : screen->servers()->entries())
        names.append(entry.name());
    return names;
}

// Every item shown below `root` (by their visual children) of that objectName.
QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name) {
    QList<QQuickItem *> found;
    QList<QQuickItem *> items{root};
    while (!items.isEmpty()) {
        QQuickItem *item = items.takeFirst();
        if (item->objectName() == name && item->isVisible())
            found.append(item);
        items.append(item->childItems());
    }
    return found;
}

// Gives `list` the keys and takes its current card `downs` cards down with the arrow key.
void keysDown(QQuickWindow *window, QQuickItem *list, int downs) {
    list->forceActiveFocus();
    for (int i = 0; i < downs; ++i)
        QTest::keyClick(window, Qt::Key_Down);
}

// Whether the view's move to its current card ends away from the top within 20 s: the same place twice,
// a quarter of a second apart.
bool comesToRest(QQuickItem *list) {
    return QTest::qWaitFor(
        [list] {
            const qreal before = list->property("contentY").toReal();
            QTest::qWait(250);
            return before > 0 && list->property("contentY").toReal() == before;
        },
        20000);
}

} // namespace

// The server browser of the main window: search, filters, sort, favourites, recent servers, the
// summary, the keyboard, and the card at every width.
class TestServerBrowser : public QObject {
    Q_OBJECT

    std::optional<SettingsGuard> m_seams;
    std::unique_ptr<MainWindowHarness> m;

    int rowOf(ServerListScreenState *screen, const QString &name) const {
        return int(shownNames(screen).indexOf(name));
    }

    // The browser after `servers` were shown searched for "сервер" and sorted by players, with the keys
    // taken down to the 21st card, "Сервер 39", and the view come to rest there.
    struct AtCard {
        ServerListScreenState *screen = nullptr;
        QQuickItem *list = nullptr;
        QString current;
        qreal scrolled = 0;
    };
    void openAtSortedCard(const QJsonArray &servers, AtCard &at) {
        at.screen = m->openWith(servers);
        QVERIFY(at.screen);
        at.screen->setSearchText(QStringLiteral("сервер"));
        at.screen->setSortOrder(ServerListScreenState::ByPlayers);
        QVERIFY(m->settled()); // the view has its rows and its current row before the keys
        at.list = m->item("serverList");
        keysDown(m->window(), at.list, 20);
        at.current = at.screen->servers()->entry(at.list->property("currentIndex").toInt()).name();
        QCOMPARE(at.current, QStringLiteral("Сервер 39"));
        QVERIFY(comesToRest(at.list));
        at.scrolled = at.list->property("contentY").toReal();
    }

private slots:
    void initTestCase() { VeltranaApp::prepareApplication(); }
    void init() {
        m_seams.emplace();
        ServerListScreenState::settings().pollInterval = 1h;
        m = std::make_unique<MainWindowHarness>();
    }
    void cleanup() {
        m.reset();
        m_seams.reset();
    }

    void searchFindsNamesWhateverTheCaseAndYo_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("capitals") << "СЕВЕР" << QStringList{"Северный предел"};
        QTest::newRow("е finds ё") << "елк" << QStringList{"Ёлка"};
        QTest::newRow("ё finds е") << "ёлов" << QStringList{"еловый лес"};
        QTest::newRow("both, and inside a word")
            << "Ел" << QStringList{"Северный предел", "Ёлка", "еловый лес"};
        QTest::newRow("inside a word") << "ерег" << QStringList{"Южный берег"};
        QTest::newRow("blanks around") << "  alpha " << QStringList{"Alpha"};
        QTest::newRow("nothing") << "Запад" << QStringList{};
    }
    void searchFindsNamesWhateverTheCaseAndYo() {
        QFETCH(QString, search);
        QFETCH(QStringList, shown);
        ServerListScreenState *screen = m->openWith(sample());
        QVERIFY(screen);
        screen->setSearchText(search);
        QCOMPARE(shownNames(screen), shown);
        QCOMPARE(m->shows("nothingFoundView"), shown.isEmpty());
        QCOMPARE(m->shows("emptyView"), false);
        QCOMPARE(m->text("summaryText"),
                 QStringLiteral("Серверов: %1 из 5 · Игроков: 214").arg(shown.size()));
        if (shown.isEmpty()) {
            m->click("clearSearchButton");
            QCOMPARE(shownNames(screen).size(), 5);
            QCOMPARE(screen->searchText(), QString());
        }
    }

    // Typed into the field, and Esc or the clear button bring the whole list back.
    void typingSearchesAndEscClears() {
        ServerListScreenState *screen = m->openWith(sample());
        QVERIFY(screen);
        QTest::keyClick(m->window(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(m->item("searchField")->hasActiveFocus());
        m->type("searchField", QStringLiteral("юж"));
        QCOMPARE(shownNames(screen), QStringList{"Южный берег"});
        QTest::keyClick(m->window(), Qt::Key_Escape);
        QCOMPARE(shownNames(screen).size(), 5);
        QCOMPARE(m->text("searchField"), QString());
    }

    void filtersAndSorts_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("online") << "onlineChip" << QStringList{"Северный предел", "Ёлка", "Alpha"};
        QTest::newRow("free places") << "freeChip"
                                     << QStringList{"Северный предел", "Южный берег", "Alpha", "еловый лес"};
        QTest::newRow("by name") << "sortName"
                                 << QStringList{"alpha", "ёлка", "еловый лес", "северный предел",
                                                "южный берег"};
        QTest::newRow("by players") << "sortPlayers"
                                    << QStringList{"Ёлка", "еловый лес", "Северный предел", "Южный берег",
                                                   "Alpha"};
    }
    void filtersAndSorts() {
        QFETCH(QString, chip);
        QFETCH(QStringList, shown);
        ServerListScreenState *screen = m->openWith(sample());
        QVERIFY(screen);
        m->click(chip);
        QStringList names = shownNames(screen);
        if (chip == QLatin1String("sortName")) // compared as searched: case-folded, ё as е
            for (QString &name : names)
                name = name.toLower();
        QCOMPARE(names, shown);
        // Chosen once more after a close: the choice was stored, the search was not.
        screen->setSearchText(QStringLiteral("е"));
        m->close();
        screen = m->openSettled();
        QVERIFY(screen);
        QTRY_COMPARE(shownNames(screen).size(), shown.size());
        QCOMPARE(screen->searchText(), QString());
    }

    // Ticking a chip and unticking it again moves no chip: each keeps its place and its width, so the
    // pointer stays on the chip it ticked.
    void chipsKeepTheirPlaceWhenTicked_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<int>("sortBefore"); // the sort chosen before, for the sort chips
        for (const char *chip : {"onlineChip", "freeChip", "favouritesChip", "recentChip"})
            QTest::newRow(chip) << chip << int(ServerListScreenState::MasterOrder);
        QTest::newRow("sortName") << "sortName" << int(ServerListScreenState::MasterOrder);
        QTest::newRow("sortPlayers") << "sortPlayers" << int(ServerListScreenState::ByName);
        QTest::newRow("sortMaster") << "sortMaster" << int(ServerListScreenState::ByPlayers);
    }
    void chipsKeepTheirPlaceWhenTicked() {
        QFETCH(QString, chip);
        QFETCH(int, sortBefore);
        ServerListScreenState *screen = m->openWith(sample());
        QVERIFY(screen);
        screen->setSortOrder(ServerListScreenState::Sort(sortBefore));
        QVERIFY(m->settled());
        const QList<QQuickItem *> chips = m->item("filterChips")->childItems();
        QCOMPARE(chips.size(), 8); // seven chips and the sort chips' repeater
        const auto places = [&] {
            QStringList placed;
            for (QQuickItem *one : chips)
                if (!one->objectName().isEmpty())
                    placed.append(QStringLiteral("%1 %2,%3 %4×%5")
                                      .arg(one->objectName())
                                      .arg(one->x())
                                      .arg(one->y())
                                      .arg(one->width())
                                      .arg(one->height()));
            return placed;
        };
        const QStringList before = places();
        QCOMPARE(before.size(), 7);
        QQuickItem *ticked = m->item(chip);
        QVERIFY(!ticked->property("checked").toBool());
        m->click(ticked);
        QVERIFY(ticked->property("checked").toBool());
        QVERIFY(m->settled());
        QCOMPARE(places(), before);
        if (chip.startsWith(QLatin1String("sort")))
            return; // a sort chip is unticked by another one only
        m->click(ticked);
        QVERIFY(!ticked->property("checked").toBool());
        QVERIFY(m->settled());
        QCOMPARE(places(), before);
    }

    // A favourite is marked by its star, comes first in every sort, and stays one when the server is
    // renamed and the launcher starts again.
    void favouritesSurviveARenameAndARestart() {
        ServerListScreenState *screen = m->openWith(sample());
        QVERIFY(screen);
        screen->setSearchText(QStringLiteral("alpha")); // its card alone, at the top
        QTRY_COMPARE(itemsNamed(m->window()->contentItem(), QStringLiteral("favouriteButton")).size(), 1);
        QQuickItem *alphaStar = m->item("favouriteButton");
        QVERIFY(alphaStar);
        QCOMPARE(accessibleName(alphaStar), QStringLiteral("В избранное"));
        m->click(alphaStar);
        QCOMPARE(accessibleName(alphaStar), QStringLiteral("Убрать из избранного"));
        screen->setSearchText(QString());
        screen->setSortOrder(ServerListScreenState::ByPlayers);
        QCOMPARE(shownNames(screen),
                 (QStringList{"Alpha", "Ёлка", "еловый лес", "Северный предел", "Южный берег"}));

        QJsonArray renamed = sample();
        QJsonObject alpha = renamed[3].toObject();
        alpha["name"] = QStringLiteral("Альфа");
        renamed[3] = alpha;
        m->close();
        screen = m->openWith(renamed);
        QVERIFY(screen);
        QTRY_COMPARE(shownNames(screen).first(), QStringLiteral("Альфа"));
        m->click("favouritesChip");
        QCOMPARE(shownNames(screen), QStringList{"Альфа"});
        QVERIFY(m->preferences().get(BrowserPreferences::kFavouritesKey).contains("7004"));
    }

    // A refresh changes rows, not the view: the search, the sort, the scroll position and the current
    // card stay, a server that stops matching leaves and one that starts matching joins.
    void refreshKeepsTheViewAndTheFocus() {
        QJsonArray many;
        for (int i = 0; i < 60; ++i)
            many.append(server(QStringLiteral("Сервер %1").arg(i, 2, 10, QChar(u'0')), 7000 + i, i));
        many.append(server("Другой", 8000, 1000));
        AtCard at;
        openAtSortedCard(many, at);
        if (QTest::currentTestFailed())
            return;
        const auto [screen, list, current, scrolled] = at;
        QCOMPARE(screen->servers()->count(), 60);

        // The players of thirty servers around the current one turn over, so that their cards change
        // places all at once, and the current one goes to the top; one new server matches; "Сервер 59"
        // is renamed away.
        QJsonArray next;
        for (int i = 0; i < 60; ++i)
            next.append(server(i == 59 ? QStringLiteral("Переименован")
                                       : QStringLiteral("Сервер %1").arg(i, 2, 10, QChar(u'0')),
                               7000 + i, i == 39 ? 500 : i >= 25 && i < 55 ? 79 - i : i));
        next.append(server("Сервер новый", 9000, 5));
        m->serve(next);
        QSignalSpy rearranged(screen->servers(), &QAbstractItemModel::layoutChanged);
        screen->refresh();
        QTRY_VERIFY(!screen->isFetching());
        QCOMPARE(rearranged.count(), 1);
        QCOMPARE(screen->servers()->count(), 60);
        QVERIFY(!shownNames(screen).contains(QStringLiteral("Переименован")));
        QVERIFY(shownNames(screen).contains(QStringLiteral("Сервер новый")));
        QCOMPARE(screen->searchText(), QStringLiteral("сервер"));
        QCOMPARE(screen->sortOrder(), ServerListScreenState::ByPlayers);
        QCOMPARE(screen->servers()->entry(list->property("currentIndex").toInt()).name(), current);
        QCOMPARE(list->property("currentItem").value<QQuickItem *>()->property("name").toString(), current);
        QVERIFY(list->hasActiveFocus());
        // One row above the place of the current card left the list: once the view has come to rest it is
        // at most that row away; it does not go after the current card.
        QTRY_VERIFY_WITH_TIMEOUT(
            [list] {
                const qreal before = list->property("contentY").toReal();
                QTest::qWait(250);
                return list->property("contentY").toReal() == before;
            }(),
            20000);
        QVERIFY2(
            qAbs(list->property("contentY").toReal() - scrolled) < 120,
            qPrintable(QStringLiteral("%1 → %2").arg(scrolled).arg(list->property("contentY").toReal())));
    }

    // Cards scrolled out of view come back for the rows scrolled in: each card shown has its own row and
    // shows that row's server, its state and whether it is a favourite, down the list and up again and
    // after a refresh that renames servers; a card kept aside is not shown.
    void cardsScrolledInShowTheirRows() {
        QJsonArray many;
        for (int i = 0; i < 60; ++i)
            many.append(server(QStringLiteral("Сервер %1").arg(i, 2, 10, QChar(u'0')), 7000 + i, i, 100,
                               i % 5 == 0 ? QStringLiteral("offline") : QStringLiteral("online")));
        ServerListScreenState *screen = m->openWith(many);
        QVERIFY(screen);
        QVERIFY(m->settled());
        for (const int row : {2, 31, 58})
            screen->toggleFavourite(row);
        QQuickItem *list = m->item("serverList");
        QVERIFY(list);
        auto *view = list->property("contentItem").value<QQuickItem *>();
        QVERIFY(view);

        const auto checkShown = [&](const QString &where) {
            QSet<int> rows;
            QList<QQuickItem *> kept;
            for (QQuickItem *card : view->childItems()) {
                if (card->objectName() != QLatin1String("serverCard"))
                    continue;
                if (!card->isVisible()) {
                    kept.append(card);
                    continue;
                }
                const int row = card->property("index").toInt();
                const ServerEntry entry = screen->servers()->entry(row);
                const auto text = [card](const char *name) {
                    return card->findChild<QQuickItem *>(QLatin1String(name))->property("text").toString();
                };
                QVERIFY2(!rows.contains(row), qPrintable(QStringLiteral("%1: row %2 twice").arg(where).arg(row)));
                rows.insert(row);
                QCOMPARE(text("serverName"), entry.name());
                const bool offline = entry.name().right(2).toInt() % 5 == 0;
                QCOMPARE(text("stateLabel"), offline ? QStringLiteral("Офлайн") : QStringLiteral("Онлайн"));
                const bool favourite = screen->servers()->favourites().contains(entry.key());
                QCOMPARE(accessibleName(card->findChild<QQuickItem *>(QStringLiteral("favouriteButton"))),
                         favourite ? QStringLiteral("Убрать из избранного") : QStringLiteral("В избранное"));
            }
            QVERIFY2(rows.size() >= 3, qPrintable(where));
            for (QQuickItem *card : std::as_const(kept))
                QVERIFY(!card->findChild<QQuickItem *>(QStringLiteral("favouriteButton"))->isVisible());
        };

        const auto scrollTo = [&](qreal y) {
            list->setProperty("contentY", y);
            QTest::qWait(30);
        };
        const qreal end = list->property("contentHeight").toReal() - list->height();
        QVERIFY(end > 3 * list->height());
        for (qreal y = 0; y < end; y += list->height() / 3) {
            scrollTo(y);
            checkShown(QStringLiteral("down at %1").arg(y));
        }
        for (qreal y = end; y > 0; y -= list->height() / 2) {
            scrollTo(y);
            checkShown(QStringLiteral("up at %1").arg(y));
        }

        QJsonArray renamed;
        for (int i = 0; i < 60; ++i)
            renamed.append(server(QStringLiteral("Новый %1").arg(i, 2, 10, QChar(u'0')), 7000 + i, i, 100,
                                  i % 5 == 0 ? QStringLiteral("offline") : QStringLiteral("online")));
        m->serve(renamed);
        screen->refresh();
        QTRY_VERIFY(!screen->isFetching());
        for (qreal y = 0; y < end; y += list->height() / 2) {
            scrollTo(y);
            checkShown(QStringLiteral("renamed, at %1").arg(y));
        }
    }

    // What the user changes while a refresh is on its way (the search, the sort, a favourite, the list
    // shown) is what the refreshed servers are shown with.
    void changesWhileARefreshIsOnItsWayAreShown_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("search") << "search" << QStringList{"Северный предел", "Ёлка", "еловый лес", "Елань"};
        QTest::newRow("sort") << "sort"
                              << QStringList{"Елань", "Ёлка", "еловый лес", "Северный предел", "Южный берег",
                                             "Alpha"};
        QTest::newRow("favourite") << "favourite"
                                   << QStringList{"Alpha", "Северный предел", "Ёлка", "Южный берег",
                                                  "еловый лес", "Елань"};
        QTest::newRow("recent servers") << "recent" << QStringList{};
    }
    void changesWhileARefreshIsOnItsWayAreShown() {
        QFETCH(QString, change);
        QFETCH(QStringList, shown);
        ServerListScreenState *screen = m->openWith(sample());
        QVERIFY(screen);
        QJsonArray next = sample();
        next.append(server("Елань", 7006, 300));
        const QByteArray body = QJsonDocument(next).toJson(QJsonDocument::Compact);
        m->api().setHandler([body](const TlsTestServer::Request &) {
            TlsTestServer::Reply reply = TlsTestServer::json(200, body);
            reply.delay = 400ms;
            return reply;
        });
        screen->refresh();
        QVERIFY(screen->isFetching());
        if (change == QLatin1String("search"))
            screen->setSearchText(QStringLiteral("ел"));
        else if (change == QLatin1String("sort"))
            screen->setSortOrder(ServerListScreenState::ByPlayers);
        else if (change == QLatin1String("favourite"))
            screen->toggleFavourite(rowOf(screen, QStringLiteral("Alpha")));
        else
            screen->setShowsRecent(true);
        QVERIFY(screen->isFetching()); // the change came before the answer
        QTRY_VERIFY(!screen->isFetching());
        QVERIFY2(screen->errorText().isEmpty(), qPrintable(screen->errorText()));
        QCOMPARE(screen->totalCount(), 6);
        QCOMPARE(shownNames(screen), shown);
    }

    // While the keys are elsewhere, a refresh that takes the current server to another row leaves the
    // view alone; once the list has the keys again its current card is still that server's, whatever
    // rows came above it meanwhile, and the view has not moved.
    void currentServerIsTakenUpWhenTheListGetsTheKeys() {
        // Players as the server's number, or turned over around the current one, which then has most.
        const auto list60 = [](bool turned, bool newAtTop) {
            QJsonArray servers;
            for (int i = 0; i < 60; ++i)
                servers.append(server(QStringLiteral("Сервер %1").arg(i, 2, 10, QChar(u'0')), 7000 + i,
                                      !turned ? i : i == 39 ? 500 : i >= 25 && i < 55 ? 79 - i : i));
            if (newAtTop)
                servers.append(server("Сервер новый", 9000, 900));
            return servers;
        };
        AtCard at;
        openAtSortedCard(list60(false, false), at);
        if (QTest::currentTestFailed())
            return;
        const auto [screen, list, current, scrolled] = at;
        m->item("searchField")->forceActiveFocus();
        QVERIFY(!list->hasActiveFocus());

        // Many cards change places and the current server goes to the top; then a new server comes
        // above it, which moves every row by one.
        for (const bool newAtTop : {false, true}) {
            m->serve(list60(true, newAtTop));
            screen->refresh();
            QTRY_VERIFY(!screen->isFetching());
            QCOMPARE(list->property("contentY").toReal(), scrolled);
        }
        QCOMPARE(screen->servers()->entry(0).name(), QStringLiteral("Сервер новый"));

        list->forceActiveFocus();
        QCOMPARE(screen->servers()->entry(list->property("currentIndex").toInt()).name(), current);
        QCOMPARE(list->property("currentIndex").toInt(), 1);
        QCOMPARE(list->property("contentY").toReal(), scrolled);
        // And the keys go on from there.
        QTest::keyClick(m->window(), Qt::Key_Down);
        QCOMPARE(list->property("currentIndex").toInt(), 2);
    }

    // Enter on the current card starts the game as its button does; the start is then a recent server,
    // playable while listed and online, and shown as gone once the master list drops it.
    void keyboardStartAndRecentServers() {
        QTemporaryDir game;
        QVERIFY(m->useGameIn(game.path()));
        ServerListScreenState *screen = m->openWith(sample());
        QVERIFY(screen);
        screen->setSearchText(QStringLiteral("alpha"));
        QVERIFY(m->settled());
        m->item("serverList")->forceActiveFocus();
        QTest::keyClick(m->window(), Qt::Key_Return);
        QTRY_COMPARE(gameStarts(game.path()).size(), 1);
        QTRY_VERIFY(!screen->isLaunching() && !GameClient::instance().isRunning()); // the stand-in has ended

        m->click("recentChip");
        QTRY_COMPARE(shownNames(screen), QStringList{"Alpha"});
        QVERIFY(m->text("lastPlayed").startsWith(QStringLiteral("Последняя игра: сегодня в ")));
        QVERIFY(m->item("playButton")->isEnabled());

        QJsonArray without = sample();
        without.removeAt(3);
        m->serve(without);
        screen->refresh();
        QTRY_VERIFY(!screen->isFetching());
        QCOMPARE(shownNames(screen), QStringList{"Alpha"});
        QCOMPARE(m->text("stateLabel"), QStringLiteral("Нет в списке"));
        QVERIFY(!m->item("playButton")->isEnabled());
        screen->launch(0);
        QTest::qWait(100);
        QCOMPARE(gameStarts(game.path()).size(), 1);
    }

    void recentListKeepsFiveNewestOnce() {
        QList<BrowserPreferences::Recent> recent;
        const QDateTime start(QDate(2026, 12, 1), QTime(20, 0));
        for (int i = 0; i < 7; ++i)
            recent = BrowserPreferences::withStart(
                recent, ServerEntry(server(QStringLiteral("S%1").arg(i % 6), 7000 + i % 6)),
                start.addSecs(i));
        QStringList names;
        for (const auto &one : recent)
            names.append(one.name);
        QCOMPARE(names, (QStringList{"S0", "S5", "S4", "S3", "S2"}));
    }

    void whenTexts_data() {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QString>("text");
        const QDate today(2026, 12, 16);
        QTest::newRow("today") << QDateTime(today, QTime(21, 14)) << "сегодня в 21:14";
        QTest::newRow("yesterday") << QDateTime(today.addDays(-1), QTime(9, 5)) << "вчера в 09:05";
        QTest::newRow("earlier") << QDateTime(today.addDays(-4), QTime(9, 5)) << "12.12.2026";
    }
    void whenTexts() {
        QFETCH(QDateTime, at);
        QFETCH(QString, text);
        QCOMPARE(BrowserPreferences::whenText(at, QDateTime(QDate(2026, 12, 16), QTime(23, 59))), text);
    }

    // Damaged stored values: the defaults, and whatever of the lists can be read.
    void damagedStoredValuesAreSkipped() {
        const auto stored = BrowserPreferences::decode(
            {{BrowserPreferences::kSortKey, "sideways"},
             {BrowserPreferences::kOnlineOnlyKey, "yes"},
             {BrowserPreferences::kFavouritesKey, R"([1, "x", {"ip":"192.0.2.1","game_port":7001}, {}])"},
             {BrowserPreferences::kRecentKey, R"({"not":"a list"})"}});
        QCOMPARE(stored.query, ServerQuery());
        QCOMPARE(stored.favourites.size(), 1);
        QVERIFY(stored.favourites.contains(ServerEntry(server("any", 7001)).key()));
        QVERIFY(stored.recent.isEmpty());
    }

    // Every control a user can reach has a name for screen readers; a card reads as its name, state
    // and players.
    void everyControlHasAnAccessibleName() {
        ServerListScreenState *screen = m->openWith(sample());
        QVERIFY(screen);
        QStringList unnamed;
        QList<QQuickItem *> items{m->window()->contentItem()};
        while (!items.isEmpty()) {
            QQuickItem *item = items.takeLast();
            items.append(item->childItems());
            if (!item->isVisible())
                continue;
            const bool interactive = item->activeFocusOnTab() || item->inherits("QQuickAbstractButton") ||
                                     item->inherits("QQuickTextInput");
            if (interactive && accessibleName(item).isEmpty() &&
                !(item->inherits("QQuickTextInput") && item->parentItem() &&
                  !accessibleName(item->parentItem()).isEmpty()))
                unnamed.append(QString::fromLatin1(item->metaObject()->className()) + u' ' +
                               item->objectName());
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u',')));
        QQuickItem *card = m->item("serverCard");
        QCOMPARE(accessibleName(card),
                 QStringLiteral("Северный предел, Онлайн, Игроки: 40 / 100  •  Версия 1.0.0"));
    }

    // Tab goes through every control once, in reading order: the sidebar, then the master list's
    // column from top to bottom; each shows that it has the focus.
    void tabGoesThroughEveryControlInReadingOrder() {
        QTemporaryDir game; // Play takes the focus only while the game is there
        QVERIFY(m->useGameIn(game.path()));
        ServerListScreenState *screen = m->openWith(sample());
        QVERIFY(screen);
        const qreal sidebar = screen->sidebarWidth();
        QStringList order;
        QPointF last(-1, -1);
        QQuickItem *first = nullptr;
        for (int i = 0; i < 60; ++i) {
            QTest::keyClick(m->window(), Qt::Key_Tab);
            QQuickItem *focused = m->focusedItem();
            QVERIFY(focused);
            if (focused == first)
                break;
            if (!first)
                first = focused;
            const QString what = focused->objectName() + u' ' + accessibleName(focused);
            order.append(what);
            QVERIFY2(!accessibleName(focused).isEmpty(), qPrintable(what));
            // A focus ring (or, in the search field, the cursor and the accent outline).
            const QVariant ring = focused->objectName() == QLatin1String("serverCard")
                                      ? focused->property("showsFocus")
                                      : focused->property("visualFocus");
            QVERIFY2(!ring.isValid() ? focused->inherits("QQuickTextInput") : ring.toBool(),
                     qPrintable(what));
            // Reading order: the sidebar first, then the column; each top to bottom, a row left to right.
            const QPointF place = focused->mapToScene(QPointF(0, 0));
            const bool sameColumn = (last.x() < sidebar) == (place.x() < sidebar);
            if (last.x() >= 0 && sameColumn) {
                const bool sameRow = qAbs(place.y() - last.y()) < 24;
                QVERIFY2(sameRow ? place.x() > last.x() : place.y() > last.y(), qPrintable(order.join(u'|')));
            } else if (last.x() >= 0) {
                QVERIFY2(last.x() < sidebar && place.x() >= sidebar, qPrintable(order.join(u'|')));
            }
            last = place;
        }
        const QStringList expectedStart{"serversMenu Серверы",    "newsMenu Новости",
                                        "settingsMenu Настройки", "logoutButton Выйти из аккаунта",
                                        "refreshButton Обновить", "searchField Поиск сервера",
                                        "onlineChip Онлайн"};
        QCOMPARE(order.mid(0, expectedStart.size()), expectedStart);
        // The list is one stop, and then the buttons of its current card alone, the first one.
        const QString card = QStringLiteral("serverCard ") + accessibleName(m->item("serverCard"));
        const qsizetype list = order.indexOf(card);
        QVERIFY2(list > 0, qPrintable(order.join(u'|')));
        QCOMPARE(order.mid(list, 3),
                 (QStringList{card, "favouriteButton В избранное", "playButton Играть: Северный предел"}));
        QCOMPARE(order.filter(QStringLiteral("favouriteButton")).size(), 1);
        QCOMPARE(order.filter(QStringLiteral("playButton")).size(), 1);
    }

    // Tab from the keyboard's current card goes through that card's own buttons, then out of the list,
    // and Shift+Tab the same way back; Space on the star changes that card's server, and the focus
    // stays on its star when the favourite takes it to the top of the list.
    void tabStaysInTheCurrentCard_data() {
        QTest::addColumn<int>("downs"); // after Ctrl+F: the first takes the keys to the list
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("playable");
        QTest::newRow("first card") << 1 << "Северный предел" << true;
        QTest::newRow("second card") << 2 << "Ёлка" << true;
        QTest::newRow("in maintenance, no play button to go to") << 3 << "Южный берег" << false;
        QTest::newRow("last card, offline") << 5 << "еловый лес" << false;
    }
    void tabStaysInTheCurrentCard() {
        QFETCH(int, downs);
        QFETCH(QString, current);
        QFETCH(bool, playable);
        // The game is there, so that the play buttons of the servers one can join are enabled.
        QTemporaryDir game;
        QVERIFY(m->useGameIn(game.path()));
        ServerListScreenState *screen = m->openWith(sample());
        QVERIFY(screen);
        QVERIFY(m->settled());
        QQuickItem *list = m->item("serverList");
        QTest::keyClick(m->window(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(m->item("searchField")->hasActiveFocus());
        for (int i = 0; i < downs; ++i)
            QTest::keyClick(m->window(), Qt::Key_Down);
        QVERIFY(m->settled());

        // What has the focus: "card", "favouriteButton" or "playButton" of the card showing `current`,
        // with its focus ring, or "outside" the list.
        const auto focus = [&]() -> QString {
            QQuickItem *focused = m->focusedItem();
            if (!focused)
                return QStringLiteral("nothing");
            QQuickItem *card = focused;
            while (card && card->objectName() != QLatin1String("serverCard"))
                card = card->parentItem();
            if (!card) {
                for (QQuickItem *up = focused; up; up = up->parentItem())
                    if (up == list)
                        return QStringLiteral("inside the list, not in a card");
                return QStringLiteral("outside");
            }
            const QString name = card->property("name").toString();
            if (name != current)
                return QStringLiteral("%1 of %2").arg(focused->objectName(), name);
            if (card != list->property("currentItem").value<QQuickItem *>())
                return QStringLiteral("%1 of a card that is not the current one").arg(focused->objectName());
            if (focused == card)
                return card->property("showsFocus").toBool() ? QStringLiteral("card")
                                                             : QStringLiteral("card without its ring");
            return focused->property("visualFocus").toBool()
                       ? focused->objectName()
                       : focused->objectName() + QStringLiteral(" without its ring");
        };
        QCOMPARE(focus(), QStringLiteral("card"));

        QStringList way{QStringLiteral("favouriteButton")};
        if (playable)
            way.append(QStringLiteral("playButton"));
        way.append(QStringLiteral("outside"));
        for (const QString &expected : std::as_const(way)) {
            QTest::keyClick(m->window(), Qt::Key_Tab);
            QCOMPARE(focus(), expected);
        }
        QStringList back = way.mid(0, way.size() - 1);
        std::reverse(back.begin(), back.end());
        back.append(QStringLiteral("card"));
        for (const QString &expected : std::as_const(back)) {
            QTest::keyClick(m->window(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(focus(), expected);
        }
        // Back from the card: the last control above the list.
        QTest::keyClick(m->window(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(m->focusedItem(), m->item("sortPlayers"));

        // Into the card again, and its server made a favourite and back with Space.
        QTest::keyClick(m->window(), Qt::Key_Tab);
        QCOMPARE(focus(), QStringLiteral("card"));
        QTest::keyClick(m->window(), Qt::Key_Tab);
        QCOMPARE(focus(), QStringLiteral("favouriteButton"));
        const QString key = screen->servers()->entry(rowOf(screen, current)).key();
        QTest::keyClick(m->window(), Qt::Key_Space);
        QCOMPARE(screen->servers()->favourites(), QSet<QString>{key});
        QCOMPARE(shownNames(screen).first(), current);
        QVERIFY(m->settled());
        QCOMPARE(focus(), QStringLiteral("favouriteButton"));
        QCOMPARE(accessibleName(m->focusedItem()), QStringLiteral("Убрать из избранного"));
        QTest::keyClick(m->window(), Qt::Key_Space);
        QCOMPARE(screen->servers()->favourites(), QSet<QString>{});
        QVERIFY(m->settled());
        QCOMPARE(focus(), QStringLiteral("favouriteButton"));
        QCOMPARE(accessibleName(m->focusedItem()), QStringLiteral("В избранное"));

        // The keys taken away to the search and back: on the card again, not on its star.
        QTest::keyClick(m->window(), Qt::Key_F, Qt::ControlModifier);
        QTest::keyClick(m->window(), Qt::Key_Down);
        QCOMPARE(focus(), QStringLiteral("card"));
        // An arrow from the star goes to the next card, whose own star is then Tab's way; and back.
        QTest::keyClick(m->window(), Qt::Key_Tab);
        const bool last = downs == int(sample().size());
        const QString neighbour = shownNames(screen).at(rowOf(screen, current) + (last ? -1 : 1));
        QTest::keyClick(m->window(), last ? Qt::Key_Up : Qt::Key_Down);
        QVERIFY(m->settled());
        QCOMPARE(focus(), QStringLiteral("serverCard of ") + neighbour);
        QTest::keyClick(m->window(), Qt::Key_Tab);
        QCOMPARE(focus(), QStringLiteral("favouriteButton of ") + neighbour);
        QTest::keyClick(m->window(), Qt::Key_Backtab, Qt::ShiftModifier);
        QTest::keyClick(m->window(), last ? Qt::Key_Down : Qt::Key_Up);
        QVERIFY(m->settled());
        QCOMPARE(focus(), QStringLiteral("card"));
    }

    // A click on the star of a card that is not the keyboard's current one makes that card the current
    // one: Tab goes on from the star to the play button beside it.
    void clickedCardBecomesTheCurrentOne() {
        QTemporaryDir game;
        QVERIFY(m->useGameIn(game.path()));
        ServerListScreenState *screen = m->openWith(sample());
        QVERIFY(screen);
        QVERIFY(m->settled());
        QQuickItem *list = m->item("serverList");
        QQuickItem *alpha = nullptr;
        for (QQuickItem *card : itemsNamed(list, QStringLiteral("serverCard")))
            if (card->property("name").toString() == QLatin1String("Alpha"))
                alpha = card;
        QVERIFY(alpha);
        QVERIFY(alpha != list->property("currentItem").value<QQuickItem *>());
        m->click(alpha->findChild<QQuickItem *>(QStringLiteral("favouriteButton")));
        QCOMPARE(screen->servers()->favourites(), QSet<QString>{ServerEntry(sample()[3].toObject()).key()});
        QVERIFY(m->settled());
        QCOMPARE(list->property("currentItem").value<QQuickItem *>(), alpha);
        QTest::keyClick(m->window(), Qt::Key_Tab);
        QCOMPARE(m->focusedItem(), alpha->findChild<QQuickItem *>(QStringLiteral("playButton")));
        QCOMPARE(alpha->property("name").toString(), QStringLiteral("Alpha"));
    }

    // A name of 24 letters shows whole on a card at every width of 720 and more.
    void cardShowsTheWholeName_data() {
        QTest::addColumn<int>("width");
        for (const int width : {720, 800, 979, 980, 1180, 1600})
            QTest::addRow("%d", width) << width;
    }
    void cardShowsTheWholeName() {
        QFETCH(int, width);
        const QString name = QStringLiteral("Северный предел Шестой №");
        QCOMPARE(name.size(), 24);
        m->serve({server(name, 7001), server("Ш", 7002)});
        QVERIFY(m->open(width));
        QTRY_VERIFY(m->item("serverName"));
        QQuickItem *shown = m->item("serverName");
        QTRY_COMPARE(shown->property("text").toString(), name);
        QVERIFY2(!shown->property("truncated").toBool(),
                 qPrintable(QStringLiteral("%1 of %2 px").arg(shown->width()).arg(shown->implicitWidth())));
    }

    // The state badge stands 10 px after the name it has room beside, and follows it when a refresh
    // renames the server; a name cut short shows whole in a tooltip while the pointer rests on it, and a
    // name shown whole shows none.
    void nameBadgeAndTooltip_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("renamed");
        QTest::addColumn<bool>("cutShort");
        const QString longName = QStringLiteral("Северный предел, где зима не кончается никогда и нигде");
        QTest::addRow("short, then longer") << QStringLiteral("Юг") << 1180 << QStringLiteral("Северный предел")
                                            << false;
        QTest::addRow("longer, then short") << QStringLiteral("Северный предел") << 1180 << QStringLiteral("Юг")
                                            << false;
        QTest::addRow("24 letters on a narrow card")
            << QStringLiteral("Северный предел Шестой №") << 720 << QStringLiteral("Ш") << false;
        QTest::addRow("cut short") << longName << 720 << longName << true;
        QTest::addRow("right to left, then short")
            << QStringLiteral("سيرفر العرب") << 1180 << QStringLiteral("Юг") << false;
    }
    void nameBadgeAndTooltip() {
        QFETCH(QString, name);
        QFETCH(int, width);
        QFETCH(QString, renamed);
        QFETCH(bool, cutShort);
        ServerListScreenState *screen = m->openWith({server(name, 7001)});
        QVERIFY(screen);
        QQuickItem *shown = m->item("serverName");
        QQuickItem *badge = m->item("stateLabel")->parentItem();
        QVERIFY(shown && badge);
        m->resize(width);
        const auto placed = [&](const QString &expected) {
            QVERIFY(m->settled());
            QCOMPARE(shown->property("text").toString(), expected);
            const qreal nameMiddle = shown->y() + shown->height() / 2;
            const qreal badgeMiddle = badge->y() + badge->height() / 2;
            if (qAbs(nameMiddle - badgeMiddle) < 2) { // beside the name
                QVERIFY(!shown->property("truncated").toBool());
                QCOMPARE(badge->x(), shown->x() + shown->property("contentWidth").toReal() + 10);
                QVERIFY(badge->x() + badge->width() <= badge->parentItem()->width());
                // What is drawn of the line starts with the name at the left of its place, whichever
                // way the name is written, and the badge after it.
                const QImage drawn = m->window()->grabWindow();
                const QRect place = shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height())).toRect();
                const QColor surface = drawn.pixelColor(place.left() - 6, place.center().y());
                int firstInk = -1;
                for (int x = place.left(); x <= place.right() && firstInk < 0; ++x)
                    for (int y = place.top(); y <= place.bottom() && firstInk < 0; ++y) {
                        const QColor c = drawn.pixelColor(x, y);
                        if (qAbs(c.red() - surface.red()) + qAbs(c.green() - surface.green()) +
                                qAbs(c.blue() - surface.blue()) > 120)
                            firstInk = x;
                    }
                QVERIFY2(firstInk >= place.left() && firstInk < place.left() + 5,
                         qPrintable(QStringLiteral("%1: first drawn at %2, the name's place from %3")
                                        .arg(expected).arg(firstInk).arg(place.left())));
            } else { // at the start of the details line
                QVERIFY2(badgeMiddle > nameMiddle, qPrintable(expected));
                QCOMPARE(badge->x(), 0.0);
            }
        };
        placed(name);
        if (QTest::currentTestFailed())
            return;
        if (width == 1180) // a short name on a wide card leaves the badge beside it
            QCOMPARE(badge->y() + badge->height() / 2, shown->y() + shown->height() / 2);

        QTest::mouseMove(m->window(),
                         shown->mapToScene(QPointF(std::min<qreal>(40, shown->width() / 2), shown->height() / 2))
                             .toPoint());
        const auto tipOpened = [&] {
            QObject *tip = m->find("nameToolTip");
            return tip && tip->property("opened").toBool();
        };
        if (cutShort) {
            QVERIFY(shown->property("truncated").toBool());
            QTRY_VERIFY(tipOpened());
            QCOMPARE(m->find("nameToolTip")->property("text").toString(), name);
        } else {
            // The tooltip's delay is half a second: twice that shows none.
            QVERIFY(!QTest::qWaitFor(tipOpened, 1000));
        }

        m->serve({server(renamed, 7001)});
        screen->refresh();
        QTRY_VERIFY(!screen->isFetching());
        placed(renamed);
    }
};

QTEST_MAIN(TestServerBrowser)
#include "tst_server_browser.moc"
