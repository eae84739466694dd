#pragma once

#include "screen_state.h"

class LoginScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT

public:
    using ScreenState::ScreenState;
};
