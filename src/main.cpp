#include "app/single_instance.h"
#include "app/veltrana_app.h"
#include "platform/platform.h"
#include "servers/link_inbox.h"
#include "update/update_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QGuiApplication>
#include <QList>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VeltranaPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_StylePlugin)

namespace {
// The install of a protected installation, in the launcher started with administrator rights by the
// launcher that found the update: no window, no other launcher, nothing taken from the user's environment
// that could load code into it.
int applyUpdate(char *program, const UpdateService::ElevatedRun &run) {
    for (const char *name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QML_IMPORT_PATH",
                             "QML2_IMPORT_PATH", "QT_DEBUG_PLUGINS"})
        qunsetenv(name);
    int argc = 1;
    char *argv[] = {program, nullptr};
    QCoreApplication app(argc, argv);
    QCoreApplication::setLibraryPaths({});
    QCoreApplication::setOrganizationName(QStringLiteral("Veltrana"));
    QCoreApplication::setApplicationName(QStringLiteral("VeltranaLauncher"));
    return QCoro::waitFor(UpdateService::applyElevated(run)) ? 0 : 1;
}

// `arguments`: what the process was started with, which the toolkit never sees.
int run(char *program, const QStringList &arguments) {
    VeltranaApp::prepareProcess();
    // The toolkit gets the program's name alone: options of its own on the command line (-platform,
    // -platformpluginpath, -plugin, -style, -qmljsdebugger, …) would load code from where they say,
    // and a link from a web page could carry them.
    int toolkitArgc = 1;
    char *toolkitArgv[] = {program, nullptr};
    QGuiApplication app(toolkitArgc, toolkitArgv);
    VeltranaApp::prepareApplication(VeltranaApp::Fonts::InBackground);

    // One launcher per user: a start while one runs hands its arguments (a join link) to that one and
    // ends. Otherwise this one takes the arguments of later starts; the window takes them once it exists.
    SingleInstance instance;
    if (instance.handOver(arguments))
        return 0;
    instance.listen(); // a name that cannot be taken leaves this launcher on its own
    QList<QStringList> waiting{arguments};
    QQmlApplicationEngine *shown = nullptr;
    QObject::connect(&instance, &SingleInstance::received, &app, [&waiting, &shown](const QStringList &more) {
        if (!shown) {
            waiting.append(more);
            return;
        }
        for (QObject *root : shown->rootObjects())
            SingleInstance::bringToFront(qobject_cast<QWindow *>(root));
        LinkInbox::forEngine(shown)->offer(more);
    });

    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    VeltranaApp::openMainWindow(engine);
    for (QObject *root : engine.rootObjects())
        VeltranaApp::releaseProcessSettings(qobject_cast<QQuickWindow *>(root));
    shown = &engine;
    for (const QStringList &each : std::as_const(waiting))
        LinkInbox::forEngine(&engine)->offer(each);
    waiting.clear();
    return QGuiApplication::exec();
}
} // namespace

int main(int argc, char *argv[]) {
    static char fallbackName[] = "veltrana_launcher";
    char *program = argc > 0 && argv[0] ? argv[0] : fallbackName;
    const QStringList arguments = veltrana::platform::commandLineArguments(argc, argv);
    if (const auto update = UpdateService::elevatedRunOf(arguments))
        veltrana::platform::endProcess(applyUpdate(program, *update));
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--apply-update"))
        veltrana::platform::endProcess(2); // not as the launcher writes it: nothing is done
    // Everything of the launcher has been saved and closed once run() returns.
    veltrana::platform::endProcess(run(program, arguments));
}
