#pragma once

#include "screen_state.h"

// The start-up screen of the route "/": the first screen shown, which leads on to the first real one.
class InitialScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT

public:
    using ScreenState::ScreenState;

protected:
    void opened() override;
};
