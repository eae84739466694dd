#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlApplicationEngine;
class QQmlEngine;
class QJSEngine;

// The application frame: title, first route, themes and the start-up of the process.
class QQuickWindow;

class VeltranaApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString initialRoute READ initialRoute CONSTANT FINAL)

public:
    static VeltranaApp *create(QQmlEngine *, QJSEngine *);

    static QString title() { return QStringLiteral("Veltrana Launcher"); }
    static QString initialRoute() { return QStringLiteral("/"); }

    // The page that a route opens, or an empty address for a name outside the table (ui/routes.h).
    Q_INVOKABLE static QUrl pageForRoute(const QString &route);

    // Address of the root window's QML.
    static QUrl mainWindowUrl();

    // What the toolkit reads from the environment once it starts, unless the environment already says:
    // the window's images (the logo, 128 px at most) go without a texture atlas of the window's size.
    // Call before the QGuiApplication exists, while no other thread reads the environment.
    static void prepareProcess();
    // Once `window` has drawn its first frame (the toolkit has read those settings then), what
    // prepareProcess() put into the environment is taken out again, so that the programs the launcher
    // starts (the game, the install script, the next launcher) inherit the environment it was given.
    static void releaseProcessSettings(QQuickWindow *window);
    // Prepares the toolkit for the launcher: organisation names for the preference store, the locale,
    // the graphics API (veltrana::graphics::choose), the bundled fonts. Call after the QGuiApplication exists. With Fonts::InBackground the fonts are
    // registered on a thread of their own while the start goes on, and openMainWindow() waits for them:
    // nothing may lay out text before that.
    enum class Fonts { Now, InBackground };
    static void prepareApplication(Fonts fonts = Fonts::Now);
    // Import path of the launcher's QML modules, and the logo's image provider.
    static void prepareEngine(QQmlEngine &engine);

    // Opens the main window in `engine` as the launcher starts: prepares the engine and holds it to the
    // launcher's own resources (names, paths and versions from outside are drawn in the window), runs
    // initialize() while the engine's loading thread reads the window's QML and the first route's page
    // and this thread sets up the scene graph's render loop (OpenGL, about 20 ms, which the load would
    // otherwise do only once the reading is done) and the logo is decoded (LogoImage), then waits for the
    // bundled fonts and loads the window, which finds its QML read. Connect to the engine's signals first.
    static void openMainWindow(QQmlApplicationEngine &engine);

    // Runs the two start-up initialisations side by side and reads where the window was, and waits for
    // all three; then the theme of the colour roles follows the theme mode, animated, from here on. A
    // theme that cannot be read leaves the dark one in force.
    static QCoro::Task<> initialize();

private:
    VeltranaApp() = default;
};
