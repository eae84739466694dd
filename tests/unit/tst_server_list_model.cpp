#include "screens/server_list_model.h"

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
                                   << "4 3 2 1" << -1;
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

    void changedRowsAreReportedOnceAroundEachStructuralChange() {
        ServerListModel model;
        model.apply(servers("1:1 2:1 3:1 4:1 5:1"));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.apply(servers("1:1 2:2 3:1 4:2 5:1"));
        QCOMPARE(changed.count(), 1); // rows 1 to 3, the unchanged one between them re-read as it is
        QCOMPARE(changed[0][0].toModelIndex().row(), 1);
        QCOMPARE(changed[0][1].toModelIndex().row(), 3);
        QCOMPARE(changed[0][2].value<QList<int>>(), QList<int>{ServerListModel::DetailsRole});

        // Changes before an insertion are reported before it, those after it at their new rows.
        changed.clear();
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.apply(servers("1:7 2:2 9 3:1 4:2 5:8"));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed[0][0].toModelIndex().row(), 0);
        QCOMPARE(changed[0][1].toModelIndex().row(), 0);
        QCOMPARE(changed[1][0].toModelIndex().row(), 5);
        QCOMPARE(changed[1][1].toModelIndex().row(), 5);
        QCOMPARE(model.data(model.index(5), ServerListModel::DetailsRole).toString(),
                 QStringLiteral("Игроки: 8 / 0  •  Версия —"));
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
};

QTEST_GUILESS_MAIN(TestServerListModel)
#include "tst_server_list_model.moc"
