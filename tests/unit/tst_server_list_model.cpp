#include "servers/server_list_model.h"
#include "servers/server_query.h"

#include <QAbstractItemModelTester>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A server written as "port" or "port:players" or "port:players:name".
ServerEntry server(const QString &written) {
    const QStringList parts = written.split(u':');
    QJsonObject object{{"ip", "192.0.2.1"}, {"game_port", parts[0].toInt()}, {"state", "online"}};
    object.insert("players", parts.value(1, "0").toInt());
    object.insert("name", parts.value(2, "S" + parts[0]));
    return ServerEntry(object);
}

// Ports `first` to `last`, each with `players` players.
QString ports(int first, int last, int players = 0) {
    QStringList written;
    for (int port = first; first <= last ? port <= last : port >= last; port += first <= last ? 1 : -1)
        written.append(QStringLiteral("%1:%2").arg(port).arg(players));
    return written.join(u' ');
}

int rowOf(const ServerListModel &model, int port) {
    for (int row = 0; row < model.count(); ++row)
        if (model.entry(row).gamePort() == QString::number(port))
            return row;
    return -1;
}

QList<ServerEntry> servers(const QString &written) {
    QList<ServerEntry> list;
    for (const QString &one : written.split(u' ', Qt::SkipEmptyParts))
        list.append(server(one));
    return list;
}

} // namespace

// A refresh makes the rows equal the reply, in order, as row changes that keep every server that
// stays on its row.
class TestServerListModel : public QObject {
    Q_OBJECT

private slots:
    void refreshEqualsTheReply_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("structural"); // rows inserted, removed and moved signals, -1: don't care

