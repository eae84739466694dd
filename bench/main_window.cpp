// The main window as the benchmarks drive it.

#include "main_window.h"

#include "app/veltrana_app.h"
#include "screens/server_list_screen.h"
#include "services/auth_service.h"
#include "services/https_client.h"
#include "test_support.h"
#include "utils/iso8601.h"
#include "utils/session_manager.h"

#include <QCoroTask>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>
#include <QUuid>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace veltrana::bench {

Launcher::Launcher() {
    qputenv("APPDATA", m_appData.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_preferences.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_preferences.path());
}

Launcher::~Launcher() {
    m_window.reset();
    m_engine.reset();
}

bool Launcher::startBackend(const QStringList &backendArguments, QString *error) {
    if (!m_backend.start(backendArguments)) {
        *error = m_backend.errorString();
        return false;
    }
    AuthService::settings().origin = m_backend.origin();
    https::trust().certificates = {test::DevServerProcess::caCertificate()};
    https::trust().origins = {m_backend.origin()};

    const QByteArray body = R"({"name":"bench","email":"bench@example.org","password":"bench-password",)"
                            R"("password_confirmation":"bench-password","veltrana_id":")" +
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8() + "\"}";
    const test::HttpAnswer answer =
        m_backend.send("POST", "/api/auth/register", body, {{"Content-Type", "application/json"}});
    const QJsonObject account = answer.json().object();
    const auto expires = iso8601::parse(account.value(QLatin1String("expires")).toString());
    if (answer.status != 201 || !expires) {
        *error = QStringLiteral("registration refused: %1 %2").arg(answer.status).arg(answer.error);
        return false;
    }
    const auto saved = QCoro::waitFor(
        SessionManager::saveSession(account.value(QLatin1String("token")).toString(),
                                    account.value(QLatin1String("username")).toString(), *expires));
    if (!saved) {
        *error = saved.error().description;
        return false;
    }
    QSettings().setValue(SessionManager::kInstallDirectoryKey, m_appData.path());
    return true;
}

bool Launcher::openWindow(int width, int height, QString *error) {
    m_engine = std::make_unique<QQmlEngine>();
    test::prepareEngine(*m_engine);
    QQmlComponent component(m_engine.get());
    component.setData(QByteArrayLiteral("import QtQuick\nimport Veltrana\n"
                                        "Window { visible: true\n"
                                        "  AppFrame { anchors.fill: parent; initialRoute: \"/servers\" } }"),
                      QUrl(QStringLiteral("qrc:/bench.qml")));
    m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
    if (!m_window) {
        *error = component.errorString();
        return false;
    }
    m_window->resize(width, height);
    if (!QTest::qWaitForWindowExposed(m_window.get())) {
        *error = QStringLiteral("the window was not shown");
        return false;
    }
    ServerListScreenState *state = screen();
    if (!state || !QTest::qWaitFor([state] { return !state->isFetching(); }, 60000) ||
        !state->errorText().isEmpty()) {
        *error = state ? state->errorText() : QStringLiteral("no main window");
        return false;
    }
    return true;
}

QQuickItem *Launcher::item(const QString &name) const {
    if (!m_window)
        return nullptr;
    QList<QQuickItem *> pending{m_window->contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (item->objectName() == name)
            return item;
        pending.append(item->childItems());
    }
    return nullptr;
}

ServerListScreenState *Launcher::screen() const {
    QQuickItem *page = item(QStringLiteral("serverListScreen"));
    return page ? page->findChild<ServerListScreenState *>() : nullptr;
}

double residentMegabytes() {
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double cpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &time) {
        return double(time.tv_sec) * 1000.0 + double(time.tv_usec) / 1000.0;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int run(int argc, char **argv, int (*benchmark)(const QStringList &arguments)) {
    QGuiApplication app(argc, argv);
    VeltranaApp::prepareApplication();
    return benchmark(app.arguments().mid(1));
}

} // namespace veltrana::bench
