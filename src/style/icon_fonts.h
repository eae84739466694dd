#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The families of the bundled Material icon fonts, for Icon.qml. The fonts (1.1 MB) are registered
// with the font database when the first icon asks for its family, so that a window without icons (the
// start-up screen) neither reads nor indexes them.
class IconFonts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static IconFonts *create(QQmlEngine *, QJSEngine *);

    // The family that draws `variant`: "filled", "outlined" or "rounded"; any other value draws filled.
    // Every icon font is registered once this returns.
    Q_INVOKABLE static QString family(const QString &variant);

private:
    IconFonts() = default;
};
