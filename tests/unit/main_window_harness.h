#pragma once

// The main window as the user sees it: the real QML in a window of its own, opened at "/servers" in the
// application frame, with a temporary APPDATA, a preference store of its own and the account API (which
// serves the master list) on a TLS server in the test process.

#include "app/resource_policy.h"
#include "app/veltrana_app.h"
#include "screens/server_list_screen.h"
#include "services/auth_service.h"
#include "services/https_client.h"
#include "test_support.h"
#include "tls_test_server.h"
#include "utils/session_manager.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace veltrana::test {

class MainWindowHarness {
public:
    MainWindowHarness() {
        qputenv("APPDATA", m_appData.path().toUtf8());
        if (m_server.listen()) {
            AuthService::settings().origin = m_server.origin();
            https::trust().certificates = {TlsTestServer::caCertificate()};
            https::trust().origins = {m_server.origin()};
        }
        serve(QJsonArray());
    }
    ~MainWindowHarness() {
        close();
        // The window's requests end while the server still answers them.
        if (!waitForExchanges())
            qWarning("requests were still under way when the window closed");
    }
    MainWindowHarness(const MainWindowHarness &) = delete;
    MainWindowHarness &operator=(const MainWindowHarness &) = delete;

    TlsTestServer &server() { return m_server; }
    IsolatedPreferences &preferences() { return m_preferences; }
    QString appData() const { return m_appData.path(); }

    // Every request for the master list is answered with `servers`.
    void serve(const QJsonArray &servers) {
        const QByteArray body = QJsonDocument(servers).toJson(QJsonDocument::Compact);
        m_server.setHandler(
            [body](const TlsTestServer::Request &) { return TlsTestServer::json(200, body); });
    }
    int serverRequests() const {
        int count = 0;
        for (const auto &request : m_server.requests())
            count += request.target == "/api/servers";
        return count;
    }

    static bool saveSession(const QString &token, const QString &username) {
        const auto saved = QCoro::waitFor(SessionManager::saveSession(
            token, username, iso8601::Instant::fromDateTime(QDateTime::currentDateTimeUtc().addDays(1))));
        return saved.has_value();
    }

    // Opens the window at "/servers"; false when the QML does not load.
    bool open(int width = 1180, int height = 760) {
        close();
        m_engine = std::make_unique<QQmlEngine>();
        prepareEngine(*m_engine);
        veltrana::applyResourcePolicy(*m_engine); // as the launcher's window
        QQmlComponent component(m_engine.get());
        component.setData(QByteArrayLiteral("import QtQuick\nimport Veltrana\n"
                                            "Window { visible: true\n"
                                            "  AppFrame { objectName: \"frame\"; anchors.fill: parent;"
                                            " initialRoute: \"/servers\" } }"),
                          QUrl(QStringLiteral("qrc:/main_window_harness.qml")));
        QObject *root = component.create();
        if (!root) {
            qWarning() << component.errorString();
            return false;
        }
        m_window.reset(qobject_cast<QQuickWindow *>(root));
        if (!m_window)
            return false;
        m_window->resize(width, height);
        return QTest::qWaitForWindowExposed(m_window.get());
    }
    void close() {
        m_window.reset();
        m_engine.reset();
    }
    QQuickWindow *window() const { return m_window.get(); }
    void resize(int width) { m_window->resize(width, m_window->height()); }

    // Anything in the window by its objectName: items, popups and their contents.
    template <typename T = QObject> T *find(const QString &name) const {
        if (!m_window)
            return nullptr;
        QSet<QObject *> seen;
        QObject *found = search(m_window->contentItem(), name, seen);
        return qobject_cast<T *>(found);
    }
    QQuickItem *item(const QString &name) const { return find<QQuickItem>(name); }

    // The state of the main window while it is the screen shown.
    ServerListScreenState *screen() const {
        QQuickItem *top = currentScreen();
        return top && top->objectName() == QLatin1String("serverListScreen")
                   ? top->findChild<ServerListScreenState *>()
                   : nullptr;
    }
    QQuickItem *currentScreen() const { return veltrana::test::currentScreen(m_window.get()); }
    QStringList screens() const { return screenNames(m_window.get()); }

    // The note at the bottom of the window ("" when none), and how many wait behind it.
    QString note() const { return find(QStringLiteral("notes"))->property("text").toString(); }
    int pendingNotes() const { return find(QStringLiteral("notes"))->property("pendingCount").toInt(); }

    // A left click in the middle of `item`, as the user makes it.
    void click(QQuickItem *target) const {
        QVERIFY(target);
        clickCentre(m_window.get(), target);
    }
    void click(const QString &name) const { click(item(name)); }
    bool shows(const QString &name) const {
        QQuickItem *target = item(name);
        return target && target->isVisible();
    }
    QString text(const QString &name) const {
        QObject *target = find(name);
        return target ? target->property("text").toString() : QString();
    }

    static QJsonObject serverObject(const QString &name, int port, int players = 1,
                                    const QString &state = QStringLiteral("online")) {
        return {{"state", state},     {"name", name},      {"players", players}, {"max_players", 100},
                {"version", "1.0.0"}, {"ip", "192.0.2.1"}, {"game_port", port}};
    }

private:
    static QObject *search(QObject *object, const QString &name, QSet<QObject *> &seen) {
        if (!object || seen.contains(object))
            return nullptr;
        seen.insert(object);
        if (object->objectName() == name)
            return object;
        for (QObject *child : object->children())
            if (QObject *found = search(child, name, seen))
                return found;
        if (auto *item = qobject_cast<QQuickItem *>(object))
            for (QQuickItem *child : item->childItems())
                if (QObject *found = search(child, name, seen))
                    return found;
        return nullptr;
    }

    QTemporaryDir m_appData;
    IsolatedPreferences m_preferences;
    TlsTestServer m_server;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

} // namespace veltrana::test
