/*
 * Lets a coroutine wait for a wake-up or a deadline: whichever comes first fills m_first, and what
 * follows returns early. Both then start the zero-length m_wake timer, whose timeout resumes
 * wait() from the event loop.
 */
#include "utils/wait_or_deadline.h"

#include <QCoroSignal>

WaitOrDeadline::WaitOrDeadline() {
    m_wake.setSingleShot(true);
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_first)
            return;
        // Set before the signal, so that a receiver calling wake() changes nothing.
        m_first = First::Deadline;
        emit deadlinePassed();
        m_wake.start(0);
    });
}

void WaitOrDeadline::wake() {
    if (m_first)
        return;
    m_first = First::Wake;
    m_deadline.stop();
    m_wake.start(0);
}

void WaitOrDeadline::setDeadline(std::chrono::milliseconds limit) {
    if (m_first)
        return;
    if (limit.count() < 0)
        m_deadline.stop();
    else
        m_deadline.start(limit);
}

QCoro::Task<WaitOrDeadline::First> WaitOrDeadline::wait(std::chrono::milliseconds limit) {
    if (!m_first) {
        setDeadline(limit);
        co_await qCoro(&m_wake, &QTimer::timeout);
    }
    co_return *m_first;
}
