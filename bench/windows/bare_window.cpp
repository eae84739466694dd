// The peer of the Windows start-up benchmark: a bare Qt Quick window of the launcher's default size in
// the start-up screen's background colour, built with the same toolkit and drawn the same way.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    // Qt Quick's library is loaded with the program, as the launcher loads it, so that its types are
    // there without QtQuick's optional plugin, which the deployed folder leaves out.
    (void)QQuickWindow::graphicsApi();
    QQmlApplicationEngine engine;
    engine.loadData(QByteArrayLiteral(
        "import QtQuick\nWindow { width: 1180; height: 760; visible: true; color: \"#0e1017\" }"));
    return QGuiApplication::exec();
}
