#pragma once

// A limit on how fast downloads read, shared by all their connections: a token bucket that fills at the
// limit up to its depth (the burst), from which every read takes what it reads. A reader that finds the
// bucket empty does not read its socket until the bucket has refilled, so the connection's buffers fill
// and TCP's flow control slows the sender itself; nothing is received faster than the limit and
// thrown away or held. Readers on any thread take from it while another thread changes the limit, which
// takes effect at once, for readers already waiting too.

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class RateLimiter {
public:
    // A monotonic clock, as a duration since any fixed point.
    using Clock = std::function<std::chrono::nanoseconds()>;

    // The bucket's depth when none is asked for: kBurstTime of the limit, at least kSmallestBurst.
    static constexpr std::chrono::milliseconds kBurstTime{100};
    static constexpr qint64 kSmallestBurst = 16 * 1024;
    // A reader is given at least this much at once (or what it asked for, when less, or the whole depth,
    // when that is less), so that a low limit does not break reads into many small ones.
    static constexpr qint64 kSmallestGrant = 16 * 1024;
    // The longest a blocking take() waits before it asks `stopped` again.
    static constexpr std::chrono::milliseconds kSlice{50};

    // The clock is the steady clock unless one is given (tests give their own).
    explicit RateLimiter(Clock clock = {});
    RateLimiter(const RateLimiter &) = delete;
    RateLimiter &operator=(const RateLimiter &) = delete;

    // The one every download of the game and the self-update's download draw from; it lives as long as
    // the process.
    static RateLimiter &downloads();

    // At most `bytesPerSecond` from now on; 0 or less: no limit. `burst` is the bucket's depth, the most
    // read at once after a pause (0 or less: the default for the limit). A bucket that had no limit
    // starts full; one that had keeps what it holds, up to the new depth.
    void setLimit(qint64 bytesPerSecond, qint64 burst = 0);
    qint64 limit() const;
    qint64 burst() const;

    // What may be read now of `wanted` bytes, taken from the bucket: all of them without a limit; else as
    // much as the bucket holds, once it holds at least the smallest grant. `bytes` 0: nothing yet, and
    // `wait` is how long until that grant is there at the limit in force.
    struct Grant {
        qint64 bytes = 0;
        std::chrono::nanoseconds wait{0};
    };
    Grant tryTake(qint64 wanted);
    // tryTake, waiting until something is granted; 0 only once `stopped` says so (asked at least every
    // kSlice) or when `wanted` is 0.
    qint64 take(qint64 wanted, const std::function<bool()> &stopped);
    // Bytes taken and not read after all go back into the bucket (up to its depth).
    void giveBack(qint64 bytes);

    // The read buffer a connection drawing from this limiter should hold at most: `unlimited` without a
    // limit; with one, about an eighth of a second of it (not less than 64 KiB, nor more than
    // `unlimited`), so that little more than that piles up ahead of the reader.
    qint64 readBufferSize(qint64 unlimited) const;

private:
    void refill(std::chrono::nanoseconds now);
    Grant grant(qint64 wanted);

    Clock m_clock;
    // m_limit as every reader sees it without the lock: without a limit, nothing waits for the lock.
    std::atomic<qint64> m_limitNow = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed; // the limit changed: waiting readers look again
    qint64 m_limit = 0;
    qint64 m_burst = 0;
    double m_tokens = 0;
    std::chrono::nanoseconds m_filled{0}; // when m_tokens was last brought up to date
};
