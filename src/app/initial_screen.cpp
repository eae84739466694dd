#include "app/initial_screen.h"

#include "account/auth_service.h"
#include "account/session_manager.h"
#include "game/install_folder.h"
#include "ui/navigator.h"
#include "update/update_service.h"
#include "utils/byte_size.h"
#include "utils/display_text.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <qcorotimer.h>

#include <algorithm>

namespace {

const QString kLogin = QStringLiteral("/login");

} // namespace

InitialScreenState::Settings &InitialScreenState::settings() {
    static Settings instance;
    return instance;
}

InitialScreenState::UpdateRun InitialScreenState::defaultUpdateRun() {
    return [](StageCallback onStage, ProgressCallback onProgress) {
        UpdateService::ProgressCallback forward =
            [onProgress = std::move(onProgress)](const UpdateProgress &progress) {
                onProgress(progress.received, progress.total);
            };
        return UpdateService::checkAndUpdate(std::move(onStage), std::move(forward));
    };
}

void InitialScreenState::defaultExit(int code) {
    QCoreApplication::exit(code);
}

InitialScreenState::InitialScreenState(QObject *parent)
    : ScreenState(parent), m_stage(QStringLiteral("Запускаем Veltrana…")) {}

double InitialScreenState::progressFraction() const {
    if (!progressKnown())
        return 0;
    return std::clamp(double(m_progress->received) / double(m_progress->total), 0.0, 1.0);
}

QString InitialScreenState::progressText() const {
    if (!progressKnown())
        return {};
    return bytesize::text(m_progress->received) + QStringLiteral(" / ") + bytesize::text(m_progress->total);
}

bool InitialScreenState::isShownStage(UpdateStage::Kind kind) {
    switch (kind) {
    case UpdateStage::Kind::Downloading:
    case UpdateStage::Kind::Unpacking:
    case UpdateStage::Kind::Installing:
    case UpdateStage::Kind::Expired:
        return true;
    case UpdateStage::Kind::Busy:
    case UpdateStage::Kind::Versions:
    case UpdateStage::Kind::Failed:
        return false;
    }
    return false;
}

void InitialScreenState::opened() {
    if (m_started)
        return;
    m_started = true;
    startLauncher();
}

void InitialScreenState::setStage(const QString &text) {
    const QString shown = display::text(text); // the update run's texts may quote what the update host sent
    setAndNotify(m_stage, shown, &InitialScreenState::stageChanged);
}

void InitialScreenState::setProgress(std::optional<Progress> progress) {
    m_progress = progress;
    emit progressChanged();
}

void InitialScreenState::go(const QString &route) {
    // The stack may still be placing this screen when the sequence finishes without waiting (nothing to
    // update, no session): navigate from the event loop.
    QTimer::singleShot(0, this, [this, route] {
        if (Navigator *nav = navigator())
            nav->replaceAll(route);
    });
}

QCoro::Task<> InitialScreenState::startLauncher() {
    QPointer<InitialScreenState> self(this);
    // Before the first frame: "Запускаем Veltrana…" is never drawn.
    setStage(QStringLiteral("Проверяем обновления…"));

    // Named callbacks: GCC 12 destroys a lambda temporary that is converted within a co_await expression
    // twice.
    const StageCallback onStage = [self](const UpdateStage &stage) {
        if (isShown(self) && isShownStage(stage.kind))
            self->setStage(stage.text);
    };
    const ProgressCallback onProgress = [self](qint64 received, qint64 total) {
        if (isShown(self))
            self->setProgress(Progress{received, total});
    };
    co_await drawn(kDrawnWait);
    if (!isShown(self))
        co_return;
    const bool restart = co_await settings().checkAndUpdate(onStage, onProgress);
    if (!isShown(self))
        co_return;
    if (restart) {
        // The installer waits for this process to end; nothing else runs before it does.
        setStage(QStringLiteral("Обновление готово. Перезапускаем лаунчер…"));
        const auto exitProcess = settings().exitProcess;
        co_await QCoro::sleepFor(settings().restartPause);
        exitProcess(0);
        co_return;
    }

    setStage(QStringLiteral("Проверяем сессию…"));
    setProgress(std::nullopt);

    const std::optional<QString> token = SessionManager::getToken();
    if (!isShown(self))
        co_return;
    if (!token || token->isEmpty()) {
        SessionManager::clearSession(); // a session file that cannot be deleted still leads to
                                                 // sign-in
        if (isShown(self))
            go(kLogin);
        co_return;
    }

    const bool valid = co_await AuthService::validateToken(*token);
    if (!isShown(self))
        co_return;
    if (!valid) {
        SessionManager::clearSession();
        if (isShown(self))
            go(kLogin);
        co_return;
    }

    const auto folder = InstallFolder::load();
    if (!isShown(self))
        co_return;
    if (!folder) {
        go(kLogin); // the preference store cannot be read: start over from sign-in
        co_return;
    }
    go(folder->has_value() ? QStringLiteral("/servers") : QStringLiteral("/home"));
}
