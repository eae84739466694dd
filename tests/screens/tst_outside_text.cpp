// Text from outside the launcher (server names and versions of the master list, the user name of the
// session, the install folder) in the real main window: drawn as the characters it holds, never as
// markup, without the controls that would reorder what stands around it; and the window's QML engine
// loads nothing that is not the launcher's own, whatever a text or an item asks for.
#include "account/session_manager.h"
#include "app/resource_policy.h"
#include "game/install_folder.h"
#include "page_harness.h"
#include "settings_guard.h"
#include "utils/display_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTcpServer>

using veltrana::test::gameArguments;
using veltrana::test::gameStarts;
using veltrana::test::installGame;
using veltrana::test::MainWindowHarness;
using veltrana::test::SettingsGuard;
using namespace std::chrono_literals;

namespace {

// Upper bound for one frame, not a pause: the wait ends with the swap. drawTwice spends it at most
// twice, so a window that never presents fails after at most 5 s a frame instead of hanging the
// run.
constexpr auto kFrameLimit = 5s;
// After the frames: how long a request that a frame started has to reach the recorder. Loopback
// connections arrive within milliseconds; the fixture test below shows them arriving.
constexpr auto kQuiet = 400ms;
// For the run that must connect. The wait ends at the first connection, so this can be generous,
// whereas kQuiet is spent in full whenever nothing arrives.
constexpr auto kArrival = 5s;

// Right-to-left override: what follows it is drawn in reverse, so "abc", the override and
// "gpj.exe" would look like "abcexe.jpg".
constexpr QChar kRlo(0x202E);
// First strong isolate: opens a run that takes its direction from its own content and leaves the
// order of the text around it alone. kPdi closes the run.
constexpr QChar kFsi(0x2068);
constexpr QChar kPdi(0x2069);

// A plain HTTP listener on loopback that nothing in the window may reach: it only counts connections.
class Recorder {
public:
    // The spy watches m_server, so m_server has to be declared first: members are built in
    // declaration order and destroyed in reverse, which also ends the spy before the server.
    Recorder() : m_connections(&m_server, &QTcpServer::newConnection) {}
    // Port 0 lets the system pick a free port, so two recorders can listen at once. Call it before
    // url(), which reads the port chosen here.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    // The scheme only changes the address text; the listener speaks no TLS. That is enough for
    // https too, because the TCP connection comes before any handshake and is what gets counted.
    QString url(const QString &path, const QString &scheme = QStringLiteral("http")) const {
        return QStringLiteral("%1://127.0.0.1:%2/%3").arg(scheme).arg(m_server.serverPort()).arg(path);
    }
    // Whether a connection has come or comes within `limit`.
    bool reached(std::chrono::milliseconds limit) {
        // The count is asked first because wait() only notices signals emitted while it runs; a
        // connection that arrived earlier, during drawTwice for instance, would otherwise be
        // missed.
        return m_connections.count() > 0 || m_connections.wait(int(limit.count()));
    }

private:
    QTcpServer m_server;
    QSignalSpy m_connections;
};

// Lets `window` draw two frames: whatever its items load for drawing has been asked for by then.
bool drawTwice(QQuickWindow *window) {
    for (int frame = 0; frame < 2; ++frame) {
        // A new spy for each round, so the swap of the first frame cannot count as the second.
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        // A scene in which nothing changes schedules no frame, so each round has to ask for one or
        // the wait below would run out.
        window->update();
        if (!swapped.wait(int(std::chrono::milliseconds(kFrameLimit).count())))
            return false;
    }
    return true;
}

// Depth first through the visual children, not the QObject children, since what is drawn follows
// the visual tree. All levels append to the one list of the caller.
void collectTexts(QQuickItem *item, QList<QQuickItem *> &texts) {
    if (!item)
        return;
    // Matching by class name needs no private Qt header and also takes in derived types, such as
    // the Label of Qt Quick Controls.
    if (item->inherits("QQuickText"))
        texts.append(item);
    for (QQuickItem *child : item->childItems())
        collectTexts(child, texts);
}

// The texts of every Text item in the window (popups included) that would be drawn other than as
// plain text: empty when all are plain.
QStringList nonPlainTexts(QQuickWindow *window) {
    // The default format of a Text item is AutoText, so an item that merely leaves the format
    // unset is reported even if its present text holds no markup. Name and text are returned so
    // that a failed comparison shows which item it was.
    QList<QQuickItem *> texts;
    collectTexts(window->contentItem(), texts);
    QStringList found;
    for (QQuickItem *text : texts)
        if (text->property("textFormat").toInt() != int(Qt::PlainText))
            found.append(text->objectName() + QLatin1String(": ") + text->property("text").toString());
    return found;
}

// Stays null while the view has no item for `row`, which is normal until it has laid out its
// delegates; callers therefore poll.
QQuickItem *card(QQuickItem *list, int row) {
    QQuickItem *item = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
    return item;
}

// A window of its own on a fresh engine, as the tests of the engine's policy need it.
class ProbeWindow {
public:
    // `items` is QML source placed inside the window. The policy goes onto the engine before the
    // component is given its source, so everything the items load already meets it.
    ProbeWindow(bool policy, const QString &items) {
        veltrana::test::prepareEngine(m_engine);
        if (policy)
            veltrana::applyResourcePolicy(m_engine);
        QQmlComponent component(&m_engine);
        // The source comes from memory; the address serves as its base URL and appears in error
        // messages.
        component.setData(
            ("import QtQuick\nWindow { width: 320; height: 240; visible: true\n" + items + "\n}").toUtf8(),
            QUrl(QStringLiteral("qrc:/tst_outside_text/Probe.qml")));
        // The caller of create() owns the object, hence the unique_ptr. If the QML has an error
        // the pointer stays null, the reason goes to the log, and window() returns null for the
        // test to check.
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (!m_window)
            qWarning().noquote() << component.errorString();
    }
    QQuickWindow *window() const { return m_window.get(); }
    QObject *find(const QString &name) const {
        return m_window ? m_window->findChild<QObject *>(name) : nullptr;
    }

private:
    // Declared before the window so that it is destroyed after it: the items and their bindings
    // need a living engine until they are gone.
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

} // namespace

// The window tests share one pattern: put an address of the recorder into an outside text, compare
// what the items hold with the expected characters, check that all Text items are plain, draw two
// frames and expect no connection. Where a value is kept or passed on, they also check that it is
// still the raw one.
class TestOutsideText : public QObject {
    Q_OBJECT

