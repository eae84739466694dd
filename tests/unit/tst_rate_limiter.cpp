// The downloads' token bucket on a clock of the test's own: how much it gives over time for a table of
// limits and depths, what a change of the limit does to what it holds and to the waits it names, bytes
// given back, and readers blocked in it that a change or a stop releases.
#include "net/rate_limiter.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * 1024;

// A clock that moves only when the test moves it; readable from any thread.
struct FakeClock {
    std::atomic<qint64> ns{0};
    void advance(nanoseconds by) { ns += by.count(); }
    RateLimiter::Clock clock() {
        return [this] { return nanoseconds(ns.load()); };
    }
};

} // namespace

class TestRateLimiter : public QObject {
    Q_OBJECT

private slots:
    // A reader that reads for `readTime` after every grant and otherwise waits exactly as long as it was
    // told gets, over `seconds`, the full bucket and the limit's worth, less than one grant short; no
    // grant is larger than the depth or smaller than the smallest grant, and every wait named is enough.
    void givesTheLimitOverTime_data() {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("burst");         // asked for; 0: the default
        QTest::addColumn<qint64>("expectedBurst"); // the depth in force
        QTest::addColumn<qint64>("wanted");        // per read
        QTest::addColumn<int>("readTimeUs");
        QTest::addColumn<int>("seconds");

        QTest::newRow("2 MiB/s, default depth, large reads")
            << 2 * MiB << qint64(0) << 2 * MiB / 10 << MiB << 200 << 30;
        QTest::newRow("8 MiB/s, depth 1 MiB, half-MiB reads")
            << 8 * MiB << MiB << MiB << 512 * KiB << 50 << 30;
        QTest::newRow("0.1 MiB/s, smallest default depth")
            << MiB / 10 << qint64(0) << 16 * KiB << 512 * KiB << 0 << 20;
        QTest::newRow("reads smaller than the smallest grant")
            << MiB << qint64(0) << MiB / 10 << 4 * KiB << 10 << 10;
        QTest::newRow("depth smaller than the smallest grant")
            << 10 * KiB << 4 * KiB << 4 * KiB << 64 * KiB << 0 << 10;
        QTest::newRow("slow reader, 100 MiB/s")
            << 100 * MiB << qint64(0) << 10 * MiB << 4 * MiB << 20000 << 5;
    }
    void givesTheLimitOverTime() {
        QFETCH(qint64, limit);
        QFETCH(qint64, burst);
        QFETCH(qint64, expectedBurst);
        QFETCH(qint64, wanted);
        QFETCH(int, readTimeUs);
        QFETCH(int, seconds);
        FakeClock time;
        RateLimiter limiter(time.clock());
        limiter.setLimit(limit, burst);
        QCOMPARE(limiter.limit(), limit);
        QCOMPARE(limiter.burst(), expectedBurst);

        const qint64 smallest = std::min({wanted, RateLimiter::kSmallestGrant, expectedBurst});
        const nanoseconds end = std::chrono::seconds(seconds);
        qint64 total = 0;
        bool waited = false;
        while (nanoseconds(time.ns.load()) < end) {
            const RateLimiter::Grant grant = limiter.tryTake(wanted);
            if (grant.bytes == 0) {
                QVERIFY(!waited); // the wait it named before was enough
                QVERIFY(grant.wait > 0ns);
                time.advance(grant.wait);
                waited = true;
                continue;
            }
            waited = false;
            QVERIFY2(grant.bytes >= smallest && grant.bytes <= std::min(wanted, expectedBurst),
                     qPrintable(QString::number(grant.bytes)));
            total += grant.bytes;
            time.advance(std::chrono::microseconds(readTimeUs));
        }
        const double most = double(expectedBurst) + double(limit) * double(time.ns.load()) / 1e9;
        QVERIFY2(double(total) <= most + 1, qPrintable(QStringLiteral("%1 > %2").arg(total).arg(most)));
        QVERIFY2(double(total) >= most - double(smallest) - double(limit) * readTimeUs / 1e6 - 1,
                 qPrintable(QStringLiteral("%1 < %2").arg(total).arg(most)));
    }

