/*
 * Maps route names to the addresses of the QML pages compiled into the resources, in a table built
 * on first use and shared afterwards.
 */
#include "ui/routes.h"

namespace routes {

QUrl qmlFile(const char *file) {
    // "LoginScreen.qml" becomes "qrc:/qt/qml/Veltrana/LoginScreen.qml".
    return QUrl(QStringLiteral("qrc:/qt/qml/Veltrana/") + QString::fromLatin1(file));
}

const QHash<QString, QUrl> &table() {
    static const QHash<QString, QUrl> pages{
        {QStringLiteral("/"), qmlFile("InitialScreen.qml")},
        {QStringLiteral("/login"), qmlFile("LoginScreen.qml")},
        {QStringLiteral("/register"), qmlFile("RegisterScreen.qml")},
        {QStringLiteral("/home"), qmlFile("InstallFolderScreen.qml")},
        {QStringLiteral("/servers"), qmlFile("ServerListScreen.qml")},
    };
    return pages;
}

QUrl pageFor(const QString &route) {
    // The match is exact, case included; a miss gives a default QUrl, whose isEmpty() the
    // navigator tests.
    return table().value(route);
}

} // namespace routes
