#pragma once

#include "utils/background.h"

#include <utility>

// Lets go of `values` on a worker thread when there are many of them. Freeing the thousands of strings
// and JSON objects of a replaced server list takes milliseconds that the window's thread would otherwise
// take from the next frame; implicitly shared values may be released on any thread. A few are let go of
// at once, as a thread would cost more than they do.
template <typename List> void releaseAside(List values, qsizetype atLeast = 256) {
    if (values.size() < atLeast)
        return;
    runInBackground([held = std::move(values)]() mutable { List released = std::move(held); });
}
