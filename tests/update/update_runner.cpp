// A stand-in for the installed launcher in the end-to-end update: it runs the update as the start-up
// screen does, prints every stage text, and ends the process the same way (code 0, 350 ms after the
// installer has been started; code 1 when there was nothing to install).
//
//   update_runner MANIFEST_URL CA_PEM
#include "services/https_client.h"
#include "services/update_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTextStream>
#include <QTimer>

#include <chrono>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        QTextStream(stderr) << "usage: update_runner MANIFEST_URL CA_PEM\n";
        return 2;
    }
    const QUrl manifest(args[1]);
    UpdateService::settings().manifestUrl = manifest;
    https::trust().certificates = QSslCertificate::fromPath(args[2]);
    https::trust().origins = {manifest};

    QTextStream out(stdout);
    const auto print = [&out](const QString &text) {
        out << text << '\n';
        out.flush();
    };
    auto run = [&]() -> QCoro::Task<> {
        co_await UpdateService::initialize();
        const bool restart = co_await UpdateService::checkAndUpdate(print, [](const UpdateProgress &) {});
        if (!restart) {
            QCoreApplication::exit(1);
            co_return;
        }
        print(QStringLiteral("Обновление готово. Перезапускаем лаунчер…"));
        QTimer::singleShot(std::chrono::milliseconds(350), [] { QCoreApplication::exit(0); });
    };
    auto task = run();
    return app.exec();
}
