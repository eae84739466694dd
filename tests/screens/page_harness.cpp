/*
 * Opens the launcher's real QML pages in a window and lets tests look items up, click and type
 * there, with the services around the pages replaced by local ones. A page environment saves the
 * process-wide service settings, points them at a TLS server in this process and puts them back
 * when it is destroyed, so two environments may only nest, not overlap. The main window harness
 * builds on that environment and owns one page window at a time, which has to close before the
 * environment's server goes. The game client is a shell script that tests steer and read solely
 * through files in its folder.
 */
#include "page_harness.h"

#include "account/auth_service.h"
#include "account/session_manager.h"
#include "app/resource_policy.h"
#include "app/veltrana_app.h"
#include "game/game_client.h"
#include "game/game_installer.h"
#include "game/install_folder.h"
#include "net/https_client.h"
#include "servers/master_list.h"
#include "settings/settings_dialog.h"
#include "ui/navigator.h"
#include "update/update_service.h"

#include <QAccessible>
#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QTcpServer>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include <cstdio>

namespace veltrana::test {

namespace {
// The route and the size arrive as initial properties, so they are set before the frame's binding
// reads the route. The window shows itself, since it is created visible.
const QByteArray kPageQml = R"(
import QtQuick
import Veltrana

Window {
    property string route: "/"
    visible: true

    AppFrame {
        anchors.fill: parent
        initialRoute: route
    }
}
)";
} // namespace

