#include "account/auth_watcher.h"

#include "account/auth_service.h"
#include "account/session_manager.h"
#include "ui/navigator.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QPointer>
#include <QQmlEngine>
#include <QTimer>

namespace {

QPointer<QTimer> s_timer;
QPointer<QObject> s_screen;
int s_checksUnderWay = 0;

struct CheckUnderWay {
    CheckUnderWay() { ++s_checksUnderWay; }
    ~CheckUnderWay() { --s_checksUnderWay; }
    CheckUnderWay(const CheckUnderWay &) = delete;
    CheckUnderWay &operator=(const CheckUnderWay &) = delete;
};

// One tick. Ticks do not wait for each other; each runs to its end even when its screen closes or its
// timer is cancelled meanwhile.
QCoro::Task<> check(QPointer<QTimer> timer, QPointer<QObject> screen) {
    const CheckUnderWay underWay;
    const std::optional<QString> token = SessionManager::getToken();
    if (token && co_await AuthService::validateToken(*token))
        co_return;

    // Sign out. Only this tick's own timer is cancelled: when another screen has started the watcher
    // since, its timer goes on and notices the missing session at its next tick.
    if (timer)
        timer->stop();
    if (!SessionManager::clearSession())
        co_return;
    if (!screen)
        co_return;
    if (Navigator *navigator = Navigator::forEngine(qmlEngine(screen)))
        navigator->replaceAll(QStringLiteral("/login"));
}

} // namespace

AuthWatcher::Settings &AuthWatcher::settings() {
    static Settings instance;
    return instance;
}

void AuthWatcher::start(QObject *screen) {
    if (s_timer) {
        s_timer->stop();
        s_timer->deleteLater();
    }
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(settings().period);
    QPointer<QTimer> self(timer);
    QPointer<QObject> starter(screen);
    QObject::connect(timer, &QTimer::timeout, timer, [self, starter] { check(self, starter); });
    s_timer = timer;
    s_screen = screen;
    timer->start();
}

void AuthWatcher::stop(const QObject *screen) {
    if (!s_timer || s_screen.data() != screen)
        return;
    s_timer->stop();
}

bool AuthWatcher::isRunning() {
    return s_timer && s_timer->isActive();
}

int AuthWatcher::checksUnderWay() {
    return s_checksUnderWay;
}
