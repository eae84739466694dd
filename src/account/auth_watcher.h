#pragma once

#include <QObject>

#include <chrono>

// Checks the stored session periodically while the install folder screen or the main window is shown,
// and signs the user out as soon as the session is gone, has expired or the account API no longer
// confirms its token: the watcher stops, the session file is deleted and the sign-in screen replaces the
// whole navigation stack. No instances; one timer for the whole application.
class AuthWatcher {
public:
    AuthWatcher() = delete;

    static constexpr std::chrono::milliseconds kPeriod{20000};

    // Production values by default; tests shorten the period.
    struct Settings {
        std::chrono::milliseconds period = kPeriod;
    };
    static Settings &settings();

    // Replaces any running timer by a new one whose ticks check the session on behalf of `screen` (a
    // screen's state object: while it exists the screen is shown, and the sign-out navigates from its
    // window). The first check comes one period later. Returns at once.
    static void start(QObject *screen);
    // Cancels the timer, but only when `screen` is the one that started it: a screen that is closing
    // after another has taken the watcher over leaves the newer timer alone. A check under way runs on.
    static void stop(const QObject *screen);

    static bool isRunning();
    // Checks started by ticks that have not ended yet (a check outlives its timer and its screen).
    static int checksUnderWay();
};
