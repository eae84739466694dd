#include "utils/background.h"

#include "platform/platform.h"

namespace {

Q_GLOBAL_STATIC(QThreadPool, pool)

} // namespace

QThreadPool &backgroundPool() { return *pool(); }

void runInBackground(std::function<void()> work) {
    pool()->start([work = std::move(work)] {
        // Once for each thread of the pool, as it first runs work.
        thread_local const bool lowered = veltrana::platform::lowerThreadPriority();
        Q_UNUSED(lowered);
        work();
    });
}