        QTest::newRow("first list") << ""
                                    << "1 2 3" << 1;
        QTest::newRow("all gone") << "1 2 3"
                                  << "" << 1;
        QTest::newRow("players move") << "1:5 2:6 3:7"
                                      << "1:6 2:4 3:7" << 0;
        QTest::newRow("renamed in place") << "1:0:A"
                                          << "1:0:B" << 0;
        QTest::newRow("appended") << "1 2"
                                  << "1 2 3 4" << 1;
        QTest::newRow("inserted in the middle") << "1 4"
                                                << "1 2 3 4" << 1;
        QTest::newRow("removed in the middle") << "1 2 3 4"
                                               << "1 4" << 1;
        QTest::newRow("two runs removed") << "1 2 3 4 5 6"
                                          << "1 4 6" << 2;
        QTest::newRow("reordered") << "1 2 3 4"
                                   << "4 3 2 1" << 3;
        QTest::newRow("one falls to the end") << "1 2 3 4 5 6"
                                              << "2 3 4 5 6 1" << 1;
        QTest::newRow("one rises to the top") << "1 2 3 4 5 6"
                                              << "6 1 2 3 4 5" << 1;
        QTest::newRow("two swap far apart") << "1 2 3 4 5 6"
                                            << "1 5 3 4 2 6" << 2;
        // Many rows out of order are rearranged at once; only the row that left and the one that came
        // are row changes.
        QTest::newRow("many reversed") << ports(1, 40) << ports(40, 21) + " 99 " + ports(19, 1) << 2;
        QTest::newRow("many reversed, twice each")
            << ports(1, 30) + " " + ports(1, 30, 1) << ports(30, 1, 2) + " " + ports(30, 1, 3) << 0;
        QTest::newRow("replaced") << "1 2"
                                  << "3 4" << -1;
        QTest::newRow("mixed") << "1 2 3 4 5"
                               << "6 2:9 5 1 7" << -1;
        QTest::newRow("same address twice") << "1:0:A 1:0:B"
                                            << "1:0:B 1:0:A 1:0:C" << -1;
        QTest::newRow("duplicates shrink") << "1:0:A 1:0:B 1:0:C"
                                           << "1:0:C" << -1;
    }
    void refreshEqualsTheReply() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, structural);

        ServerListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.apply(servers(before));
        QCOMPARE(model.entries(), servers(before));

        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy count(&model, &ServerListModel::countChanged);
        model.apply(servers(after));

        QCOMPARE(model.entries(), servers(after));
        QCOMPARE(model.rowCount(), servers(after).size());
        QCOMPARE(reset.count(), 0);
        if (structural >= 0)
            QCOMPARE(inserted.count() + removed.count() + moved.count(), structural);
        QCOMPARE(count.count(), servers(before).size() == servers(after).size() ? 0 : 1);
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(model.data(model.index(row), ServerListModel::NameRole).toString(),
                     servers(after)[row].name());
    }

    void serverKeepsItsRowAndReportsOnlyWhatChanged() {
        ServerListModel model;
        model.apply(servers("1:5 2:6 3:7"));
        const QPersistentModelIndex second(model.index(1));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        model.apply(servers("0 1:5 2:8 3:7 4"));
        QCOMPARE(second.row(), 2);
        QCOMPARE(model.data(second, ServerListModel::DetailsRole).toString(),
                 QStringLiteral("Игроки: 8 / 0  •  Версия —"));
        QCOMPARE(changed.count(), 1); // only port 2 changed, and only its details
        QCOMPARE(changed[0][0].toModelIndex().row(), 2);
        QCOMPARE(changed[0][1].toModelIndex().row(), 2);
        QCOMPARE(changed[0][2].value<QList<int>>(), QList<int>{ServerListModel::DetailsRole});

        // An identical reply changes nothing at all.
        changed.clear();
        model.apply(servers("0 1:5 2:8 3:7 4"));
        QCOMPARE(changed.count(), 0);
    }

    void changedRowsAreReportedOnceAfterTheRowsChanged() {
        ServerListModel model;
        model.apply(servers("1:1 2:1 3:1 4:1 5:1"));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.apply(servers("1:1 2:2 3:1 4:2 5:1"));
        QCOMPARE(changed.count(), 1); // rows 1 to 3, the unchanged one between them re-read as it is
        QCOMPARE(changed[0][0].toModelIndex().row(), 1);
        QCOMPARE(changed[0][1].toModelIndex().row(), 3);
        QCOMPARE(changed[0][2].value<QList<int>>(), QList<int>{ServerListModel::DetailsRole});

        // With a row inserted and one moved, the changes come after them, at the rows they then have,
        // and a view that reads a row when told finds its new values.
        changed.clear();
        QStringList order;
        QStringList read;
        connect(&model, &QAbstractItemModel::rowsInserted, this, [&] { order.append("inserted"); });
        connect(&model, &QAbstractItemModel::rowsMoved, this, [&] { order.append("moved"); });
        connect(&model, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &first, const QModelIndex &last) {
            order.append("changed");
            for (int row = first.row(); row <= last.row(); ++row)
                read.append(model.data(model.index(row), ServerListModel::DetailsRole).toString());
        });
        model.apply(servers("1:7 2:2 9 3:1 5:8 4:2"));
        QCOMPARE(order, (QStringList{"moved", "inserted", "changed"}));
        QCOMPARE(changed[0][0].toModelIndex().row(), 0);
        QCOMPARE(changed[0][1].toModelIndex().row(), 4);
        QCOMPARE(read.first(), QStringLiteral("Игроки: 7 / 0  •  Версия —"));
        QCOMPARE(read.last(), QStringLiteral("Игроки: 8 / 0  •  Версия —"));
    }

    // A sort by players after a refresh puts most rows elsewhere: one change of the layout, after which
    // every index follows its server and the view learns where its current server went; a few moves are
    // row moves that the view follows by itself.
    void manyMovesAreOneLayoutChangeThatFollowsEachServer() {
        ServerListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.apply(servers(ports(1, 40)));
        const QPersistentModelIndex seventh(model.index(rowOf(model, 7)));
        model.followCurrent(rowOf(model, 10));
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy current(&model, &ServerListModel::currentMoved);

        model.apply(servers(ports(40, 21, 5) + " 99 " + ports(19, 1, 5)));
        QCOMPARE(moved.count(), 0);
        QCOMPARE(layout.count(), 1);
        QCOMPARE(layout[0][1].value<QAbstractItemModel::LayoutChangeHint>(), QAbstractItemModel::VerticalSortHint);
        QCOMPARE(seventh.row(), rowOf(model, 7));
        QCOMPARE(model.data(seventh, ServerListModel::DetailsRole).toString(),
                 QStringLiteral("Игроки: 5 / 0  •  Версия —"));
        QCOMPARE(current.count(), 1);
        QCOMPARE(current[0][0].toInt(), rowOf(model, 10));

        // A few moves: the view follows them itself.
        layout.clear();
        current.clear();
        model.apply(servers(ports(1, 3, 5) + " " + ports(40, 21, 5) + " 99 " + ports(19, 4, 5)));
        QCOMPARE(layout.count(), 0);
        QCOMPARE(moved.count(), 3);
        QCOMPARE(current.count(), 0);
        QCOMPARE(seventh.row(), rowOf(model, 7));

        // The current server gone: nothing to follow.
        model.apply(servers(ports(40, 11)));
        model.apply(servers(ports(11, 40)));
        QCOMPARE(layout.count(), 1);
        QCOMPARE(current.count(), 0);
    }

    // Whatever the entries share with the rows or not, exactly the roles whose texts changed are reported.
    void changedRolesWhateverTheEntriesShare_data() {
        QTest::addColumn<QJsonObject>("change"); // members that the refresh sets anew
        QTest::addColumn<bool>("sameEntries");   // the refresh hands over the model's own entries
        QTest::addColumn<QList<int>>("roles");   // empty: no change reported

        const QList<int> state{ServerListModel::StateRole, ServerListModel::StateLabelRole,
                               ServerListModel::OnlineRole, ServerListModel::PlayLabelRole};
        QTest::newRow("the same entries") << QJsonObject() << true << QList<int>();
        QTest::newRow("equal entries made anew") << QJsonObject() << false << QList<int>();
        QTest::newRow("name") << QJsonObject{{"name", "S2 renamed"}} << false
                              << QList<int>{ServerListModel::NameRole};
        QTest::newRow("state") << QJsonObject{{"state", "offline"}} << false << state;
        QTest::newRow("players") << QJsonObject{{"players", 9}} << false
                                 << QList<int>{ServerListModel::DetailsRole};
        // A member no role shows: the entry is another, the row is not.
        QTest::newRow("unshown member") << QJsonObject{{"motd", "hello"}} << false << QList<int>();
    }
    void changedRolesWhateverTheEntriesShare() {
        QFETCH(QJsonObject, change);
        QFETCH(bool, sameEntries);
        QFETCH(QList<int>, roles);

        ServerListModel model;
        model.apply(servers("1:1 2:2 3:3"));
        QList<ServerEntry> next = sameEntries ? model.entries() : servers("1:1 2:2 3:3");
        QJsonObject changed = next[1].object();
        for (auto member = change.constBegin(); member != change.constEnd(); ++member)
            changed.insert(member.key(), member.value());
        if (!change.isEmpty())
            next[1] = ServerEntry(changed);
        QSignalSpy reported(&model, &QAbstractItemModel::dataChanged);
        model.apply(next);

        QCOMPARE(model.entries(), next);
        if (roles.isEmpty()) {
            QCOMPARE(reported.count(), 0);
            return;
        }
        QCOMPARE(reported.count(), 1);
        QCOMPARE(reported[0][0].toModelIndex().row(), 1);
        QCOMPARE(reported[0][1].toModelIndex().row(), 1);
        QCOMPARE(reported[0][2].value<QList<int>>(), roles);
    }

    // After a change of the layout the view learns where its current server went, unless the server is
    // still on the view's current row and no rows came or went, which would move the view's row.
    void currentMovedOnlyWhenTheViewsRowIsWrong_data() {
        QTest::addColumn<QString>("between"); // a refresh before, of which the view has not told yet
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("moved"); // the row currentMoved names, -1: not sent

        QTest::newRow("stays on its row") << ""
                                          << "1 2 3 " + ports(40, 4) << -1;
        QTest::newRow("stays on its row, rows above it replaced") << ""
                                                                  << "99 2 3 " + ports(40, 4) << 2;
        QTest::newRow("stays on its row, a row came above it before")
            << "98 " + ports(1, 40) << "98 2 3 " + ports(40, 4) + " 1" << 2;
        QTest::newRow("goes elsewhere") << ""
                                        << "1 2 " + ports(40, 4) + " 3" << 39;
    }
    void currentMovedOnlyWhenTheViewsRowIsWrong() {
        QFETCH(QString, between);
        QFETCH(QString, after);
        QFETCH(int, moved);

        ServerListModel model;
        model.apply(servers(ports(1, 40)));
        model.followCurrent(2); // port 3
        if (!between.isEmpty())
            model.apply(servers(between));
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy current(&model, &ServerListModel::currentMoved);
        model.apply(servers(after));

        QCOMPARE(layout.count(), 1);
        QCOMPARE(current.count(), moved < 0 ? 0 : 1);
        if (moved >= 0)
            QCOMPARE(current[0][0].toInt(), moved);
        QCOMPARE(model.entries(), servers(after));
    }

    void stateChangeUpdatesEveryRoleThatFollowsFromIt() {
        ServerListModel model;
        model.apply(servers("1"));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QJsonObject down = server("1").object();
        down.insert("state", "maintenance");
        model.apply({ServerEntry(down)});
        QCOMPARE(changed.count(), 1);
        const auto roles = changed[0][2].value<QList<int>>();
        for (const int role : {ServerListModel::StateRole, ServerListModel::StateLabelRole,
                               ServerListModel::OnlineRole, ServerListModel::PlayLabelRole})
            QVERIFY(roles.contains(role));
        QCOMPARE(model.data(model.index(0), ServerListModel::PlayLabelRole).toString(),
                 QStringLiteral("Недоступен"));
        QCOMPARE(model.data(model.index(0), ServerListModel::OnlineRole).toBool(), false);
    }

    // A master list of thousands of servers is held once: the whole list unfiltered and unsorted is the
    // list itself, and the model keeps the list it is given, also while a view reads its rows, follows
    // its current row and the rows are refreshed in place.
    void theWholeListIsHeldOnce() {
        const QList<ServerEntry> all = servers(ports(1, 50, 3));
        const QList<ServerEntry> shown = shownServers(all, {}, {});
        QVERIFY(shown.constData() == all.constData());

        ServerListModel model;
        const QList<ServerEntry> first = servers(ports(1, 50));
        model.apply(first);
        QVERIFY(model.entries().constData() == first.constData()); // the first list too
        model.followCurrent(7);
        model.apply(shown); // the players of every server changed
        QCOMPARE(model.data(model.index(7), ServerListModel::NameRole).toString(), QStringLiteral("S8"));
        model.followCurrent(9);
        QCOMPARE(model.entry(9).playerCount(), 3);
        QVERIFY(model.entries().constData() == all.constData());

        // A favourite first is another order: a list of its own.
        ServerQuery byPlayers;
        QVERIFY(shownServers(all, byPlayers, {all[9].key()}).constData() != all.constData());
    }
};

QTEST_GUILESS_MAIN(TestServerListModel)
#include "tst_server_list_model.moc"
