/*
 * Checks the three steps that take a join link from the command line to a server. onCommandLine()
 * decides whether the arguments carry a link and hands over its text unjudged, parse() turns such
 * a text into a host and port or refuses it, and names() tells whether a server's listed address
 * and port are those of the link. Each step is tested by a table of rows, and the refused
 * spellings matter as much as the accepted ones.
 */
#include "servers/join_link.h"

#include <QtTest>

// Lets QTest keep an optional link in a data column and fetch it by type. It has to stand outside
// any namespace and before the first use of the column.
Q_DECLARE_METATYPE(std::optional<JoinLink>)

// Join links come from outside: exactly veltrana://join/HOST:PORT is read, anything else is refused.
class TestJoinLink : public QObject {
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();

    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<JoinLink>>("link");
        // An empty optional, the expected result of every row whose text must not be read.
        const std::optional<JoinLink> refused;
        auto link = [](const QString &host, quint16 port) {
            return std::optional<JoinLink>(JoinLink{host, port});
        };

        QTest::newRow("name") << "veltrana://join/play.example.org:7777" << link("play.example.org", 7777);
        QTest::newRow("ipv4") << "veltrana://join/192.0.2.1:1" << link("192.0.2.1", 1);
        QTest::newRow("highest port") << "veltrana://join/h:65535" << link("h", 65535);
        // Scheme and action are matched without regard to case, while the host keeps the case it
        // was written in, as "name case kept" shows.
        QTest::newRow("scheme in capitals") << "VELTRANA://join/h:7" << link("h", 7);
        QTest::newRow("join in mixed case") << "Veltrana://JoIn/h:7" << link("h", 7);
        // The brackets only keep the address's colons apart from the one before the port, so they
        // are not part of the host that comes back.
        QTest::newRow("ipv6 without brackets returned") << "veltrana://join/[::1]:7777" << link("::1", 7777);
        // The address is returned as it was written, neither lower-cased nor shortened; making
        // spellings equal is left to names().
        QTest::newRow("ipv6 long form") << "veltrana://join/[2001:DB8::a:1]:80/" << link("2001:DB8::a:1", 80);
        QTest::newRow("one trailing slash") << "veltrana://join/h:7/" << link("h", 7);
        QTest::newRow("name case kept") << "veltrana://join/Play.Example:7" << link("Play.Example", 7);

