/*
 * Clears the shown flag before left() runs, and finds the navigator through the page's QML engine.
 */
#include "screen_state.h"

#include "app/navigator.h"

#include <QQmlEngine>

void ScreenState::leave() {
    if (!m_shown)
        return;
    m_shown = false;
    left();
}

Navigator *ScreenState::navigator() const {
    return Navigator::forEngine(qmlEngine(this));
}
