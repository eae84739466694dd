// Work run in the background takes a thread below the launcher's other threads, once for each thread,
// and leaves the caller's thread as it was.
#include "platform/platform.h"
#include "utils/background.h"

#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace {

int niceOfThisThread() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(gettid()));
    return errno == 0 ? nice : -100;
}

} // namespace

class TestBackground : public QObject {
    Q_OBJECT

private slots:
    void workRunsBelowTheCaller() {
        const int callerNice = niceOfThisThread();
        QVERIFY(callerNice != -100);
        const int expected = std::min(callerNice + 10, 19);

        // More pieces of work than the pool has threads, so that threads run work again: each stays
        // where it was lowered to the first time.
        const int pieces = backgroundPool().maxThreadCount() * 3;
        QMutex mutex;
        QList<int> nices;
        QSet<QThread *> threads;
        QSemaphore done;
        for (int i = 0; i < pieces; ++i) {
            runInBackground([&] {
                const int nice = niceOfThisThread();
                {
                    QMutexLocker lock(&mutex);
                    nices.append(nice);
                    threads.insert(QThread::currentThread());
                }
                done.release();
            });
        }
        QVERIFY(done.tryAcquire(pieces, 10000));
        QCOMPARE(nices, QList<int>(pieces, expected));
        QVERIFY(!threads.contains(QThread::currentThread()));
        QVERIFY(threads.size() < pieces); // threads were used again
        QCOMPARE(niceOfThisThread(), callerNice);
    }

    void loweringStopsAtTheLowest_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("normal") << 0 << 10;
        QTest::newRow("already low") << 15 << 19;
        QTest::newRow("lowest") << 19 << 19;
    }
    void loweringStopsAtTheLowest() {
        QFETCH(int, from);
        QFETCH(int, to);
        if (niceOfThisThread() > from)
            QSKIP("the test runs at a higher nice value than the start value, which only a privileged "
                  "thread may go back to");
        bool lowered = false;
        int before = -100;
        int after = -100;
        std::thread thread([&] {
            setpriority(PRIO_PROCESS, id_t(gettid()), from);
            before = niceOfThisThread();
            lowered = veltrana::platform::lowerThreadPriority();
            after = niceOfThisThread();
        });
        thread.join();
        QCOMPARE(before, from);
        QVERIFY(lowered);
        QCOMPARE(after, to);
    }
};

QTEST_GUILESS_MAIN(TestBackground)
#include "tst_background.moc"
