#include "app/veltrana_app.h"

#include "app/graphics_api.h"
#include "app/logo_image.h"
#include "app/resource_policy.h"
#include "app/window_keeper.h"
#include "game/download_preferences.h"
#include "settings/theme_service.h"
#include "style/style.h"
#include "style/theme.h"
#include "ui/routes.h"
#include "update/update_service.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QJSEngine>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>

VeltranaApp *VeltranaApp::create(QQmlEngine *, QJSEngine *) {
    return new VeltranaApp;
}

QUrl VeltranaApp::pageForRoute(const QString &route) {
    return routes::pageFor(route);
}

QUrl VeltranaApp::mainWindowUrl() {
    return routes::qmlFile("Main.qml");
}

namespace {
// The names prepareProcess() put into the environment, for releaseProcessSettings() to take out.
QList<QByteArray> &settingsMadeHere() {
    static QList<QByteArray> names;
    return names;
}
} // namespace

void VeltranaApp::prepareProcess() {
    // The scene graph makes its atlas for small images as large as the window rounded up to powers of
    // two, 2048 x 1024 at the default size: 8 MB held from the first frame on, for one logo. With 256 px
    // the logo takes 256 KB of texture at most.
    settingsMadeHere().clear();
    for (const char *name : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"}) {
        if (!qEnvironmentVariableIsSet(name)) {
            qputenv(name, QByteArrayLiteral("256"));
            settingsMadeHere().append(QByteArray(name));
        }
    }
}

void VeltranaApp::releaseProcessSettings(QQuickWindow *window) {
    if (!window || settingsMadeHere().isEmpty())
        return;
    // frameSwapped comes from the render thread; the environment changes on this one, after that frame.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, QCoreApplication::instance(),
        [connection] {
            QObject::disconnect(*connection);
            for (const QByteArray &name : std::as_const(settingsMadeHere()))
                qunsetenv(name.constData());
            settingsMadeHere().clear();
        },
        Qt::QueuedConnection);
}

void VeltranaApp::prepareApplication(Fonts fonts) {
    QCoreApplication::setOrganizationName(QStringLiteral("Veltrana"));
    QCoreApplication::setApplicationName(QStringLiteral("VeltranaLauncher"));
    QGuiApplication::setApplicationDisplayName(title());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    veltrana::graphics::choose();
    if (fonts == Fonts::InBackground)
        veltrana::style::beginInitializing();
    else
        veltrana::style::initialize();
}

void VeltranaApp::prepareEngine(QQmlEngine &engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    LogoImage::install(engine);
}

void VeltranaApp::openMainWindow(QQmlApplicationEngine &engine) {
    prepareEngine(engine);
    veltrana::applyResourcePolicy(engine);
    LogoImage::beginDecoding();
    const QQmlComponent window(&engine, mainWindowUrl(), QQmlComponent::Asynchronous);
    const QQmlComponent firstPage(&engine, pageForRoute(initialRoute()), QQmlComponent::Asynchronous);
    {
        // The render loop is the process's, made with its first Qt Quick window; this one is never shown.
        const QQuickWindow renderLoop;
    }
    // The stored theme and the window's stored place are in force before its first frame.
    QCoro::waitFor(initialize());
    veltrana::style::finishInitializing();
    engine.load(mainWindowUrl());
}

QCoro::Task<> VeltranaApp::initialize() {
    // The player's limit holds from the first download on, the self-update's included.
    DownloadPreferences::applyStored();
    auto update = UpdateService::initialize();
    auto theme = ThemeService::initialize();
    auto window = WindowKeeper::initialize();
    co_await update;
    co_await theme;  // an unreadable store keeps the dark theme
    co_await window; // and opens the window at its default place

    Theme *colours = Theme::instance();
    colours->setDark(ThemeService::isDark(), false);
    static bool following = false;
    if (!following) {
        following = true;
        QObject::connect(&ThemeService::mode(), &ThemeModeHolder::changed, colours,
                         [colours](ThemeMode mode) { colours->setDark(mode == ThemeMode::Dark, true); });
    }
}
