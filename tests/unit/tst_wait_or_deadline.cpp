// The wait for a wake-up or a deadline that the network client and the unpacking share: what comes first
// ends it and stays, and the deadline never ends it before its time.
#include "utils/wait_or_deadline.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;
using First = WaitOrDeadline::First;

class TestWaitOrDeadline : public QObject {
    Q_OBJECT

private slots:
    void wakeEndsTheWait() {
        WaitOrDeadline waiter;
        QSignalSpy deadline(&waiter, &WaitOrDeadline::deadlinePassed);
        QTimer::singleShot(20ms, &waiter, &WaitOrDeadline::wake);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(QCoro::waitFor(waiter.wait(10s)) == First::Wake);
        QVERIFY2(clock.elapsed() < 5000, QByteArray::number(clock.elapsed()));
        QCOMPARE(deadline.count(), 0);

        // A wake-up before the wait ends it at once, even without a deadline.
        WaitOrDeadline early;
        early.wake();
        QVERIFY(QCoro::waitFor(early.wait(-1ms)) == First::Wake);
    }

    void deadlineIsNeverEarly_data() {
        QTest::addColumn<int>("limit");
        QTest::newRow("short") << 40;
        QTest::newRow("long enough for a coarse timer to be 20 ms early") << 400;
    }
    void deadlineIsNeverEarly() {
        QFETCH(int, limit);
        WaitOrDeadline waiter;
        bool stoppedInTime = false;
        QElapsedTimer clock;
        // Receivers of the signal run before the wait gives its answer.
        connect(&waiter, &WaitOrDeadline::deadlinePassed, &waiter, [&] { stoppedInTime = true; });
        clock.start();
        QVERIFY(QCoro::waitFor(waiter.wait(std::chrono::milliseconds(limit))) == First::Deadline);
        QVERIFY2(clock.elapsed() >= limit, QByteArray::number(clock.elapsed()));
        QVERIFY(stoppedInTime);

        // What came first stays.
        waiter.wake();
        QVERIFY(QCoro::waitFor(waiter.wait(10s)) == First::Deadline);
    }

    void deadlineMovesOrGoes() {
        WaitOrDeadline later;
        QTimer::singleShot(30ms, &later, [&] { later.setDeadline(300ms); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(QCoro::waitFor(later.wait(100ms)) == First::Deadline);
        QVERIFY2(clock.elapsed() >= 330, QByteArray::number(clock.elapsed()));

        WaitOrDeadline none;
        QSignalSpy deadline(&none, &WaitOrDeadline::deadlinePassed);
        QTimer::singleShot(20ms, &none, [&] { none.setDeadline(-1ms); });
        QTimer::singleShot(200ms, &none, &WaitOrDeadline::wake);
        QVERIFY(QCoro::waitFor(none.wait(100ms)) == First::Wake);
        QCOMPARE(deadline.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestWaitOrDeadline)
#include "tst_wait_or_deadline.moc"
