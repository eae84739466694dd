// A launcher start as far as the single instance goes, with the bundled fonts registering meanwhile as
// the launcher's start has them: hands its arguments to the launcher that listens under the name given
// first and ends with 0, or else listens itself, prints "listening" and ends with 3 (4 when the name
// cannot be taken).
#include "app/single_instance.h"
#include "app/veltrana_app.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    VeltranaApp::prepareApplication(VeltranaApp::Fonts::InBackground);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return 2;
    SingleInstance instance(arguments.at(1));
    if (instance.handOver(arguments.mid(2)))
        return 0;
    if (!instance.listen())
        return 4;
    std::puts("listening");
    return 3;
}
