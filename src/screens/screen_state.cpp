#include "screen_state.h"

#include "app/navigator.h"

#include <QQmlEngine>

Navigator *ScreenState::navigator() const { return Navigator::forEngine(qmlEngine(this)); }
