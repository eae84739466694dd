#include "app/resource_policy.h"
#include "app/veltrana_app.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VeltranaPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_StylePlugin)

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    VeltranaApp::prepareApplication();

    // The stored theme and the window's stored place are in force before its first frame.
    QCoro::waitFor(VeltranaApp::initialize());

    QQmlApplicationEngine engine;
    VeltranaApp::prepareEngine(engine);
    // Names, paths and versions from outside are drawn in this window: it loads nothing but its own.
    veltrana::applyResourcePolicy(engine);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(VeltranaApp::mainWindowUrl());
    return QGuiApplication::exec();
}