bool installGame(const QString &folder) {
    QFile script(QDir(folder).filePath(InstallFolder::kGameExecutable));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    // The arguments go to a partial file that is then renamed, so a reader never meets a
    // half-written one. With process id 4711 that is args.part.4711, then args.4711. A start
    // without arguments still writes one NUL, which reads back as a single empty argument.
    script.write(
        "#!/bin/sh\n"
        "dir=$(dirname \"$0\")\n"
        "printf '%s\\0' \"$@\" > \"$dir/args.part.$$\" && mv \"$dir/args.part.$$\" \"$dir/args.$$\"\n"
        "while [ -e \"$dir/hold\" ]; do sleep 0.02; done\n"
        "exit \"$(cat \"$dir/exit_code\" 2>/dev/null || echo 0)\"\n");
    // Flushes the script to disk, so the file is whole before it becomes executable.
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool holdGame(const QString &folder) {
    // A code left by an earlier release would otherwise decide how this run ends.
    QFile::remove(QDir(folder).filePath(QStringLiteral("exit_code")));
    QFile hold(QDir(folder).filePath(QStringLiteral("hold")));
    return hold.open(QIODevice::WriteOnly);
}

// The order matters: the script reads the exit code as soon as the hold file is gone, so the code
// has to be in place first. False also when there was no hold file to remove; the code file then
// stays behind.
bool releaseGame(const QString &folder, int exitCode) {
    QFile code(QDir(folder).filePath(QStringLiteral("exit_code")));
    if (!code.open(QIODevice::WriteOnly) || code.write(QByteArray::number(exitCode)) <= 0)
        return false;
    // Without this the number could still sit in the write buffer when the script reads the file.
    code.close();
    return QFile::remove(QDir(folder).filePath(QStringLiteral("hold")));
}

QStringList gameStarts(const QString &folder) {
    // The digit in the pattern keeps out the partial files. The result holds bare names, sorted by
    // name and not by time of start, so a caller joins them with the folder before reading one.
    return QDir(folder).entryList({QStringLiteral("args.[0-9]*")}, QDir::Files);
}

QStringList gameArguments(const QString &startFile) {
    QFile written(startFile);
    if (!written.open(QIODevice::ReadOnly))
        return {};
    // Two arguments "a" and "b" are stored as a, NUL, b, NUL and split into "a", "b" and an empty
    // rest, which the next line drops. An empty file gives an empty list.
    QStringList arguments = QString::fromUtf8(written.readAll()).split(QChar(u'\0'));
    arguments.removeLast(); // after the last NUL
    return arguments;
}

QString accessibleName(QQuickItem *item) {
    QAccessibleInterface *face = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return face ? face->text(QAccessible::Name) : QString();
}

bool saveSettledWindow(QQuickWindow *window, const QString &file) {
    QElapsedTimer settling;
    settling.start();
    // The time is looked at only between frames, so the loop can run past half a second; a frame
    // that takes over two seconds ends it with a failure.
    while (settling.elapsed() < 500) {
        // The spy exists before the update is requested, so the swap it waits for cannot be
        // missed.
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        window->update();
        if (!swapped.wait(2000))
            return false;
    }
    const QImage image = window->grabWindow();
    const bool saved = !image.isNull() && image.save(file);
    std::printf("%s%s\n", qPrintable(file), saved ? "" : " (failed)");
    return saved;
}

// The initialisers read the old settings before the body changes them. A failed check leaves the
// constructor early, and the destructor then still restores the saved values.
PageEnvironment::PageEnvironment()
    : m_previousAppData(qgetenv("APPDATA")), m_previousOrigin(AuthService::settings().origin),
      m_previousTrust(https::trust()), m_previousManifest(UpdateService::settings().manifestUrl),
      m_previousListOrigin(MasterListService::settings().origin),
      m_previousGameManifest(GameInstaller::settings().manifestUrl) {
    VeltranaApp::prepareApplication();
    qputenv("APPDATA", m_appData.path().toUtf8());
    QVERIFY(m_api.listen());
    AuthService::settings().origin = m_api.origin();
    MasterListService::settings().origin = m_api.origin();
    TlsTestServer::trustOnly({m_api.origin()});
    // The start-up screen's update run and the game's installer ask a port where nothing listens (the
    // connection is refused at once), never the update host the build names; tests that need an update
    // or a game release replace the run or point the installer at a host of their own.
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The probe closes at the end of the constructor, and
    // from then on connections to that port are refused.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    UpdateService::settings().manifestUrl =
        QUrl(QStringLiteral("https://127.0.0.1:%1/launcher/version.json").arg(probe.serverPort()));
    // Derived from the update manifest's address, so that one must already be replaced here.
    GameInstaller::settings().manifestUrl = game::manifestUrl(UpdateService::settings().manifestUrl);
}

PageEnvironment::~PageEnvironment() {
    // Comes first because pages may still have requests open: they need the server, which lives
    // until after this body, and the settings that are restored below.
    if (!waitForExchanges())
        qWarning("requests were still under way when the tests ended");
    GameInstaller::settings().manifestUrl = m_previousGameManifest;
    MasterListService::settings().origin = m_previousListOrigin;
    UpdateService::settings().manifestUrl = m_previousManifest;
    https::trust() = m_previousTrust;
    AuthService::settings().origin = m_previousOrigin;
    qputenv("APPDATA", m_previousAppData);
}

QString PageEnvironment::sessionFile() const {
    const auto path = SessionManager::sessionFile();
    return path ? *path : QString();
}

bool PageEnvironment::hasSessionFile() const {
    return QFileInfo::exists(sessionFile());
}

// Writes the bytes as they are, without the sealing that a stored session gets, so a test can also
// leave damaged content.
void PageEnvironment::writeSession(const QByteArray &content) const {
    QFile::remove(sessionFile());
    if (content.isEmpty())
        return;
    QFile file(sessionFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The preference changes only once the script is in place; after a failure the stored folder is
// still the earlier one.
bool PageEnvironment::useGameIn(const QString &folder) {
    if (!installGame(folder))
        return false;
    m_preferences.set(InstallFolder::kInstallDirectoryKey, folder);
    return true;
}

bool PageEnvironment::storeSession(const QString &token, const QString &username) const {
    const auto expires = iso8601::Instant::fromDateTime(QDateTime::currentDateTimeUtc().addDays(1));
    return SessionManager::saveSession(token, username, expires).has_value();
}

std::optional<QString> PageEnvironment::storedToken() const {
    return SessionManager::getToken();
}

void PageEnvironment::reset() {
    const QString session = sessionFile();
    // A directory can stand at the session file's path, and removing a file does not remove a
    // directory.
    if (QFileInfo(session).isDir())
        QDir(session).removeRecursively();
    QFile::remove(session);
    for (const QString &key : {InstallFolder::kInstallDirectoryKey, InstallFolder::kLegacyExePathKey})
        m_preferences.set(key, QString());
    m_api.setHandler([](const TlsTestServer::Request &) { return TlsTestServer::json(404, "{}"); });
}

PageWindow::PageWindow(const QString &route, QSize size) {
    // The engine gets its setup and resource policy before any QML is loaded through it.
    prepareEngine(m_engine);
    veltrana::applyResourcePolicy(m_engine); // as the launcher's window
    QQmlComponent component(&m_engine);
    // The QML comes from memory; the URL serves as its base address and as the name in error
    // messages.
    component.setData(kPageQml, QUrl(QStringLiteral("qrc:/tests/PageWindow.qml")));
    QObject *created = component.createWithInitialProperties({{QStringLiteral("route"), route},
                                                              {QStringLiteral("width"), size.width()},
                                                              {QStringLiteral("height"), size.height()}});
    if (!created)
        qWarning().noquote() << component.errorString();
    // Stays null when the QML failed to load or its root is no window. The check below then fails
    // the test and leaves the constructor, with the window counted as not shown.
    m_window.reset(qobject_cast<QQuickWindow *>(created));
    QVERIFY(m_window);
    m_shown = QTest::qWaitForWindowExposed(m_window.get());
    QVERIFY(m_shown);
}

// Members go in reverse order of declaration, so the window is destroyed before the engine that
// runs its QML.
PageWindow::~PageWindow() = default;

QObject *PageWindow::stack() const {
    return navigationStack(m_window.get());
}

Navigator *PageWindow::navigator() const {
    return Navigator::forEngine(const_cast<QQmlEngine *>(&m_engine));
}

QStringList PageWindow::screens() const {
    return screenNames(m_window.get());
}

QQuickItem *PageWindow::currentScreen() const {
    // The qualified name reaches the free function; unqualified, the lookup would stop at this
    // method.
    return veltrana::test::currentScreen(m_window.get());
}

namespace {
// `shownOnly`: no item that is hidden.
QObject *search(QObject *object, const QString &name, bool shownOnly, QSet<QObject *> &seen) {
    if (!object || seen.contains(object))
        return nullptr;
    // An item can be reached both as an object child and as a visual child; the set makes sure it
    // is visited once.
    seen.insert(object);
    auto *item = qobject_cast<QQuickItem *>(object);
    // A hidden match is passed over, yet the search still goes on into its children. Objects that
    // are not items have no visibility here and always qualify.
    if (object->objectName() == name && !(shownOnly && item && !item->isVisible()))
        return object;
    for (QObject *child : object->children())
        if (QObject *found = search(child, name, shownOnly, seen))
            return found;
    // Visual children are searched as well, because an item's visual parent need not be its object
    // parent.
    if (item)
        for (QQuickItem *child : item->childItems())
            if (QObject *found = search(child, name, shownOnly, seen))
                return found;
    return nullptr;
}

QObject *findShownFirst(QObject *root, const QString &name) {
    // What the user sees first: a list keeps cards it does not show for rows to come.
    for (const bool shownOnly : {true, false}) {
        // Each pass needs a fresh set: the first one has marked what it visited, and the second
        // would skip all of that.
        QSet<QObject *> seen;
        if (QObject *found = search(root, name, shownOnly, seen))
            return found;
    }
    return nullptr;
}
} // namespace

// Only warns and returns null when nothing fits, also when the name belongs to an object that is
// no item; click and type turn that into a test failure.
QQuickItem *PageWindow::item(const QString &objectName) const {
    QQuickItem *screen = currentScreen();
    auto *found = qobject_cast<QQuickItem *>(findShownFirst(screen, objectName));
    if (!found)
        qWarning().noquote() << "no item" << objectName << "on"
                             << (screen ? screen->objectName() : QString());
    return found;
}

void PageWindow::click(const QString &objectName) const {
    QQuickItem *target = item(objectName);
    // By default a failed check returns from this method only, so the calling test runs on unless
    // it checks for itself.
    QVERIFY(target);
    clickCentre(m_window.get(), target);
}

void PageWindow::type(const QString &objectName, const QString &text) const {
    QQuickItem *field = item(objectName);
    QVERIFY(field);
    field->forceActiveFocus();
    // The text travels with the event and the key stays unknown, so letters of any script work
    // without a key code. Nothing is cleared first. A character outside the basic plane goes out
    // as two events, one per UTF-16 unit.
    for (const QChar character : text)
        QTest::sendKeyEvent(QTest::Click, m_window.get(), Qt::Key_unknown, QString(character),
                            Qt::NoModifier);
}

QObject *PageWindow::findAnywhere(const QString &name) const {
    return m_window ? findShownFirst(m_window->contentItem(), name) : nullptr;
}

MainWindowHarness::MainWindowHarness() {
    // A window opened before a test serves anything gets a valid, empty list.
    serve(QJsonArray());
}

MainWindowHarness::~MainWindowHarness() {
    // The page window goes first, then the game is waited for, and the base class waits for open
    // requests last.
    close(); // the window's requests then end while the account API still answers them
    // A game client started from the window ends before the next window opens (the stand-in at once,
    // unless a test holds it).
    if (!QTest::qWaitFor([] { return !GameClient::instance().isRunning(); }, 10000))
        qWarning("the game client started from the main window still runs");
}

void MainWindowHarness::serve(const QJsonArray &servers) {
    const QByteArray body = QJsonDocument(servers).toJson(QJsonDocument::Compact);
    // The handler keeps its own copy of the body and does not look at the path: any request to
    // this server gets the list with status 200 until another handler is set.
    api().setHandler([body](const TlsTestServer::Request &) { return TlsTestServer::json(200, body); });
}

int MainWindowHarness::serverRequests() const {
    return int(api().requestsTo("/api/servers").size());
}

bool MainWindowHarness::open(int width, int height) {
    // Without this the new window would be built while the old one still exists, since the
    // assignment destroys the old one last.
    close();
    m_page = std::make_unique<PageWindow>(QStringLiteral("/servers"), QSize(width, height));
    return m_page->isShown();
}

ServerListScreenState *MainWindowHarness::openSettled() {
    if (!open())
        return nullptr;
    ServerListScreenState *shown = screen();
    // This wait and the next have ten seconds each, so the whole call can take longer than that.
    if (!shown || !QTest::qWaitFor([shown] { return !shown->isFetching(); }, 10000))
        return nullptr;
    // Play waits while the installer looks at the install folder.
    if (!QTest::qWaitFor([] { return GameInstaller::instance().phase() != GameInstaller::Phase::Checking; },
                         10000))
        return nullptr;
    return shown;
}

ServerListScreenState *MainWindowHarness::openWith(const QJsonArray &servers) {
    // Set before the window opens, so the first refresh already fetches this list.
    serve(servers);
    ServerListScreenState *shown = openSettled();
    // Compares the number of rows, not their content, then lets the views take the rows in.
    if (!shown || !QTest::qWaitFor([&] { return shown->servers()->count() == servers.size(); }, 10000) ||
        !settled())
        return nullptr;
    return shown;
}

SettingsDialogState *MainWindowHarness::openSettings() const {
    click(QStringLiteral("settingsMenu"));
    const auto opened = [this] {
        // Looked up anew on each poll, so the dialog need not exist yet when the waiting starts.
        QObject *dialog = find(QStringLiteral("settingsDialog"));
        return dialog && dialog->property("opened").toBool();
    };
    if (!QTest::qWaitFor(opened, 5000))
        return nullptr;
    return find(QStringLiteral("settingsDialog"))->property("dialogState").value<SettingsDialogState *>();
}

bool MainWindowHarness::settled() const {
    return window() && QQuickTest::qWaitForPolish(window(), 10000);
}

void MainWindowHarness::resize(int width) const {
    QQuickWindow *shown = window();
    QVERIFY(shown);
    shown->resize(width, shown->height());
    QVERIFY2(QTest::qWaitFor([shown, width] { return shown->contentItem()->width() == width; }, 5000),
             qPrintable(QStringLiteral("%1 px wide, not %2").arg(shown->contentItem()->width()).arg(width)));
}

ServerListScreenState *MainWindowHarness::screen() const {
    QQuickItem *top = currentScreen();
    return top && top->objectName() == QLatin1String("serverListScreen")
               ? top->findChild<ServerListScreenState *>()
               : nullptr;
}

QString MainWindowHarness::toolTipOver(QQuickItem *target, const QString &tipName) const {
    if (!target || !window())
        return {};
    QObject *tip = nullptr;
    // Climbs from the target through its visual parents and searches below each one, so the
    // closest tooltip of that name wins over one further out.
    for (QQuickItem *scope = target; scope && !tip; scope = scope->parentItem())
        tip = scope->findChild<QObject *>(tipName);
    if (!tip)
        return {};
    // Two moves: a pointer that rests where it rested before (in an earlier window too) reports no move.
    const QPoint middle = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    // For a target of 100 by 40 at (20, 30) in the scene the middle is (70, 50): the pointer goes
    // to (71, 51) first, then to (70, 50).
    QTest::mouseMove(window(), middle + QPoint(1, 1));
    QTest::mouseMove(window(), middle);
    const bool opened = QTest::qWaitFor([tip] { return tip->property("opened").toBool(); }, 1500);
    return opened ? tip->property("text").toString() : QString();
}

void MainWindowHarness::click(QQuickItem *target) const {
    // The overload that takes a name passes on a null item when nothing is found, and this is
    // where that fails the test.
    QVERIFY(target);
    clickCentre(window(), target);
}

QJsonObject MainWindowHarness::serverObject(const QString &name, int port, int players,
                                            const QString &state) {
    // The address is from a range reserved for documentation and the same for all entries, so the
    // port and the name are what tell servers apart.
    return {{"state", state},     {"name", name},      {"players", players}, {"max_players", 100},
            {"version", "1.0.0"}, {"ip", "192.0.2.1"}, {"game_port", port}};
}

} // namespace veltrana::test
