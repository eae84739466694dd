/*
 * Feeds JSON text of game servers to ServerEntry and to the two readers of a master list, and
 * checks what comes out. The first tests build an entry from a parsed object and look at its card
 * texts, its launch arguments, its round trip back to JSON and its equality. The later ones send a
 * whole HTTP answer through MasterListService::read, first alone, then against the list before it.
 * The yardstick is mostly what Qt's own JSON parser makes of the same text, or what reading the
 * same answer alone gives. The tests share no state, so they can run in any order.
 */
#include "net/https_client.h"
#include "servers/master_list.h"
#include "servers/master_list_reader.h"
#include "servers/server_entry.h"
#include "utils/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <limits>

// Lets std::optional<QString> be a column of a test table, whose cells are stored by meta type.
// The macro specialises a Qt template, so it has to stand outside the unnamed namespace below.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// Text that does not parse, or whose top level is no object, gives an empty object and no error. A
// typing slip in a row would thus go on as {}, which is why keptAsItCame() checks for it.
QJsonObject object(const char *json) {
    return QJsonDocument::fromJson(json).object();
}
ServerEntry entry(const char *json) {
    return ServerEntry(object(json));
}
// Text shows differences in how a number is held that a look at its value would miss. QJsonObject
// keeps its keys sorted, so the order in which members were inserted does not show here.
QByteArray written(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
const double kInfinite = std::numeric_limits<double>::infinity();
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
        // States are matched with their case: a capital letter makes the word an unknown state,
        // and the card then looks the same as with no state at all.
        QTest::newRow("Maintenance is not maintenance")
            << QByteArray(R"({"state":"Maintenance"})") << "Офлайн" << QColor() << "Недоступен" << false
            << "Veltrana Server"
            << "Игроки: 0 / 0  •  Версия —";
        QTest::newRow("Online is not online") << QByteArray(R"({"state":"Online"})") << "Офлайн" << QColor()
                                              << "Недоступен" << false << "Veltrana Server"
                                              << "Игроки: 0 / 0  •  Версия —";
        // A null member counts as an absent one, so each text falls back to the same default as in
        // the row without that member.
        QTest::newRow("nulls take the defaults")
            << QByteArray(R"({"state":null,"name":null,"players":null,"max_players":null,"version":null})")
            << "Офлайн" << QColor() << "Недоступен" << false << "Veltrana Server"
            << "Игроки: 0 / 0  •  Версия —";
        // Members are shown by their text, whatever JSON type they came as: the number 12.5 is a
        // name, "7" a player count, 1e3 is written out as 1000 and true becomes the version's
        // text.
        QTest::newRow("text forms of other JSON types")
            << QByteArray(R"({"state":"online","name":12.5,"players":"7","max_players":1e3,"version":true})")
            << "Онлайн" << QColor(0x27, 0xC2, 0x81) << "Играть" << true << "12.5"
            << "Игроки: 7 / 1000  •  Версия true";
        // An empty text is a value the server sent, unlike null, so the default name does not
        // replace it.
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
        // The error colour is handed in from outside, since the states without a colour of their
        // own take it from the theme; any distinct opaque colour would do for this test.
        const QColor shown = ServerEntry::stateColor(server.state(), error);
        QCOMPARE(shown, colour.isValid() ? colour : error);
        // Holds for both sources of the colour, the state's own and the one passed in.
        QCOMPARE(shown.alpha(), 255);
        QCOMPARE(server.playLabel(), play);
        QCOMPARE(server.isOnline(), online);
        QCOMPARE(server.name(), name);
        QCOMPARE(server.details(), details);
    }

    // The arguments come in a fixed order: address, port, server name, then token and user name,
    // each of the last two only when it holds a non-empty text. The comparison is of whole lists,
    // so a changed order fails too.
    void gameArguments_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<std::optional<QString>>("username");
        QTest::addColumn<QStringList>("arguments");
        const auto none = std::optional<QString>();
        const auto some = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };

        // The port is text here and a number in the next row; both end up as plain digits in the
        // argument.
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
        // The two session values are independent: a missing token does not hold back the user
        // name.
        QTest::newRow("name without token")
            << QByteArray(R"({"ip":"h","game_port":1,"name":"A"})") << none << some("u")
            << QStringList{"-server=h", "-port=1", "-serverName=A", "-username=u"};
        // An empty object still gives a full address, port and name, each from its default, and
        // the token is added to them as usual.
        QTest::newRow("defaults") << QByteArray("{}") << some("t") << none
                                  << QStringList{"-server=127.0.0.1", "-port=9999",
                                                 "-serverName=Veltrana Server", "-token=t"};
        // Each list element is one argument, so nothing is split or quoted: the port's text "1
        // -token=x" stays inside the -port element, and the quotes and the backslash of the name
        // arrive as they are.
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

    // The entry keeps the object in a form of its own: whatever the object holds comes back the same,
    // as a whole and member by member, whether the entry was made alone or with a whole list.
    void keptAsItCame_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("a server") << QByteArray(
            R"({"state":"online","name":"Север","players":37,"max_players":100,"ip":"10.0.0.5","game_port":7000})");
        // The escapes are undone by the parser, so the entry has to carry a real quote, backslash,
        // line break and U+0001 and give them back; \/ is just a slash by then.
        QTest::newRow("escapes") << QByteArray("{\"name\":\"a\\\"b\\\\c\\n\\t\\u0001\\/d\",\"ip\":\"\\\"\",\"v\":\"\\\\\"}");
        // A lone surrogate has no UTF-8 form, so a simple trip through UTF-8 would change a, b and
        // e. The pair in c and the literal character in d are the same code point and must survive
        // as such.
        QTest::newRow("lone surrogates and a pair")
            << QByteArray(R"({"a":"\ud800","b":"x\udc00y","c":"\ud83d\ude00","d":"😀","e":"\udbff"})");
        // U+FEFF at the start of a text can be taken for a byte order mark and dropped by a
        // decoder. It therefore stands first in a value, in an array element, in a nested key and
        // in a top-level key.
        QTest::newRow("noncharacters, separators, delete")
            << QByteArray(R"({"a":"\uffff\ufffe","b":"\u2028\u2029","c":"\u007f","d":"\ufeffz",)"
                          R"("e":["\ufeffz"],"f":{"\ufeffk":1},"\ufeffg":2})");
        // 9007199254740993 is 2^53 + 1, which a double cannot hold, and d and e are the ends of
        // the qint64 range: kept as doubles, these would come back changed.
        QTest::newRow("whole numbers") << QByteArray(R"({"a":0,"b":-5,"c":9007199254740993,)"
                                                     R"("d":-9223372036854775808,"e":9223372036854775807,)"
                                                     R"("f":12.0,"g":-0,"h":1e2})");
        // 9223372036854775808 is one more than the largest qint64, so it has to be held as a
        // double, and 5e-324 is the smallest positive double. Both show whether digits are lost on
        // the way through the entry's own form.
        QTest::newRow("fractions and beyond")
            << QByteArray(R"({"a":0.1,"b":-2.5e-7,"c":1e300,"d":1e18,"e":9223372036854775808,"f":5e-324,)"
                          R"("g":9007199254740994.0,"h":[-9007199254740994.0]})");
        QTest::newRow("true, false, null") << QByteArray(R"({"a":true,"b":false,"c":null})");
        // The texts contain brackets, commas and escaped quotes. A scan for the end of a nested
        // value that did not skip over texts would stop at the }] inside the first one.
        QTest::newRow("nested") << QByteArray(
            "{\"a\":[1,\"x,}]\\\"\",{\"b\":\"\\\"{\",\"c\":[[],{}]}],\"b\":{\"d\":{\"e\":0.5}},\"c\":[],\"d\":{}}");
        // Keys with a quote, a backslash, no characters and non-Latin letters. The Cyrillic one is
        // checked through the whole object only, as the loop over the members skips it.
        QTest::newRow("keys") << QByteArray("{\"we\\\"ird\":1,\"ключ\":\"з\",\"\":3,\"a\\\\\":[4],\"ip\":\"h\"}");
        QTest::newRow("nothing") << QByteArray("{}");
    }
    void keptAsItCame() {
        QFETCH(QByteArray, json);
        const QJsonObject original = object(json);
        // Without this a row that fails to parse would compare one empty object with another and
        // pass.
        QVERIFY(!original.isEmpty() || json == "{}");
        // The number in the middle is no server and is left out, while the same server twice gives
        // two entries: three elements in, two out.
        const QList<ServerEntry> listed = MasterListReader::fromArray(QJsonArray{original, 1, original});
        QCOMPARE(listed.size(), 2);
        const QString fallback = QStringLiteral("(none)");
        for (const ServerEntry &server : {ServerEntry(original), listed[0], listed[1]}) {
            QCOMPARE(server.object(), original);
            QCOMPARE(written(server.object()), written(original)); // whole numbers stay whole, and so on
            // The added keys may be missing from the object, which tests the fallback; where ip or
            // game_port is there already, it is merely checked twice.
            for (const QString &key : original.keys() + QStringList{"absent", "ip", "game_port"}) {
                const QByteArray latin1 = key.toLatin1();
                // toLatin1() puts a substitute for a character it cannot express, so a key that
                // does not come back the same has no Latin-1 form.
                if (QString::fromLatin1(latin1) != key)
                    continue; // field() takes Latin-1 keys
                QCOMPARE(server.field(QLatin1String(latin1), fallback),
                         json::memberText(original, QLatin1String(latin1)).value_or(fallback));
            }
            // These are derived texts. An entry made with a list must give the same ones as an
            // entry made alone, however it came to be stored.
            QCOMPARE(server.key(), ServerEntry(original).key());
            QCOMPARE(server.details(), ServerEntry(original).details());
            QVERIFY(server == ServerEntry(original));
        }
    }

    // An infinite number, which JSON cannot write, is kept too, and the address reads as from any object.
    void infiniteNumberKeptAsIs() {
        // One port of each kind, including null, an array and infinity itself. The odd member x
        // sits beside it, so the key has to come out right from an object that JSON text could not
        // carry.
        for (const QJsonValue &port : {QJsonValue(7000), QJsonValue("7000"), QJsonValue(0.5), QJsonValue(true),
                                       QJsonValue(), QJsonValue(QJsonArray{1}), QJsonValue(kInfinite)}) {
            const QJsonObject plain{{"ip", "h"}, {"game_port", port}, {"name", "A"}};
            QJsonObject odd = plain;
            odd.insert("x", -kInfinite);
            const ServerEntry server(odd);
            QCOMPARE(server.object(), odd);
            QCOMPARE(server.object().value("x").toDouble(), -kInfinite);
            QCOMPARE(server.field(QLatin1String("x"), {}), json::memberText(odd, QLatin1String("x")).value());
            // The expected key comes from an object of address and port only, so neither the name
            // nor the infinite member may enter it.
            QCOMPARE(server.key(), ServerEntry(QJsonObject{{"ip", "h"}, {"game_port", port}}).key());
            QCOMPARE(server.name(), "A");
            // The two objects differ in x alone; an equality that lost or ignored the infinite
            // value would call them the same.
            QVERIFY(!(server == ServerEntry(plain)));
            QVERIFY(server == ServerEntry(odd));
        }
    }

    // Two entries are equal exactly when their objects are, as JSON compares them.
    void equality_data() {
        QTest::addColumn<QJsonObject>("a");
        QTest::addColumn<QJsonObject>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("the same") << object(R"({"ip":"h","players":1})") << object(R"({"ip":"h","players":1})")
                                  << true;
        QTest::newRow("members in another order") << object(R"({"players":1,"ip":"h","n":{"x":1,"y":[2]}})")
                                                  << object(R"({"ip":"h","n":{"y":[2],"x":1},"players":1})")
                                                  << true;
        QTest::newRow("players differ") << object(R"({"ip":"h","players":1})")
                                        << object(R"({"ip":"h","players":2})") << false;
        QTest::newRow("12 and 12.0") << object(R"({"p":12})") << object(R"({"p":12.0})") << true;
        QTest::newRow("0.5 written two ways") << object(R"({"p":0.5})") << object(R"({"p":5e-1})") << true;
        // Built directly and not parsed: one side holds a qint64, the other a double, and
        // QJsonValue keeps these apart although both are 10^18. The rows with 12.0 and
        // 9007199254740994.0 are equal because there both sides come from the parser.
        QTest::newRow("a whole number and a fraction's type of the same value")
            << QJsonObject{{"p", qint64(1'000'000'000'000'000'000)}} << QJsonObject{{"p", 1e18}} << false;
        QTest::newRow("whole digits with and without a point beyond 2^53")
            << object(R"({"p":9007199254740994})") << object(R"({"p":9007199254740994.0})") << true;
        // As doubles both would be 9007199254740992, since 2^53 + 1 rounds to 2^53. A false result
        // here needs a comparison of the whole numbers themselves.
        QTest::newRow("whole numbers beyond 2^53")
            << object(R"({"p":9007199254740993})") << object(R"({"p":9007199254740992})") << false;
        QTest::newRow("a fraction and a whole number") << object(R"({"p":0.5})") << object(R"({"p":1})") << false;
        QTest::newRow("text and number") << object(R"({"p":"12"})") << object(R"({"p":12})") << false;
        QTest::newRow("null and absent") << object(R"({"p":null})") << object("{}") << false;
        QTest::newRow("arrays in another order") << object(R"({"p":[1,2]})") << object(R"({"p":[2,1]})") << false;
        QTest::newRow("a nested fraction") << object(R"({"p":[{"q":1.5}]})") << object(R"({"p":[{"q":1.5}]})")
                                           << true;
        QTest::newRow("lone surrogates") << object(R"({"p":"\ud800"})") << object(R"({"p":"\ud801"})") << false;
        // Qt writes an infinite number to JSON text as null, so an equality working on that text
        // would wrongly match these two.
        QTest::newRow("infinite and null") << QJsonObject{{"p", kInfinite}} << object(R"({"p":null})") << false;
        QTest::newRow("infinite and infinite") << QJsonObject{{"p", kInfinite}} << QJsonObject{{"p", kInfinite}}
                                               << true;
    }
    void equality() {
        QFETCH(QJsonObject, a);
        QFETCH(QJsonObject, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal); // the case is what it says
        QCOMPARE(ServerEntry(a) == ServerEntry(b), equal);
        QCOMPARE(ServerEntry(b) == ServerEntry(a), equal);
        // The same comparison with an entry made by the list reader. If the reader dropped the
        // object, value(0) would give a default entry, which equals only the entry of an empty
        // object.
        QCOMPARE(MasterListReader::fromArray(QJsonArray{a}).value(0) == ServerEntry(b), equal);
    }

    // A default-made entry, and one moved from, is the entry of an empty object.
    void emptyEntries() {
        // The default entry must behave like one made from {}: same equality, an empty object
        // back, and the caller's fallback for any field.
        QVERIFY(ServerEntry() == ServerEntry(QJsonObject()));
        QCOMPARE(ServerEntry().object(), QJsonObject());
        QCOMPARE(ServerEntry().field(QLatin1String("ip"), "x"), "x");
        ServerEntry moved = entry(R"({"ip":"h","name":"A"})");
        const ServerEntry taken = std::move(moved);
        QCOMPARE(taken.name(), "A");
        QVERIFY(moved == ServerEntry()); // what is left of a moved entry is an empty one
        QCOMPARE(moved.key(), ServerEntry().key());
    }

    // An answer of plain servers is read straight from its text, any other is parsed: either way the
    // servers (or the refusal) are what reading the parsed answer gives.
    void plainAnswersReadStraight_data() {
        // The second column says whether fromPlainArray() takes the text itself. False does not
        // mean a bad answer: many of these rows are valid JSON that is left to the parser.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("plain");
        // The keys of each server stand in rising order, as the plain reader requires; a member
        // added here has to go to its sorted place or the row turns false.
        const QByteArray servers =
            R"([{"game_port":7000,"ip":"10.0.0.1","max_players":64,"name":"Север","players":12,)"
            R"("state":"online","version":"1.0.2"},{"ip":"h","name":"Юг ★","players":-3,"state":"offline"}])";
        QTest::newRow("servers") << servers << true;
        QTest::newRow("white space everywhere")
            << QByteArray(" \r\n[\t{ \"a\" : 1 ,\n\"b\":\"x y\" } ,{}\n] \n") << true;
        QTest::newRow("nothing") << QByteArray("[]") << true;
        QTest::newRow("an empty server") << QByteArray("[{}]") << true;
        // Fifteen digits is the longest number the rows show as plain; the row with 16 digits goes
        // to the parser, as does -0.
        QTest::newRow("numbers") << QByteArray(R"([{"a":0,"b":-7,"c":999999999999999,"d":-999999999999999}])")
                                 << true;
        QTest::newRow("true, false, null") << QByteArray(R"([{"a":true,"b":false,"c":null}])") << true;
        // The bytes are U+007F, U+FFFF and U+FFFE. The last two take three bytes each in UTF-8,
        // which is still plain; the four-byte characters of the next two rows are not.
        QTest::newRow("delete, noncharacters")
            << QByteArray("[{\"a\":\"\x7F\",\"b\":\"\xEF\xBF\xBF\xEF\xBF\xBE\"}]") << true;
        QTest::newRow("beyond the first 65,536 characters") << QByteArray(R"([{"a":"😀"}])") << false;
        QTest::newRow("the last code point") << QByteArray("[{\"a\":\"\xF4\x8F\xBF\xBF\"}]") << false;
        // The mark is accepted in front of the whole answer, but the same three bytes at the start
        // of a text make the answer not plain.
        QTest::newRow("a byte order mark before the answer") << QByteArray("\xEF\xBB\xBF[{\"a\":1}]") << true;
        // Here and in the next two rows the keys do not strictly rise: b before a, a twice, ab
        // before a. A parsed object sorts its keys and holds each once, so such text does not
        // match the object's own order and is parsed instead.
        QTest::newRow("keys out of order") << QByteArray(R"([{"b":1,"a":2}])") << false;
        QTest::newRow("a key twice") << QByteArray(R"([{"a":1,"a":2}])") << false;
        QTest::newRow("a key that starts another") << QByteArray(R"([{"ab":1,"a":2}])") << false;
        QTest::newRow("an escape") << QByteArray("[{\"a\":\"x\\\"y\"}]") << false;
        QTest::newRow("an escaped slash") << QByteArray(R"([{"a":"x\/y"}])") << false;
        QTest::newRow("an escape in a key") << QByteArray(R"([{"\u0061":1}])") << false;
        QTest::newRow("a key beyond ASCII") << QByteArray(R"([{"ключ":1,"a":2}])") << false;
        QTest::newRow("a byte order mark in a text") << QByteArray("[{\"a\":\"\xEF\xBB\xBFx\"}]") << false;
        QTest::newRow("a fraction") << QByteArray(R"([{"a":1.0}])") << false;
        QTest::newRow("an exponent") << QByteArray(R"([{"a":1e2}])") << false;
        QTest::newRow("16 digits") << QByteArray(R"([{"a":9007199254740993}])") << false;
        QTest::newRow("minus zero") << QByteArray(R"([{"a":-0}])") << false;
        QTest::newRow("nested") << QByteArray(R"([{"a":[1],"b":{"c":2}}])") << false;
        // Valid and accepted, but not plain: the parser reads it and the list keeps just the one
        // object of the three elements.
        QTest::newRow("not only servers") << QByteArray(R"([1,{"a":1},"x"])") << false;
        QTest::newRow("a leading zero") << QByteArray(R"([{"a":01}])") << false;
        QTest::newRow("a control character") << QByteArray("[{\"a\":\"x\ty\"}]") << false;
        QTest::newRow("a comma too many") << QByteArray(R"([{"a":1},])") << false;
        QTest::newRow("a comma too many in a server") << QByteArray(R"([{"a":1,}])") << false;
        QTest::newRow("more after the list") << QByteArray(R"([{"a":1}] [])") << false;
        QTest::newRow("cut short") << QByteArray("[{\"a\":\"x") << false;
        QTest::newRow("a word run on") << QByteArray(R"([{"a":truex}])") << false;
        // Valid JSON that is not a list, so it is not plain and read() refuses it as well.
        QTest::newRow("a server alone") << QByteArray(R"({"a":1})") << false;
        QTest::newRow("not UTF-8") << QByteArray("[{\"a\":\"\xC3\"}]") << false;
        // The length is given because the constructor would otherwise stop at the NUL: nine
        // characters of list and the NUL make ten.
        QTest::newRow("a NUL") << QByteArray("[{\"a\":1}]\0", 10) << false;
    }
    void plainAnswersReadStraight() {
        QFETCH(QByteArray, body);
        QFETCH(bool, plain);
        https::Response reply;
        reply.status = 200;
        reply.contentType = "application/json";
        reply.body = body;
        // Body text that cannot be had as UTF-8 counts as not plain, so the reader is not called
        // without bytes.
        const std::optional<QByteArrayView> bytes = https::utf8Body(reply);
        QCOMPARE(bytes && MasterListReader::fromPlainArray(*bytes).has_value(), plain);

        const std::optional<QJsonValue> parsed = https::decodeJson(reply);
        const MasterListService::Result read = MasterListService::read(reply, MasterListService::kTimeout);
        // The reading succeeds exactly when the parsed answer is an array. Once both sides have
        // refused, there is nothing left to compare, hence the return.
        QCOMPARE(read.has_value(), parsed && parsed->isArray());
        if (!read)
            return;
        // The reference list goes through the parser even for plain rows, so for them the two ways
        // of reading are compared entry by entry.
        const QList<ServerEntry> expected = MasterListReader::fromArray(parsed->toArray());
        QCOMPARE(read->size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QVERIFY((*read)[i] == expected[i]);
            QCOMPARE((*read)[i].object(), expected[i].object());
            QCOMPARE((*read)[i].key(), expected[i].key());
            QCOMPARE((*read)[i].details(), expected[i].details());
            QCOMPARE((*read)[i].displayName(), expected[i].displayName());
        }
    }

    // A refresh read against the list before it: the servers that did not change are the entries of the
    // list before, the others are made anew, and the list is what reading it alone gives; whether the
    // answer is read straight or parsed (a fraction in each server).
    void readingSharesTheServersThatDidNotChange_data() {
        QTest::addColumn<QByteArray>("extra");
        QTest::newRow("read straight") << QByteArray();
        QTest::newRow("parsed") << QByteArray(R"(,"z":0.5)");
    }
    void readingSharesTheServersThatDidNotChange() {
        QFETCH(QByteArray, extra);
        const auto read = [&](QByteArray body, const QList<ServerEntry> &previous) {
            https::Response reply;
            reply.status = 200;
            reply.contentType = "application/json";
            // Adds the extra member to each server by its closing brace: {"ip":"c"} becomes
            // {"ip":"c","z":0.5}, and the fraction sends the answer to the parser. This works only
            // while the servers hold no nested object and no brace in a text.
            reply.body = body.replace("}", extra + "}");
            const MasterListService::Result servers =
                MasterListService::read(reply, MasterListService::kTimeout, previous);
            // A refused answer becomes an empty list, which the check of the size below then
            // catches.
            return servers.value_or(QList<ServerEntry>());
        };
        const QList<ServerEntry> before =
            read(R"([{"ip":"a","players":1},{"ip":"b","name":"Юг","players":2},{"ip":"c"}])", {});
        // Against the list before: a and c are unchanged, b goes from 2 players to 5, and d is new
        // at the end.
        const QByteArray next =
            R"([{"ip":"a","players":1},{"ip":"b","name":"Юг","players":5},{"ip":"c"},{"ip":"d"}])";
        const QList<ServerEntry> after = read(next, before);

        QCOMPARE(after, read(next, {}));
        QCOMPARE(after.size(), 4);
        // Equal content would not be enough here: isSameEntry() asks whether the entry was taken
        // over from the list before, which == cannot tell.
        QVERIFY(after[0].isSameEntry(before[0]));
        QVERIFY(!after[1].isSameEntry(before[1]));
        QCOMPARE(after[1].players(), QStringLiteral("5"));
        // The changed server holds the texts that did not change once, with its entry before.
        QCOMPARE(after[1].key().constData(), before[1].key().constData());
        // Compares the addresses of the characters, not the texts, so it holds only if both
        // entries share one buffer.
        QCOMPARE(after[1].name().constData(), before[1].name().constData());
        // The details contain the player count, so this text has to be made anew when 2 becomes 5.
        QVERIFY(after[1].details() != before[1].details());
        QVERIFY(after[2].isSameEntry(before[2]));
        QCOMPARE(after[3].ip(), QStringLiteral("d"));
        // The list before in another order: each server is compared with the one at its place.
        const QList<ServerEntry> reversed{before[2], before[1], before[0]};
        // Place 0 now faces c and place 2 faces a, so neither entry is taken over although both
        // servers were in the list before. The result must still equal the list read in the usual
        // order.
        const QList<ServerEntry> again = read(next, reversed);
        QCOMPARE(again, after);
        QVERIFY(!again[0].isSameEntry(before[0]));
        QVERIFY(!again[2].isSameEntry(before[2]));
    }

    // A server whose entry before differs in one member or its form: what the new entry reads of it is
    // what reading it alone gives, whatever it takes over from the entry before.
    void aChangedServerReadsAsItsOwnText_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        // The base server, with its keys in sorted order. Most rows change one member of it, on
        // either the side before or the side after.
        const QByteArray all = R"({"game_port":7777,"ip":"10.0.0.1","max_players":100,"name":"Север",)"
                               R"("players":12,"state":"online","version":"1.2"})";
        // Works on a copy, so the base text stays as it is. replace() changes each occurrence, so
        // the text searched for must occur once in the base: "100" does, as the address reads
        // 10.0.0.1.
        const auto with = [&](const char *from, const char *to) { return QByteArray(all).replace(from, to); };
        // The old number is the start of the new one. If the length of the old entry's 12 were
        // reused, 123 would read as 12; the next row tests the opposite, where a stale length
        // would reach past the number.
        QTest::newRow("players, more digits") << all << with("\"players\":12", "\"players\":123");
        QTest::newRow("players, fewer digits") << with("\"players\":12", "\"players\":123") << all;
        // The card shows the same count, but the member is now a text, so the object given back
        // has to differ from the one before.
        QTest::newRow("players as text") << all << with("\"players\":12", "\"players\":\"12\"");
        QTest::newRow("places") << all << with("100", "1000");
        QTest::newRow("name") << all << with("Север", "Северный");
        QTest::newRow("name, shorter") << with("Север", "Северный") << all;
        // "onlin" is the beginning of "online" but no known state; a comparison that stopped at
        // the shorter text would leave the server online.
        QTest::newRow("state") << all << with("online", "onlin");
        QTest::newRow("version") << all << with("1.2", "1.2.1");
        QTest::newRow("port") << all << with("7777", "77770");
        QTest::newRow("port, fewer digits") << with("7777", "77770") << all;
        QTest::newRow("address") << all << with("10.0.0.1", "10.0.0.10");
        // A number has no closing quote to end it, so 10 after 100 shows whether its end is found
        // in the new text.
        QTest::newRow("address a number, fewer digits")
            << with("\"10.0.0.1\"", "100") << with("\"10.0.0.1\"", "10");
        QTest::newRow("version a number, fewer digits") << with("\"1.2\"", "12") << with("\"1.2\"", "1");
        QTest::newRow("name added") << with("\"name\":\"Север\",", "") << all;
        QTest::newRow("name gone") << all << with("\"name\":\"Север\",", "");
        QTest::newRow("name null") << all << with("\"Север\"", "null");
        // The new member sorts first and moves all the others along, so positions remembered from
        // the entry before no longer fit.
        QTest::newRow("a member before all") << all << with("{", R"({"a":1,)");
        // The opposite case: the members before z keep their places, and only the end of the
        // object differs.
        QTest::newRow("nothing but the end") << all << with("}", R"(,"z":1})");
    }
    void aChangedServerReadsAsItsOwnText() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const auto read = [](const QByteArray &body, const QList<ServerEntry> &previous) {
            https::Response reply;
            reply.status = 200;
            reply.contentType = "application/json";
            reply.body = "[" + body + "]";
            return MasterListService::read(reply, MasterListService::kTimeout, previous)
                .value_or(QList<ServerEntry>());
        };
        // Gathers what the entry reads or derives from its members as texts, so one comparison
        // covers them all and a failure names the place in the list that differs.
        const auto shown = [](const ServerEntry &server) {
            return QStringList{server.name(),
                               server.displayName(),
                               server.searchName(),
                               server.stateText(),
                               QString::number(int(server.state())),
                               QString::number(server.playerCount()),
                               QString::number(server.placeCount()),
                               server.details(),
                               server.key()};
        };
        const QList<ServerEntry> previous = read(before, {});
        const QList<ServerEntry> alone = read(after, {});
        // The only difference from the line above is the list before, so any difference in the
        // result comes from what was taken over from it.
        const QList<ServerEntry> refreshed = read(after, previous);
        QCOMPARE(previous.size(), 1);
        QCOMPARE(refreshed.size(), 1);
        QCOMPARE(shown(refreshed[0]), shown(alone[0]));
        // The whole object catches what the shown texts cannot, such as 12 and "12" as the player
        // count.
        QCOMPARE(refreshed[0].object(), alone[0].object());
    }

    void keyIsAddressAndPortAsSent() {
        // Name and player count are not part of the key, so a server keeps its key when these
        // change between two refreshes.
        QCOMPARE(entry(R"({"ip":"h","game_port":1,"name":"A","players":1})").key(),
                 entry(R"({"ip":"h","game_port":1,"name":"B","players":9})").key());
        // The port enters the key untrimmed: "1 " with its space is another server than 1.
        QVERIFY(entry(R"({"ip":"h","game_port":1})").key() != entry(R"({"ip":"h","game_port":"1 "})").key());
        // An absent field is not the default text that stands in for it.
        QVERIFY(entry(R"({})").key() != entry(R"({"ip":"127.0.0.1","game_port":"9999"})").key());
    }
};

// No GUI application is needed, since QColor is a plain value. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServerEntry)
#include "tst_server_entry.moc"
