/*
 * Works out how many bytes may be read at the moment someone asks, with no thread or timer to fill
 * the bucket. tryTake and take both go through grant, which calls refill and then either subtracts
 * bytes or computes a wait; take sleeps on m_changed for no longer than that, and setLimit wakes
 * it early. refill and grant do not lock, so their callers must hold m_mutex. m_limitNow mirrors
 * the limit outside the lock for the early returns.
 */
#include "net/rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace {

using std::chrono::nanoseconds;

constexpr double kNanosecondsPerSecond = 1e9;
constexpr qint64 kSmallestReadBuffer = 64 * 1024;

// A limit of 1,000,000 gives 100,000; a limit of 100,000 gives 10,000, raised to 16,384.
qint64 defaultBurst(qint64 limit) {
    return std::max(RateLimiter::kSmallestBurst,
                    limit * RateLimiter::kBurstTime.count() / qint64(std::milli::den));
}

} // namespace

RateLimiter::RateLimiter(Clock clock) : m_clock(std::move(clock)) {
    if (!m_clock)
        m_clock = [] { return nanoseconds(std::chrono::steady_clock::now().time_since_epoch()); };
}

RateLimiter &RateLimiter::downloads() {
    static RateLimiter *shared = new RateLimiter; // read by download threads up to the process's end
    return *shared;
}

void RateLimiter::setLimit(qint64 bytesPerSecond, qint64 burst) {
    {
        const std::lock_guard lock(m_mutex);
        const nanoseconds now = m_clock();
        const bool hadLimit = m_limit > 0;
        refill(now); // what the old limit gave so far stays given
        m_limit = std::max<qint64>(0, bytesPerSecond);
        m_burst = m_limit > 0 ? (burst > 0 ? burst : defaultBurst(m_limit)) : 0;
        // Keeping the old count stops repeated limit changes from handing out a full burst each
        // time.
        m_tokens = hadLimit ? std::min(m_tokens, double(m_burst)) : double(m_burst);
        m_filled = now;
        m_limitNow = m_limit;
    }
    m_changed.notify_all();
}

qint64 RateLimiter::limit() const {
    return m_limitNow.load(std::memory_order_relaxed);
}

qint64 RateLimiter::burst() const {
    const std::lock_guard lock(m_mutex);
    return m_burst;
}

void RateLimiter::refill(nanoseconds now) {
    if (m_limit > 0 && now > m_filled)
        m_tokens = std::min(double(m_burst), m_tokens + double(m_limit) * double((now - m_filled).count()) /
                                                            kNanosecondsPerSecond);
    // Moves on without a limit too, so unlimited time earns no tokens later.
    m_filled = std::max(m_filled, now);
}

RateLimiter::Grant RateLimiter::grant(qint64 wanted) {
    wanted = std::max<qint64>(0, wanted);
    if (m_limit <= 0 || wanted == 0)
        return {wanted, nanoseconds(0)};
    refill(m_clock());
    // The depth is included because the count never exceeds it: a larger need could never be met.
    const qint64 needed = std::min({wanted, kSmallestGrant, m_burst});
    if (m_tokens >= double(needed)) {
        const qint64 bytes = std::min(wanted, qint64(std::floor(m_tokens)));
        m_tokens -= double(bytes);
        return {bytes, nanoseconds(0)};
    }
    // Needing 16,384 with 6,384 there at 1,000,000 a second waits 10 ms.
    const double seconds = (double(needed) - m_tokens) / double(m_limit);
    return {0, nanoseconds(std::max<qint64>(1, qint64(std::ceil(seconds * kNanosecondsPerSecond))))};
}

RateLimiter::Grant RateLimiter::tryTake(qint64 wanted) {
    if (limit() <= 0)
        return {std::max<qint64>(0, wanted), nanoseconds(0)};
    const std::lock_guard lock(m_mutex);
    return grant(wanted);
}

qint64 RateLimiter::take(qint64 wanted, const std::function<bool()> &stopped) {
    if (limit() <= 0)
        return std::max<qint64>(0, wanted);
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Called with m_mutex held, so `stopped` must not call this limiter's locking methods.
        if (stopped && stopped())
            return 0;
        const Grant granted = grant(wanted);
        if (granted.bytes > 0 || wanted <= 0)
            return granted.bytes;
        m_changed.wait_for(lock, std::min<nanoseconds>(granted.wait, kSlice));
    }
}

void RateLimiter::giveBack(qint64 bytes) {
    if (bytes <= 0 || limit() <= 0)
        return;
    const std::lock_guard lock(m_mutex);
    if (m_limit > 0)
        m_tokens = std::min(double(m_burst), m_tokens + double(bytes));
}

qint64 RateLimiter::readBufferSize(qint64 unlimited) const {
    const qint64 now = limit();
    if (now <= 0)
        return unlimited;
    // A limit of 4,000,000 gives 500,000. The lower bound is capped by `unlimited` because
    // std::clamp needs its bounds in order.
    return std::clamp<qint64>(now / 8, std::min(kSmallestReadBuffer, unlimited), unlimited);
}
