#pragma once

#include "ui/screen_state.h"
#include "update/update_service.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The start-up screen of the route "/": the first screen of every run. It brings the launcher up to
// date (and ends the process when an update has been handed to its installer), checks the stored
// session against the account API and then replaces itself with the first real screen: sign-in, the
// install folder screen or the main window.
class InitialScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString stage READ stage NOTIFY stageChanged FINAL)
    // Whether a download progress with a declared length is there to draw.
    Q_PROPERTY(bool progressKnown READ progressKnown NOTIFY progressChanged FINAL)
    // received / total, clamped to 0..1; 0 while progress is not known.
    Q_PROPERTY(double progressFraction READ progressFraction NOTIFY progressChanged FINAL)
    // "<received> / <total>", each as bytesize::text writes it; empty while progress is not known.
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged FINAL)

public:
    using StageCallback = UpdateService::StageCallback;
    using ProgressCallback = std::function<void(qint64 received, qint64 total)>;
    // Runs the self-update once: true when the installer has been started and the process must end.
    using UpdateRun = std::function<QCoro::Task<bool>(StageCallback onStage, ProgressCallback onProgress)>;

    static constexpr std::chrono::milliseconds kRestartPause{350};
    // The update check starts once the window has drawn the screen, so that setting up its connection
    // does not hold the first frame back; a window that draws nothing holds the check back this long.
    static constexpr std::chrono::milliseconds kDrawnWait{200};

    // Production values by default; tests replace the update run and the process exit.
    struct Settings {
        UpdateRun checkAndUpdate = defaultUpdateRun();
        std::function<void(int code)> exitProcess = defaultExit;
        std::chrono::milliseconds restartPause = kRestartPause;
    };
    static Settings &settings();

    explicit InitialScreenState(QObject *parent = nullptr);

    QString stage() const { return m_stage; }
    bool progressKnown() const { return m_progress && m_progress->total > 0; }
    double progressFraction() const;
    QString progressText() const;

    // Stages of the update run that the screen shows (downloading, unpacking, installing), by their kind;
    // every other one (versions, failures) is dropped, whatever its text.
    static bool isShownStage(UpdateStage::Kind kind);

signals:
    void stageChanged();
    void progressChanged();

protected:
    void opened() override;

private:
    struct Progress {
        qint64 received = 0;
        qint64 total = 0;
    };

    static UpdateRun defaultUpdateRun();
    static void defaultExit(int code);

    QCoro::Task<> startLauncher();
    void setStage(const QString &text);
    void setProgress(std::optional<Progress> progress);
    void go(const QString &route);

    QString m_stage;
    std::optional<Progress> m_progress;
    bool m_started = false;
};
