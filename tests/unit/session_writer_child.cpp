// Saves the session over and over until it is killed: the other side of the test that kills a save
// half-way. Prints "saving" once the first save is done.
#include "account/session_manager.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <cstdio>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const iso8601::Instant expires{4102444800000, 0}; // 2100-01-01
    for (qint64 i = 0;; ++i) {
        const auto saved = SessionManager::saveSession(
            QStringLiteral("token-%1-").arg(i).repeated(int(i % 50) + 1), QStringLiteral("игрок-%1").arg(i), expires);
        if (!saved) {
            std::fprintf(stderr, "%s\n", qPrintable(saved.error().description));
            return 1;
        }
        if (i == 0) {
            std::puts("saving");
            std::fflush(stdout);
        }
    }
}
