#pragma once

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

// A wait on this thread that ends with whichever comes first: a wake-up (wake(), called by whatever ends
// the wait: a reply, a thread, a callback) or the deadline. What came first stays: a later wake-up or
// deadline changes nothing. The deadline runs on a precise timer; a coarse one may end the wait up to 5 %
// before its time. One object serves one wait; it is also the context of the connections that wake it.
class WaitOrDeadline : public QObject {
    Q_OBJECT
public:
    enum class First { Wake, Deadline };

    WaitOrDeadline();

    // Ends the wait at the next turn of the event loop, unless it has ended. A wake-up before wait()
    // makes the wait end at once.
    void wake();
    // Puts the deadline `limit` from now, in place of any earlier one; a negative limit: no deadline.
    // Nothing once the wait has ended.
    void setDeadline(std::chrono::milliseconds limit);
    // Sets the deadline to `limit` and waits; gives what came first.
    QCoro::Task<First> wait(std::chrono::milliseconds limit);

signals:
    // The deadline came first. Emitted at that moment, before wait() returns, so that its receivers stop
    // what is under way before anything else arrives.
    void deadlinePassed();

private:
    QTimer m_wake;
    QTimer m_deadline;
    std::optional<First> m_first;
};