    std::optional<SettingsGuard> m_seams; // every seam as before the test, back after it
    // Null until a test creates it, as some tests need only an engine or no window at all.
    // openWith() dereferences it, so the harness has to be created first.
    std::unique_ptr<MainWindowHarness> m;
    std::unique_ptr<Recorder> m_recorder;

    ServerListScreenState *openWith(const QJsonArray &servers) { return m->openWith(servers); }

private slots:
    void initTestCase() { VeltranaApp::prepareApplication(); }
    void init() {
        // The guard has to exist before the next line changes a setting; otherwise the changed
        // value would be the one it puts back.
        m_seams.emplace();
        // Far longer than a test runs, so no timed poll changes the list while its cards are being
        // compared.
        ServerListScreenState::settings().pollInterval = 1h;
        m_recorder = std::make_unique<Recorder>();
        QVERIFY(m_recorder->listen());
    }
    void cleanup() {
        // The window goes first, while its recorder still listens and the test's settings still
        // apply; the settings are put back only when nothing uses them any more.
        m.reset();
        m_recorder.reset();
        m_seams.reset();
    }

    // --- the display form of outside text ------------------------------------------------------------

    void displayForm_data() {
        // In these rows `quoted` equals `shown` unless right-to-left letters or Arabic-Indic
        // digits remain in the text; then it is `shown` between kFsi and kPdi.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");  // display::text
        QTest::addColumn<QString>("quoted"); // display::quoted

        const QString arabic = QStringLiteral("سيرفر العرب");
        const QString isolatedArabic = kFsi + arabic + kPdi;
        QTest::newRow("Latin") << "Veltrana Server"
                               << "Veltrana Server"
                               << "Veltrana Server";
        QTest::newRow("Cyrillic and punctuation") << "Арена «Сокол» №2, ёж!"
                                                  << "Арена «Сокол» №2, ёж!"
                                                  << "Арена «Сокол» №2, ёж!";
        // Nothing is escaped either: an item that draws plain text would show the escape sequence
        // itself.
        QTest::newRow("markup stays characters") << "<b>bold</b> & <img src=x>"
                                                 << "<b>bold</b> & <img src=x>"
                                                 << "<b>bold</b> & <img src=x>";
        // Neither trimmed nor merged, in contrast to the line breaks further down.
        QTest::newRow("ordinary spaces stay") << "  a  b  "
                                              << "  a  b  "
                                              << "  a  b  ";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("right-to-left override")
            << QString(QStringLiteral("abc") + kRlo + QStringLiteral("gpj.exe")) << "abcgpj.exe"
            << "abcgpj.exe";
        QTest::newRow("embeddings, overrides and pop")
            << QStringLiteral("\u202Aa\u202Bb\u202Cc\u202Dd\u202E") << "abcd"
            << "abcd";
        QTest::newRow("isolates and marks")
            << QStringLiteral("\u2066x\u2067y\u2068z\u2069\u200Ew\u200Fv\u061Cu") << "xyzwvu"
            << "xyzwvu";
        // The NUL has to be dropped without ending the text: the letters b to e behind it are
        // still expected.
        QTest::newRow("C0 controls and DEL")
            << QString(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b\u0007c\u001Bd\u007Fe"))
            << "abcde"
            << "abcde";
        // These vanish without a trace, but U+0085 from the same range is a line break and becomes
        // a space in the next row.
        QTest::newRow("C1 controls") << QStringLiteral("a\u0080b\u009Bc\u009Fd") << "abcd"
                                     << "abcd";
        // Carriage return and line feed together give one space, not two; the tab, U+2028 and
        // U+0085 give one each, so words do not run together.
        QTest::newRow("breaks become one space")
            << QStringLiteral("Север\r\nЮг\tВосток\u2028Запад\u0085Центр") << "Север Юг Восток Запад Центр"
            << "Север Юг Восток Запад Центр";
        // Invisible characters are removed without a space in their place, since they separate
        // nothing the reader could see.
        QTest::newRow("zero-width formatting")
            << QStringLiteral("a\u200Bb\uFEFFc\u2060d\u2063e\uFFF9f") << "abcdef"
            << "abcdef";
        // U+200C decides how the Persian letters beside it are joined, so dropping it would alter
        // the spelling. The letters run right to left, hence the isolate in the quoted form.
        QTest::newRow("joiners that shape a script stay")
            << QStringLiteral("می\u200Cخواهم") << QStringLiteral("می\u200Cخواهم")
            << QString(kFsi + QStringLiteral("می\u200Cخواهم") + kPdi);
        // U+200D binds the three emoji into one picture; without it they would be drawn
        // separately. No character here runs right to left, so quoting adds nothing.
        QTest::newRow("emoji sequence stays")
            << QStringLiteral("👨\u200D👩\u200D👧") << QStringLiteral("👨\u200D👩\u200D👧")
            << QStringLiteral("👨\u200D👩\u200D👧");
        QTest::newRow("Arabic name") << arabic << arabic << isolatedArabic;
        // The override is gone from inside the isolate as well: the quoted form wraps the cleaned
        // text, not the raw one.
        QTest::newRow("Arabic name behind an override") << QString(kRlo + arabic) << arabic << isolatedArabic;
        QTest::newRow("Hebrew and digits") << QStringLiteral("שרת 1") << QStringLiteral("שרת 1")
                                           << QString(kFsi + QStringLiteral("שרת 1") + kPdi);
        // Digits alone, without a letter, are isolated too, because Arabic digits also take part
        // in reordering the text beside them.
        QTest::newRow("Arabic-Indic digits")
            << QStringLiteral("١٠٠") << QStringLiteral("١٠٠") << QString(kFsi + QStringLiteral("١٠٠") + kPdi);
        // This letter takes two UTF-16 units, so its direction is only found by looking at whole
        // code points. The isolate is expected even though the text begins with a Latin letter.
        QTest::newRow("right-to-left letter outside the first plane")
            << QStringLiteral("x\U0001E900") << QStringLiteral("x\U0001E900")
            << QString(kFsi + QStringLiteral("x\U0001E900") + kPdi);
    }
    void displayForm() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QString, quoted);
        QCOMPARE(display::text(text), shown);
        QCOMPARE(display::quoted(text), quoted);
        QCOMPARE(display::text(shown), shown); // a second pass changes nothing
    }