        QTest::newRow("port 0") << "veltrana://join/h:0" << refused;
        // One past the highest port. Cut down to a quint16 it would become 0, so the range has to
        // be checked on a wider number.
        QTest::newRow("port above 65535") << "veltrana://join/h:65536" << refused;
        // This is 2^32 + 7: kept in 32 bits it would wrap round to port 7 and look valid.
        QTest::newRow("port far above") << "veltrana://join/h:4294967303" << refused;
        QTest::newRow("port with letters") << "veltrana://join/h:77a" << refused;
        QTest::newRow("port signed") << "veltrana://join/h:+77" << refused;
        // These are Arabic-Indic digits, which QChar::isDigit() counts as digits; only 0 to 9 are
        // read here.
        QTest::newRow("port in other digits") << QString::fromUtf8("veltrana://join/h:٧٧") << refused;
        QTest::newRow("missing port") << "veltrana://join/h" << refused;
        QTest::newRow("empty port") << "veltrana://join/h:" << refused;
        QTest::newRow("empty host") << "veltrana://join/:7" << refused;
        QTest::newRow("nothing after join") << "veltrana://join/" << refused;
        QTest::newRow("empty ipv6") << "veltrana://join/[]:7" << refused;
        // Without brackets nothing tells the address's last group from the port, so the text is
        // refused and not split at the last colon.
        QTest::newRow("ipv6 unbracketed") << "veltrana://join/::1:7" << refused;
        QTest::newRow("ipv6 unclosed") << "veltrana://join/[::1:7" << refused;
        QTest::newRow("ipv6 no port") << "veltrana://join/[::1]" << refused;
        QTest::newRow("ipv6 zone") << "veltrana://join/[fe80::1%25eth0]:7" << refused;
        QTest::newRow("not an address in brackets") << "veltrana://join/[host]:7" << refused;
        QTest::newRow("extra segment") << "veltrana://join/h:7/x" << refused;
        QTest::newRow("two trailing slashes") << "veltrana://join/h:7//" << refused;
        QTest::newRow("empty authority") << "veltrana:///join/h:7" << refused;
        QTest::newRow("empty segment") << "veltrana://join//h:7" << refused;
        QTest::newRow("no slashes") << "veltrana:join/h:7" << refused;
        QTest::newRow("other action") << "veltrana://joins/h:7" << refused;
        QTest::newRow("query") << "veltrana://join/h:7?token=x" << refused;
        QTest::newRow("fragment") << "veltrana://join/h:7#x" << refused;
        QTest::newRow("query after slash") << "veltrana://join/h:7/?x" << refused;
        QTest::newRow("userinfo") << "veltrana://join/user@h:7" << refused;
        QTest::newRow("userinfo with password") << "veltrana://join/u:p@h:7" << refused;
        // %2e stands for a dot, but escapes are refused and not decoded, so a host has one
        // spelling only.
        QTest::newRow("percent encoded") << "veltrana://join/h%2e:7" << refused;
        QTest::newRow("space inside") << "veltrana://join/h :7" << refused;
        QTest::newRow("leading space") << " veltrana://join/h:7" << refused;
        QTest::newRow("trailing newline") << "veltrana://join/h:7\n" << refused;
        QTest::newRow("control character") << QStringLiteral("veltrana://join/h\x01:7") << refused;
        // The NUL is added as a QChar because a C string would end at it, leaving the row with a
        // valid link.
        QTest::newRow("nul") << QString(QStringLiteral("veltrana://join/h:7") + QChar(u'\0')) << refused;
        QTest::newRow("non-ascii host") << QString::fromUtf8("veltrana://join/сервер:7") << refused;
        QTest::newRow("empty label") << "veltrana://join/a..b:7" << refused;
        QTest::newRow("leading dot") << "veltrana://join/.a:7" << refused;
        QTest::newRow("markup") << "veltrana://join/<b>h</b>:7" << refused;
        QTest::newRow("other scheme") << "https://join/h:7" << refused;
        QTest::newRow("scheme only") << "veltrana://" << refused;
        QTest::newRow("empty") << "" << refused;
        // The longest host is a single label of 253 letters and is still read, so the limit of 63
        // characters that DNS sets for one label is not applied here.
        const QString longest =
            QStringLiteral("veltrana://join/") + QString(253, u'a') + QStringLiteral(":7");
        QTest::newRow("longest host") << longest << link(QString(253, u'a'), 7);
        // Starts like the accepted "h:7/" and goes on with slashes only, so a reader that strips
        // all trailing slashes would take it.
        QTest::newRow("over-long") << QStringLiteral("veltrana://join/h:7/") + QString(100000, u'/')
                                   << refused;
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(std::optional<JoinLink>, link);
        const std::optional<JoinLink> parsed = joinlink::parse(text);
        // Compared first, so that an accepted text that should be refused, or the reverse, ends
        // the test before `parsed` is dereferenced below.
        QCOMPARE(parsed.has_value(), link.has_value());
        if (link) {
            QCOMPARE(parsed->host, link->host);
            QCOMPARE(parsed->port, link->port);
        }
    }

    // The master list's texts that a link names, and those it does not.
    void names_data() {
        // The link goes in as text and through parse(), so names() is tested on the values parse()
        // really gives; `ip` and `port` are plain texts as a list would hold them.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("named");

        QTest::newRow("same") << "veltrana://join/192.0.2.1:7000"
                              << "192.0.2.1"
                              << "7000" << true;
        QTest::newRow("other port") << "veltrana://join/192.0.2.1:7000"
                                    << "192.0.2.1"
                                    << "7001" << false;
        // The link's address is a prefix of the listed one, so this row fails if only the
        // beginnings are compared.
        QTest::newRow("other address") << "veltrana://join/192.0.2.1:7000"
                                       << "192.0.2.10"
                                       << "7000" << false;
        // 07000 is the same number as 7000, yet it does not match: the listed port has to be
        // written the way the link's number is.
        QTest::newRow("port text padded") << "veltrana://join/h:7000"
                                          << "h"
                                          << "07000" << false;
        QTest::newRow("port text spaced") << "veltrana://join/h:7000"
                                          << "h"
                                          << "7000 " << false;
        QTest::newRow("name in other case") << "veltrana://join/Play.Example:1"
                                            << "play.example"
                                            << "1" << true;
        QTest::newRow("ipv6 listed bare") << "veltrana://join/[::1]:1"
                                          << "::1"
                                          << "1" << true;
        QTest::newRow("ipv6 listed in brackets") << "veltrana://join/[::1]:1"
                                                 << "[::1]"
                                                 << "1" << true;
        // IPv6 addresses are compared by value: 2001:db8::1 and 2001:DB8:0::1 differ in case and
        // in how zeros are shortened, but are one address.
        QTest::newRow("ipv6 other spelling") << "veltrana://join/[2001:db8::1]:1"
                                             << "2001:DB8:0::1"
                                             << "1" << true;
        QTest::newRow("ipv6 other address") << "veltrana://join/[::1]:1"
                                            << "::2"
                                            << "1" << false;
        // No name is looked up, so localhost does not match ::1 even where it resolves to it.
        QTest::newRow("ipv6 against name") << "veltrana://join/[::1]:1"
                                           << "localhost"
                                           << "1" << false;
        // The colon makes the listed text look like IPv6, but it is no address; it must match
        // neither as one nor as the name "h" with something after it.
        QTest::newRow("name against junk ipv6") << "veltrana://join/h:1"
                                                << "h:"
                                                << "1" << false;
    }
    void names() {
        QFETCH(QString, text);
        QFETCH(QString, ip);
        QFETCH(QString, port);
        QFETCH(bool, named);
        const std::optional<JoinLink> link = joinlink::parse(text);
        // Each row needs a valid link, including those that expect false; otherwise a refused text
        // could pass for one that merely does not match.
        QVERIFY(link);
        QCOMPARE(joinlink::names(*link, ip, port), named);
    }
};

