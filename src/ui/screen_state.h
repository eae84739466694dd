#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <utility>

class Navigator;

// Base of every screen's state object. The screen's QML page creates it, so it lives at most as long as
// the page; the page calls leave() once it leaves the navigation stack. After every wait a screen asks
// isShown(screen) before it touches its state, shows a message or navigates.
class ScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    QML_UNCREATABLE("each screen's page makes its own state")

public:
    explicit ScreenState(QObject *parent = nullptr) : QObject(parent) {}

    void classBegin() override {}
    void componentComplete() override { opened(); }

    // The screen has left: left() runs once, and nothing still under way touches the screen any more.
    Q_INVOKABLE void leave();
    bool isShown() const { return m_shown; }
    // Whether the screen behind `screen` still exists and has not left.
    template <typename Screen> static bool isShown(const QPointer<Screen> &screen) {
        return screen && screen->isShown();
    }

protected:
    // Called once the screen's QML is complete.
    virtual void opened() {}
    // Called once when the screen leaves: timers and watchers stop here.
    virtual void left() {}
    // The navigator of the window that shows this screen.
    Navigator *navigator() const;
    // Ends once the window that shows this screen has drawn a frame after the call, or after `limit`: a
    // window that is hidden or minimised draws none. At once for a state outside a screen.
    QCoro::Task<> drawn(std::chrono::milliseconds limit);

    // The one way a property setter writes: a changed value is stored and each of `changed` is emitted.
    template <typename Member, typename Value, typename Owner, typename... More>
    bool setAndNotify(Member &member, Value &&value, void (Owner::*changed)(), More... more) {
        if (member == value)
            return false;
        member = std::forward<Value>(value);
        auto *owner = static_cast<Owner *>(this);
        (owner->*changed)();
        ((owner->*more)(), ...);
        return true;
    }

private:
    bool m_shown = true;
};
