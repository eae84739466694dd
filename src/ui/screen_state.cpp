/*
 * Gives screen states their departure, their navigator and a wait for the next drawn frame.
 */
#include "ui/screen_state.h"

#include "ui/navigator.h"
#include "utils/wait_or_deadline.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

void ScreenState::leave() {
    if (!m_shown)
        return;
    // Cleared before left() runs, so a nested leave() returns at once and code called from left()
    // already sees the screen as gone.
    m_shown = false;
    left();
}

Navigator *ScreenState::navigator() const {
    return Navigator::forEngine(qmlEngine(this));
}

QCoro::Task<> ScreenState::drawn(std::chrono::milliseconds limit) {
    auto *screen = qobject_cast<QQuickItem *>(parent());
    if (!screen)
        co_return;
    // It is also the receiver of the connections below, so they end with it when the coroutine
    // finishes or is destroyed.
    WaitOrDeadline wait;
    // frameSwapped comes from the render thread: the wait ends on this one.
    const auto follow = [&wait](QQuickWindow *window) {
        if (window)
            connect(window, &QQuickWindow::frameSwapped, &wait, &WaitOrDeadline::wake, Qt::QueuedConnection);
    };
    follow(screen->window());
    // The screen may have no window yet, or move to another; each new window is followed as it
    // comes.
    connect(screen, &QQuickItem::windowChanged, &wait, follow);
    co_await wait.wait(limit);
}