// Which command lines carry a link: "--link" and the link (what the installer registers), or a bare
// link alone (what older installations registered). Whatever a page's link could add after it, or
// put before it, refuses it whole; the toolkit's own options are no link and are not read at all.
void TestJoinLink::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    // The kind travels as an int, which QTest can store and print without the enum being declared
    // to it.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    using Kind = joinlink::CommandLineLink::Kind;
    const QString link = QStringLiteral("veltrana://join/192.0.2.1:7777");
    // The text stays empty unless a row gives one, so the rows for None and Refused also check
    // that no text is handed over. The argument lists leave out the program's own name.
    const auto row = [](const char *name, const QStringList &arguments, Kind kind, const QString &text = {}) {
        QTest::newRow(name) << arguments << int(kind) << text;
    };
    row("nothing", {}, Kind::None);
    row("bare link alone", {link}, Kind::Link, link);
    row("bare link, scheme in capitals", {"VELTRANA://JOIN/h:1"}, Kind::Link, "VELTRANA://JOIN/h:1");
    row("marker and link", {"--link", link}, Kind::Link, link);
    // Finding a link does not check it: the text comes back as it stands, and it is parse() that
    // refuses this one for its missing port.
    row("marker and a malformed link", {"--link", "veltrana://join/h"}, Kind::Link, "veltrana://join/h");
    // Whatever single argument follows the marker counts as the link's text, even if it looks like
    // an option, so it is never taken for one.
    row("marker and no link at all", {"--link", "-platform"}, Kind::Link, "-platform");
    row("marker alone", {"--link"}, Kind::Refused);
    row("marker, link and more", {"--link", link, "-platformpluginpath", "C:\\x"}, Kind::Refused);
    // What a quote inside a link can do to a command line: the rest arrives as arguments of their
    // own. More than one argument after the marker refuses them all, even though the first looks
    // almost like a link.
    row("link split by a quote", {"--link", "veltrana://join/h:1\\", "-style", "x"}, Kind::Refused);
    row("bare link and more", {link, "-platform", "offscreen"}, Kind::Refused);
    row("something before the link", {"-platform", "offscreen", "--link", link}, Kind::Refused);
    row("other arguments before a bare link", {"--minimized", link}, Kind::Refused);
    // The joined form is Refused and not None, so a line that mentions the marker in a wrong way
    // is not treated as an ordinary start.
    row("marker joined to the link", {"--link=" + link}, Kind::Refused);
    row("marker twice", {"--link", "--link"}, Kind::Link, "--link");
    // None and not Refused: with neither marker nor link among them, the arguments are no concern
    // of this function, whatever their values.
    row("toolkit options", {"-platformpluginpath", "/tmp/x", "-platform", "evil"}, Kind::None);
    row("debugger and style", {"-qmljsdebugger=port:1234,block", "-style", "Fusion", "-plugin", "x"},
        Kind::None);
}

void TestJoinLink::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, kind);
    QFETCH(QString, text);
    const joinlink::CommandLineLink found = joinlink::onCommandLine(arguments);
    // Compared before the text, so that a wrong decision is reported as such and not as a
    // difference in text.
    QCOMPARE(int(found.kind), kind);
    QCOMPARE(found.text, text);
}

QTEST_GUILESS_MAIN(TestJoinLink)
#include "tst_join_link.moc"
