#include "initial_screen.h"

#include "app/navigator.h"

#include <QTimer>

void InitialScreenState::opened() {
    // Leave the stack alone while it is still placing this screen.
    QTimer::singleShot(0, this, [this] {
        if (Navigator *nav = navigator())
            nav->replaceAll(QStringLiteral("/login"));
    });
}