    // A new limit counts from the moment it is set: what the old one gave stays (up to the new depth),
    // what follows fills at the new rate, and the waits named follow the new limit.
    void aChangeTakesEffectAtOnce() {
        FakeClock time;
        RateLimiter limiter(time.clock());
        QCOMPARE(limiter.tryTake(64 * MiB).bytes, 64 * MiB); // no limit: anything at once

        limiter.setLimit(MiB, MiB); // it starts full
        QCOMPARE(limiter.tryTake(4 * MiB).bytes, MiB);
        time.advance(250ms);
        limiter.setLimit(4 * MiB, MiB); // keeps the quarter second's 256 KiB
        time.advance(125ms);            // and adds 512 KiB at the new rate
        QCOMPARE(limiter.tryTake(4 * MiB).bytes, 768 * KiB);

        limiter.setLimit(16 * KiB, 16 * KiB);
        QCOMPARE(limiter.tryTake(MiB).bytes, qint64(0)); // emptied above, and nothing since
        QCOMPARE(limiter.tryTake(MiB).wait, nanoseconds(1s));
        limiter.setLimit(32 * KiB, 16 * KiB);
        QCOMPARE(limiter.tryTake(MiB).wait, nanoseconds(500ms));

        time.advance(10s); // a lower depth caps what a long pause saved up
        limiter.setLimit(8 * KiB, 4 * KiB);
        QCOMPARE(limiter.tryTake(MiB).bytes, 4 * KiB);

        limiter.setLimit(0);
        QCOMPARE(limiter.limit(), qint64(0));
        QCOMPARE(limiter.tryTake(64 * MiB).bytes, 64 * MiB);
    }

    // Taken and not read, bytes go back, but never beyond the depth.
    void unreadBytesGoBack() {
        FakeClock time;
        RateLimiter limiter(time.clock());
        limiter.setLimit(MiB, 64 * KiB);
        QCOMPARE(limiter.tryTake(64 * KiB).bytes, 64 * KiB);
        limiter.giveBack(40 * KiB);
        QCOMPARE(limiter.tryTake(MiB).bytes, 40 * KiB);
        limiter.giveBack(MiB);
        QCOMPARE(limiter.tryTake(MiB).bytes, 64 * KiB);
    }

    // A connection drawing from it holds about an eighth of a second of the limit in its read buffer.
    void readBufferFollowsTheLimit_data() {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("size");
        QTest::newRow("none") << qint64(0) << MiB;
        QTest::newRow("2 MiB/s") << 2 * MiB << 256 * KiB;
        QTest::newRow("0.1 MiB/s: the least") << MiB / 10 << 64 * KiB;
        QTest::newRow("100 MiB/s: the most") << 100 * MiB << MiB;
    }
    void readBufferFollowsTheLimit() {
        QFETCH(qint64, limit);
        QFETCH(qint64, size);
        RateLimiter limiter;
        limiter.setLimit(limit);
        QCOMPARE(limiter.readBufferSize(MiB), size);
    }

    // A reader blocked in take() on a bucket that will not fill in time goes on as soon as the limit is
    // lifted, and ends with nothing once it is told to stop.
    void blockedReadersAreReleased() {
        FakeClock time; // never moves: the bucket never fills again
        RateLimiter limiter(time.clock());
        limiter.setLimit(KiB, 16 * KiB);
        QCOMPARE(limiter.tryTake(MiB).bytes, 16 * KiB);

        std::atomic<qint64> lifted = -1;
        std::thread reader([&] { lifted = limiter.take(MiB, [] { return false; }); });
        QTest::qWait(100);
        QCOMPARE(lifted.load(), qint64(-1));
        limiter.setLimit(0);
        reader.join();
        QCOMPARE(lifted.load(), MiB);

        limiter.setLimit(KiB, 16 * KiB);
        QCOMPARE(limiter.tryTake(MiB).bytes, 16 * KiB);
        std::atomic<bool> stop = false;
        std::atomic<qint64> stopped = -1;
        std::thread another([&] { stopped = limiter.take(MiB, [&] { return stop.load(); }); });
        QTest::qWait(100);
        QCOMPARE(stopped.load(), qint64(-1));
        stop = true;
        another.join();
        QCOMPARE(stopped.load(), qint64(0));
    }
};

QTEST_APPLESS_MAIN(TestRateLimiter)
#include "tst_rate_limiter.moc"
