#pragma once

#include <QThreadPool>

#include <functional>

// Threads for work that nothing on screen waits for at once: reading a refreshed server list, letting go
// of the one it replaces. They run below the launcher's other threads, so that on a machine whose cores
// are busy drawing (a software renderer, a game beside the launcher) the next frame comes first and the
// work takes the time left over. They are never starved: they only get a smaller share when the cores
// are contended.
QThreadPool &backgroundPool();

// Runs `work` on a thread of backgroundPool().
void runInBackground(std::function<void()> work);
