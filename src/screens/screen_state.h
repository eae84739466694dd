#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

class Navigator;

// Base of every screen's state object. The screen's QML page creates it, so it lives exactly as long
// as the screen is open; a QPointer to it tells a finished wait whether the screen is still shown.
class ScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ANONYMOUS

public:
    explicit ScreenState(QObject *parent = nullptr) : QObject(parent) {}

    void classBegin() override {}
    void componentComplete() override { opened(); }

protected:
    // Called once the screen's QML is complete.
    virtual void opened() {}
    // The navigator of the window that shows this screen.
    Navigator *navigator() const;
};