    // --- the engine's resource policy ----------------------------------------------------------------

    // Each of these reaches the recorder from an engine without the policy (which shows the fixture
    // works) and nothing at all from one with it.
    void engineLoadsNothingFromOutside_data() {
        // The rows keep markers because the recorder's port is known only at run time. Each row
        // names its item "probe" so that the test can find it.
        QTest::addColumn<QString>("items"); // %1: an address of the recorder, %2: one with https
        QTest::newRow("http image") << R"(Image { objectName: "probe"; source: "%1" })";
        QTest::newRow("https image") << R"(Image { objectName: "probe"; source: "%2" })";
        QTest::newRow("image in rich text")
            << R"(Text { objectName: "probe"; textFormat: Text.RichText; text: '<img src="%1">' })";
        QTest::newRow("image in styled text")
            << R"(Text { objectName: "probe"; textFormat: Text.StyledText; text: '<img src="%1">' })";
        QTest::newRow("XMLHttpRequest") << R"(Item { objectName: "probe"; Component.onCompleted: {
                const request = new XMLHttpRequest(); request.open("GET", "%1"); request.send(); } })";
        QTest::newRow("loader source") << R"(Loader { objectName: "probe"; source: "%1" })";
    }
    void engineLoadsNothingFromOutside() {
        QFETCH(QString, items);
        // Takes the recorder as an argument because the two runs aim at different ones. Plain
        // replacement is needed: arg() fills the lowest marker first, so the https row, which
        // holds only %2, would receive the http address.
        const auto aimedAt = [&items](const Recorder &recorder) {
            return QString(items)
                .replace(QLatin1String("%1"), recorder.url(QStringLiteral("x.png")))
                .replace(QLatin1String("%2"), recorder.url(QStringLiteral("x.png"), QStringLiteral("https")));
        };
        {
            ProbeWindow open(false, aimedAt(*m_recorder));
            QVERIFY(open.window());
            QVERIFY(drawTwice(open.window()));
            QVERIFY2(m_recorder->reached(kArrival), "the fixture: an engine without the policy connects");
        }
        // A second recorder on its own port: the first has already counted a connection, so its
        // reached() would return true at once.
        Recorder recorder;
        QVERIFY(recorder.listen());
        ProbeWindow window(true, aimedAt(recorder));
        QVERIFY(window.window());
        // Proves that the item was created, so that the silence below is not just that of an empty
        // window.
        QVERIFY(window.find(QStringLiteral("probe")));
        QVERIFY(drawTwice(window.window()));
        QVERIFY(!recorder.reached(kQuiet));
        // Only the two image rows enter here. An image could only become ready with data, so this
        // checks the result as well as the network.
        if (QObject *image = window.find(QStringLiteral("probe")); image->inherits("QQuickImage"))
            QVERIFY(image->property("status").toInt() != 1 /* Image.Ready */);
    }

    // The launcher's own images and QML modules still load (the probe's window imports QtQuick from
    // Qt's QML folder); an image or a QML file elsewhere on the disk does not.
    void engineLoadsItsOwnResourcesOnly() {
        // Declared before both windows, so the files stay on disk until the last engine is gone.
        QTemporaryDir folder;
        const QString image = QDir(folder.path()).filePath(QStringLiteral("hawk.png"));
        // The same picture as the "own" image below, so a different outcome can only come from
        // where it is loaded from.
        QVERIFY(QFile::copy(QStringLiteral(":/assets/images/hawk.png"), image));
        const QString page = QDir(folder.path()).filePath(QStringLiteral("Page.qml"));
        QFile qml(page);
        QVERIFY(qml.open(QIODevice::WriteOnly));
        qml.write("import QtQuick\nItem {}\n");
        // Closing writes out the buffered text; the engine would otherwise read an empty or
        // partial page.
        qml.close();
        const QString items =
            QStringLiteral(R"(
            Image { objectName: "own"; source: "qrc:/assets/images/hawk.png" }
            Image { objectName: "image"; source: "%1" }
            Loader { objectName: "page"; source: "%2" })")
                .arg(QUrl::fromLocalFile(image).toString(), QUrl::fromLocalFile(page).toString());
        constexpr int kImageReady = 1;  // Image.Ready
        constexpr int kLoaderReady = 1; // Loader.Ready
        {
            // Control run: both files load without the policy, so a refusal in the second window
            // cannot be due to a bad path or broken content.
            ProbeWindow open(false, items);
            QVERIFY(open.window());
            QTRY_COMPARE(open.find(QStringLiteral("image"))->property("status").toInt(), kImageReady);
            QTRY_COMPARE(open.find(QStringLiteral("page"))->property("status").toInt(), kLoaderReady);
        }
        ProbeWindow window(true, items);
        QVERIFY(window.window());
        // Waiting for the launcher's own image comes before the negative checks: right after
        // creation they would hold simply because nothing had finished loading yet.
        QTRY_COMPARE(window.find(QStringLiteral("own"))->property("status").toInt(), kImageReady);
        QVERIFY(drawTwice(window.window()));
        QVERIFY(window.find(QStringLiteral("image"))->property("status").toInt() != kImageReady);
        QVERIFY(window.find(QStringLiteral("page"))->property("status").toInt() != kLoaderReady);
    }

    // --- outside text in the main window ------------------------------------------------------------

    void serverCardsShowTheCharactersOfTheirNames() {
        m = std::make_unique<MainWindowHarness>();
        // If any card treated this as markup, drawing it would request the address and the
        // recorder would count it.
        const QString image =
            QStringLiteral(R"(<img src="%1">)").arg(m_recorder->url(QStringLiteral("x.png")));
        const QString link =
            QStringLiteral(R"(<a href="%1">ссылка</a>)").arg(m_recorder->url(QStringLiteral("a")));
        struct Case {
            QString name;
            QString shown;
        };
        // In the last case U+0007, both isolates and the right-to-left mark disappear while U+0085
        // turns into a space, which gives "AB CDE".
        const QList<Case> cases{
            {image + QStringLiteral("Север"), image + QStringLiteral("Север")},
            {QStringLiteral("<b>bold</b>"), QStringLiteral("<b>bold</b>")},
            {link, link},
            {QStringLiteral("Арена") + kRlo + QStringLiteral("exe.txt"), QStringLiteral("Аренаexe.txt")},
            {QStringLiteral("A\u0007B\u0085C\u2066D\u2069\u200FE"), QStringLiteral("AB CDE")},
        };
        QJsonArray servers;
        for (int i = 0; i < cases.size(); ++i) {
            QJsonObject server = MainWindowHarness::serverObject(cases[i].name, 7000 + i);
            // The version gets both hazards as well, so the second line of the card is tested
            // along with the name.
            server["version"] = image + kRlo + QStringLiteral("1.0");
            servers.append(server);
        }
        ServerListScreenState *screen = openWith(servers);
        QVERIFY(screen);
        QQuickItem *list = m->item("serverList");
        QVERIFY(list);
        for (int row = 0; row < cases.size(); ++row) {
            QQuickItem *item = nullptr;
            // The assignment sits inside the macro so that card() is asked again on each try until
            // the list has created the row.
            QTRY_VERIFY((item = card(list, row)));
            auto *name = item->findChild<QQuickItem *>(QStringLiteral("serverName"));
            auto *details = item->findChild<QQuickItem *>(QStringLiteral("serverDetails"));
            QVERIFY(name && details);
            QCOMPARE(name->property("text").toString(), cases[row].shown);
            QCOMPARE(details->property("text").toString(),
                     QStringLiteral("Игроки: 1 / 100  •  Версия ") + image + QStringLiteral("1.0"));
            // The entry keeps the name as sent: it goes on the game's command line.
            QCOMPARE(screen->servers()->entry(row).name(), cases[row].name);
        }
        // Only now do the cards exist, so this walk covers them together with the rest of the
        // window.
        QCOMPARE(nonPlainTexts(m->window()), QStringList());
        // The order matters: drawing is what sets off the loads, so a quiet recorder means
        // something only after the frames.
        QVERIFY(drawTwice(m->window()));
        QVERIFY(!m_recorder->reached(kQuiet));
    }

    void sidebarShowsTheCharactersOfTheUserName() {
        m = std::make_unique<MainWindowHarness>();
        const QString image =
            QStringLiteral(R"(<img src="%1">)").arg(m_recorder->url(QStringLiteral("u.png")));
        // The override stands first and a control character sits before the name, so the display
        // form differs from this value in two places.
        const QString stored = kRlo + image + QStringLiteral("\u001Bигрок");
        // Stored before the window opens, so that it starts with this user already signed in.
        QVERIFY(m->storeSession(QStringLiteral("t"), stored));
        QVERIFY(m->open());
        QTRY_COMPARE(m->text("userName"), image + QStringLiteral("игрок"));
        // The first character of the display form. Taken from the stored name it would be the
        // invisible override.
        QCOMPARE(m->text("avatarText"), QStringLiteral("<"));
        QCOMPARE(nonPlainTexts(m->window()), QStringList());
        QVERIFY(drawTwice(m->window()));
        QVERIFY(!m_recorder->reached(kQuiet));
        // The session keeps the name as the account API gave it.
        QCOMPARE(SessionManager::getUsername(), std::optional<QString>(stored));
    }

    void launchNoteQuotesTheNameAsCharacters_data() {
        QTest::addColumn<QString>("name"); // %1: an address of the recorder
        QTest::addColumn<QString>("note");
        // No right-to-left character here, so the name stands in the sentence without isolates.
        QTest::newRow("markup") << R"(<img src="%1"><b>Север</b>)"
                                << R"(Запускаем <img src="%1"><b>Север</b>…)";
        const QString arabic = QStringLiteral("سيرفر ١");
        // The override is dropped and isolates surround the name, so the Russian word before it
        // and the ellipsis after it keep their places.
        QTest::newRow("right-to-left name behind an override")
            << QString(kRlo + arabic)
            << QString(QStringLiteral("Запускаем ") + kFsi + arabic + kPdi + QStringLiteral("…"));
    }
    void launchNoteQuotesTheNameAsCharacters() {
        QFETCH(QString, name);
        QFETCH(QString, note);
        m = std::make_unique<MainWindowHarness>();
        // One address goes into both the name and the expected note, so the two can be compared
        // exactly.
        const QString address = m_recorder->url(QStringLiteral("n.png"));
        name.replace(QLatin1String("%1"), address);
        note.replace(QLatin1String("%1"), address);
        QTemporaryDir game;
        // Set up before the window opens, so that the play button has a game to start.
        QVERIFY(m->useGameIn(game.path()));

        QVERIFY(openWith({MainWindowHarness::serverObject(name, 7000)}));
        QTRY_VERIFY(m->item("playButton"));
        m->click("playButton");
        QTRY_COMPARE(m->note(), note);
        // The start shows up in the folder some time after the click, hence the retry; first()
        // below relies on this entry being there.
        QTRY_COMPARE(gameStarts(game.path()).size(), 1);
        // The game gets the name as the server sent it.
        QVERIFY(gameArguments(QDir(game.path()).filePath(gameStarts(game.path()).first()))
                    .contains(QStringLiteral("-serverName=") + name));
        QCOMPARE(m->find("snackbar")->property("text").toString(), note);
        QCOMPARE(nonPlainTexts(m->window()), QStringList());
        QVERIFY(drawTwice(m->window()));
        QVERIFY(!m_recorder->reached(kQuiet));
    }

    void settingsShowTheCharactersOfTheFolder() {
        m = std::make_unique<MainWindowHarness>();
        const QString image =
            QStringLiteral(R"(<img src="%1">)").arg(m_recorder->url(QStringLiteral("f.png")));
        // Written straight to the preferences because Windows allows no quotes or angle brackets
        // in a folder name, so no real folder could supply it.
        const QString stored =
            QStringLiteral("D:\\") + image + QStringLiteral("\\") + kRlo + QStringLiteral("Игры");
        m->preferences().set(InstallFolder::kInstallDirectoryKey, stored);
        QVERIFY(m->open());
        m->click("settingsMenu");
        // The dialog may not exist yet, so each try looks it up again before reading its property.
        QTRY_VERIFY(m->find("settingsDialog") && m->find("settingsDialog")->property("opened").toBool());
        QCOMPARE(m->text("folderText"), QStringLiteral("D:\\") + image + QStringLiteral("\\Игры"));
        QCOMPARE(nonPlainTexts(m->window()), QStringList());
        QVERIFY(drawTwice(m->window()));
        QVERIFY(!m_recorder->reached(kQuiet));
        // Showing the folder must not write the cleaned form back: without the override it would
        // name a different folder.
        QCOMPARE(m->preferences().get(InstallFolder::kInstallDirectoryKey), stored);
    }
};

QTEST_MAIN(TestOutsideText)
#include "tst_outside_text.moc"
