#pragma once

#include "screen_state.h"

class RegisterScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT

public:
    using ScreenState::ScreenState;
};
