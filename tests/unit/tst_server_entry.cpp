#include "services/server_entry.h"

#include <QJsonDocument>
#include <QtTest>

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
ServerEntry entry(const char *json) {
    return ServerEntry(QJsonDocument::fromJson(json).object());
}
} // namespace

// What a server card shows and what the game client gets, read from the server object as it came.
class TestServerEntry : public QObject {
    Q_OBJECT

private slots:
    void card_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QColor>("colour"); // an invalid colour stands for the theme's error colour
        QTest::addColumn<QString>("play");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("details");

        QTest::newRow("online")
            << QByteArray(
                   R"({"state":"online","name":"Север","players":37,"max_players":100,"version":"1.0.0"})")
            << "Онлайн" << QColor(0x27, 0xC2, 0x81) << "Играть" << true << "Север"
            << "Игроки: 37 / 100  •  Версия 1.0.0";
        QTest::newRow("maintenance") << QByteArray(R"({"state":"maintenance"})") << "Техработы"
                                     << QColor(0xFF, 0x98, 0x00) << "Недоступен" << false << "Veltrana Server"
                                     << "Игроки: 0 / 0  •  Версия —";
        QTest::newRow("disabled") << QByteArray(R"({"state":"disabled"})") << "Отключён"
                                  << QColor(0x9E, 0x9E, 0x9E) << "Недоступен" << false << "Veltrana Server"
                                  << "Игроки: 0 / 0  •  Версия —";
        QTest::newRow("no state") << QByteArray(R"({"name":"A"})") << "Офлайн" << QColor() << "Недоступен"
                                  << false << "A"
                                  << "Игроки: 0 / 0  •  Версия —";
        QTest::newRow("Maintenance is not maintenance")
            << QByteArray(R"({"state":"Maintenance"})") << "Офлайн" << QColor() << "Недоступен" << false
            << "Veltrana Server"
            << "Игроки: 0 / 0  •  Версия —";
        QTest::newRow("Online is not online") << QByteArray(R"({"state":"Online"})") << "Офлайн" << QColor()
                                              << "Недоступен" << false << "Veltrana Server"
                                              << "Игроки: 0 / 0  •  Версия —";
        QTest::newRow("nulls take the defaults")
            << QByteArray(R"({"state":null,"name":null,"players":null,"max_players":null,"version":null})")
            << "Офлайн" << QColor() << "Недоступен" << false << "Veltrana Server"
            << "Игроки: 0 / 0  •  Версия —";
        QTest::newRow("text forms of other JSON types")
            << QByteArray(R"({"state":"online","name":12.5,"players":"7","max_players":1e3,"version":true})")
            << "Онлайн" << QColor(0x27, 0xC2, 0x81) << "Играть" << true << "12.5"
            << "Игроки: 7 / 1000  •  Версия true";
        QTest::newRow("an empty name stays empty")
            << QByteArray(R"({"name":""})") << "Офлайн" << QColor() << "Недоступен" << false << ""
            << "Игроки: 0 / 0  •  Версия —";
    }
    void card() {
        QFETCH(QByteArray, json);
        QFETCH(QString, label);
        QFETCH(QColor, colour);
        QFETCH(QString, play);
        QFETCH(bool, online);
        QFETCH(QString, name);
        QFETCH(QString, details);
        const ServerEntry server = entry(json);
        QCOMPARE(server.stateLabel(), label);
        const QColor error(0xBA, 0x1A, 0x1A);
        const QColor shown = ServerEntry::stateColor(server.state(), error);
        QCOMPARE(shown, colour.isValid() ? colour : error);
        QCOMPARE(shown.alpha(), 255);
        QCOMPARE(server.playLabel(), play);
        QCOMPARE(server.isOnline(), online);
        QCOMPARE(server.name(), name);
        QCOMPARE(server.details(), details);
    }

    void gameArguments_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<std::optional<QString>>("username");
        QTest::addColumn<QStringList>("arguments");
        const auto none = std::optional<QString>();
        const auto some = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };

        QTest::newRow("token and name")
            << QByteArray(R"({"ip":"10.0.0.5","game_port":"7000","name":"Север"})") << some("tok")
            << some("ёжик")
            << QStringList{"-server=10.0.0.5", "-port=7000", "-serverName=Север", "-token=tok",
                           "-username=ёжик"};
        QTest::newRow("no session") << QByteArray(R"({"ip":"10.0.0.5","game_port":7777,"name":"A"})") << none
                                    << none << QStringList{"-server=10.0.0.5", "-port=7777", "-serverName=A"};
        QTest::newRow("empty token and name are left out")
            << QByteArray(R"({"ip":"h","game_port":1,"name":"A"})") << some("") << some("")
            << QStringList{"-server=h", "-port=1", "-serverName=A"};
        QTest::newRow("name without token")
            << QByteArray(R"({"ip":"h","game_port":1,"name":"A"})") << none << some("u")
            << QStringList{"-server=h", "-port=1", "-serverName=A", "-username=u"};
        QTest::newRow("defaults") << QByteArray("{}") << some("t") << none
                                  << QStringList{"-server=127.0.0.1", "-port=9999",
                                                 "-serverName=Veltrana Server", "-token=t"};
        QTest::newRow("values are kept whole")
            << QByteArray("{\"ip\":\"a b\",\"game_port\":\"1 -token=x\","
                          "\"name\":\"Арена \\\"Сокол\\\" \\\\ 2 x 2\"}")
            << none << none
            << QStringList{"-server=a b", "-port=1 -token=x", "-serverName=Арена \"Сокол\" \\ 2 x 2"};
    }
    void gameArguments() {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<QString>, token);
        QFETCH(std::optional<QString>, username);
        QFETCH(QStringList, arguments);
        QCOMPARE(entry(json).gameArguments(token, username), arguments);
    }

    void keyIsAddressAndPortAsSent() {
        QCOMPARE(entry(R"({"ip":"h","game_port":1,"name":"A","players":1})").key(),
                 entry(R"({"ip":"h","game_port":1,"name":"B","players":9})").key());
        QVERIFY(entry(R"({"ip":"h","game_port":1})").key() != entry(R"({"ip":"h","game_port":"1 "})").key());
        // An absent field is not the default text that stands in for it.
        QVERIFY(entry(R"({})").key() != entry(R"({"ip":"127.0.0.1","game_port":"9999"})").key());
    }
};

QTEST_GUILESS_MAIN(TestServerEntry)
#include "tst_server_entry.moc"
