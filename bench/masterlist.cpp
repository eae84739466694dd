// masterlist: reading one answer of the servers API into the list's entries, as the worker thread does at
// every refresh (the answer checked and read, each server's entry made, and the entries of servers that
// did not change taken over from the list before), against parsing the same answer as JSON alone, which
// a reader of it that keeps nothing does.
//
//   bench_masterlist [--servers N] [--rounds N]
//
// The answer is a list of N servers (10,000 by default) as the development backend serves it; the list
// before it differs in the players of every other server, as between two refreshes. Each side is timed
// in N rounds (15 by default), in turns; the figures are the medians. Last line: "masterlist:
// ratio=<read ms / parse ms> read_ms=… per_server_us=…", the parse's figure on the line before.

#include "main_window.h"

#include "net/https_client.h"
#include "servers/master_list.h"
#include "servers/server_entry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

// `answer` with the players of every other server one more.
QByteArray withOtherPlayers(const QByteArray &answer) {
    QJsonArray servers = QJsonDocument::fromJson(answer).array();
    for (qsizetype i = 0; i < servers.size(); i += 2) {
        QJsonObject server = servers[i].toObject();
        server[QLatin1String("players")] = server[QLatin1String("players")].toInt() + 1;
        servers[i] = server;
    }
    return QJsonDocument(servers).toJson(QJsonDocument::Compact);
}

double median(QList<double> values) {
    return veltrana::bench::percentile(std::move(values), 0.5);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    int count = 10000;
    int rounds = 15;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--servers"))
            count = arguments[++i].toInt();
        else if (arguments[i] == QLatin1String("--rounds"))
            rounds = arguments[++i].toInt();
    }
    count = std::max(count, 1);
    rounds = std::max(rounds, 3);

    https::Response answer;
    answer.status = 200;
    answer.contentType = "application/json";
    answer.body = veltrana::bench::masterList(count);
    https::Response before = answer;
    before.body = withOtherPlayers(answer.body);
    const auto previous = MasterListService::read(before, std::chrono::milliseconds(12000), {});
    if (!previous || previous->size() != count) {
        std::fprintf(stderr, "masterlist: the list before was not read\n");
        return 1;
    }

    QList<double> reads;
    QList<double> parses;
    qsizetype kept = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        {
            const auto servers = MasterListService::read(answer, std::chrono::milliseconds(12000), *previous);
            if (!servers || servers->size() != count) {
                std::fprintf(stderr, "masterlist: the answer was not read\n");
                return 1;
            }
            kept = 0;
            for (qsizetype i = 0; i < count; ++i)
                kept += (*servers)[i].isSameEntry((*previous)[i]);
        }
        reads.append(double(clock.nsecsElapsed()) / 1e6);

        clock.restart();
        {
            const QJsonDocument parsed = QJsonDocument::fromJson(answer.body);
            if (parsed.array().size() != count) {
                std::fprintf(stderr, "masterlist: the answer did not parse\n");
                return 1;
            }
        }
        parses.append(double(clock.nsecsElapsed()) / 1e6);
    }
    const double read = median(reads);
    const double parse = median(parses);
    std::printf("masterlist: servers=%d answer_kb=%lld rounds=%d entries_taken_over=%lld\n", count,
                static_cast<long long>(answer.body.size() / 1024), rounds, static_cast<long long>(kept));
    std::printf("masterlist: parse_ms=%.2f\n", parse);
    std::printf("masterlist: ratio=%.2f read_ms=%.2f per_server_us=%.2f\n", parse > 0 ? read / parse : 0.0,
                read, read * 1000.0 / count);
    return 0;
}
