// Saves screenshots of the entry screens in the light and the dark theme, each in a state worth seeing:
//   xvfb-run -a -s "-screen 0 1280x800x24" entry_screenshots OUTPUT_FOLDER
// Run it under a real display server (Xvfb): the offscreen platform drops effects.
#include "account/login_screen.h"
#include "app/initial_screen.h"
#include "game/install_folder_screen.h"
#include "page_harness.h"
#include "style/theme.h"

#include <QCoroTask>
#include <QDir>
#include <QGuiApplication>
#include <QtTest>
#include <qcorosignal.h>

#include <cstdio>

using namespace veltrana::test;

namespace {

// An update run that stays in the middle of its download.
class Never : public QObject {
    Q_OBJECT
signals:
    void happened();
};
// The coroutine below is handed over as a plain function with a fixed signature, so it reaches the
// object through this pointer; main has to set it before the first page opens.
Never *g_never = nullptr;

QCoro::Task<bool> downloading(InitialScreenState::StageCallback onStage,
                              InitialScreenState::ProgressCallback onProgress) {
    onStage({UpdateStage::Kind::Downloading, QStringLiteral("Скачиваем обновление…")});
    onProgress(39'216'742, 92'274'688);
    co_await qCoro(g_never, &Never::happened);
    co_return false;
}

bool save(PageWindow &frame, const QString &file) {
    return saveSettledWindow(frame.window(), file);
}

} // namespace

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: entry_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    PageEnvironment env;
    Never never;
    g_never = &never;
    InitialScreenState::settings().checkAndUpdate = downloading;
    env.api().setHandler([](const TlsTestServer::Request &) {
        return TlsTestServer::json(401, R"({"message":"wrong pair"})");
    });

    bool ok = true;
    for (const bool dark : {false, true}) {
        Theme::instance()->setDark(dark, false);
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const auto file = [&](const char *name) {
            return out.filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(name), mode));
        };
        {
            PageWindow frame(QStringLiteral("/"));
            frame.window()->resize(1180, 760);
            ok = QTest::qWaitFor([&] { return frame.item(QStringLiteral("byteLine"))->isVisible(); }) && ok;
            ok = save(frame, file("startup")) && ok;
        }
        {
            PageWindow frame(QStringLiteral("/login"));
            frame.window()->resize(1180, 760);
            frame.type(QStringLiteral("emailField"), QStringLiteral("player@example.org"));
            frame.type(QStringLiteral("passwordField"), QStringLiteral("secret"));
            frame.click(QStringLiteral("loginButton"));
            ok = QTest::qWaitFor([&] { return !frame.state<LoginScreenState>()->errorText().isEmpty(); }) &&
                 ok;
            ok = save(frame, file("sign-in")) && ok;
        }
        {
            PageWindow frame(QStringLiteral("/login"));
            frame.window()->resize(1180, 760);
            frame.click(QStringLiteral("registerLink"));
            frame.type(QStringLiteral("nameField"), QStringLiteral("Kestrel"));
            frame.type(QStringLiteral("emailField"), QStringLiteral("kestrel@example.org"));
            frame.type(QStringLiteral("passwordField"), QStringLiteral("correct horse"));
            frame.type(QStringLiteral("confirmPasswordField"), QStringLiteral("correct horse"));
            ok = save(frame, file("registration")) && ok;
        }
        {
            PageWindow frame(QStringLiteral("/home"));
            frame.window()->resize(1180, 760);
            auto *home = frame.state<InstallFolderScreenState>();
            ok = QTest::qWaitFor([&] { return !home->isLoading(); }) && ok;
            home->directoryChosen(
                QUrl::fromLocalFile(QStringLiteral("/games/Veltrana/Library/Installations/Kestrune/Seasonal "
                                                   "Servers/Northern Reach Community Edition/"
                                                   "Client Files and Shared Server Resources/Version 2")));
            ok = save(frame, file("install-folder")) && ok;
        }
    }
    return ok ? 0 : 1;
}

#include "entry_screenshots.moc"
