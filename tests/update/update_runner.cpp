// A stand-in for the installed launcher in the end-to-end update: it runs the update as the start-up
// screen does, prints every stage text, and ends the process the same way (code 0, 350 ms after the
// installer has been started; code 1 when there was nothing to install, and start-up would go on).
//
//   update_runner MANIFEST_URL CA_PEM
//   update_runner            (as the install script starts it) the two arguments from the file
//                            "update_runner.args" beside it, one a line; without that file it only
//                            records that it was started
//
// Every start appends to "runner.log" beside it: "started", then "restart" or "start-up".
#include "net/https_client.h"
#include "update/update_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTextStream>
#include <QTimer>

#include <chrono>

namespace {

void note(const char *line) {
    QFile log(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("runner.log")));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(QByteArray(line) + '\n');
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // The releases it took are kept beside it, not among the user's preferences.
    QCoreApplication::setOrganizationName(QStringLiteral("Veltrana"));
    QCoreApplication::setApplicationName(QStringLiteral("VeltranaLauncher"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, app.applicationDirPath());
    note("started");
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        QFile saved(QDir(app.applicationDirPath()).filePath(QStringLiteral("update_runner.args")));
        if (!saved.open(QIODevice::ReadOnly))
            return 1;
        args = QString::fromUtf8(saved.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: update_runner MANIFEST_URL CA_PEM\n";
        return 2;
    }
    const QUrl manifest(args[0]);
    UpdateService::settings().manifestUrl = manifest;
    https::trust().certificates = QSslCertificate::fromPath(args[1]);
    https::trust().origins = {manifest};

    QTextStream out(stdout);
    const auto print = [&out](const QString &text) {
        out << text << '\n';
        out.flush();
    };
    const UpdateService::StageCallback printStage = [&print](const UpdateStage &stage) { print(stage.text); };
    auto run = [&]() -> QCoro::Task<> {
        co_await UpdateService::initialize();
        const bool restart =
            co_await UpdateService::checkAndUpdate(printStage, [](const UpdateProgress &) {});
        if (!restart) {
            note("start-up");
            QCoreApplication::exit(1);
            co_return;
        }
        note("restart");
        print(QStringLiteral("Обновление готово. Перезапускаем лаунчер…"));
        QTimer::singleShot(std::chrono::milliseconds(350), [] { QCoreApplication::exit(0); });
    };
    auto task = run();
    return app.exec();
}
