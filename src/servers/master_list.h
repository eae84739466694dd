#pragma once

#include "net/https_client.h"
#include "servers/server_entry.h"
#include "utils/build_settings.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

// The master list of game servers, which the account API serves: one request with its headers and a
// bounded answer, the answer read into server entries on a worker, and what went wrong in a few Russian
// words. No instances, no state.
class MasterListService {
public:
    MasterListService() = delete;

    static constexpr std::chrono::milliseconds kTimeout{12000};
    // A list of many thousand servers still fits; a larger answer is refused before it fills memory.
    static constexpr qint64 kMaxAnswerSize = 8 * 1024 * 1024;

    // Production values by default; tests change them. Nothing outside the code can.
    struct Settings {
        // The account API's, which serves the list.
        QUrl origin = buildsettings::accountApiOrigin();
        std::chrono::milliseconds timeout = kTimeout;
        qint64 maxAnswerSize = kMaxAnswerSize;
    };
    static Settings &settings();

    // The servers in the order of the answer, or why there are none: a few Russian words that the
    // caller leads with its own.
    using Result = std::expected<QList<ServerEntry>, QString>;

    // The request for the list, with its headers and limits, as fetch() sends it.
    static https::Request request();

    // One request for the list, made and received by a thread below the window's (https::exchangeAside),
    // as it repeats while the user scrolls. Reading a long answer takes longer than a frame: it is done on
    // a worker.
    // A server equal to the one at its place in `previous` (the last list, say) is that entry itself, so
    // that what a refresh did not change is shared with the list before and compared as such.
    // `shape`, when given, makes something of the servers on the same worker once they are read: the
    // servers a window shows of them, say, so that filtering and ordering thousands of them takes nothing
    // from its frames. It runs on another thread and must touch nothing but what it holds.
    using Shape = std::function<QList<ServerEntry>(const QList<ServerEntry> &servers)>;
    struct Shaped {
        QList<ServerEntry> servers;
        QList<ServerEntry> shaped; // empty without `shape`
    };
    static QCoro::Task<std::expected<Shaped, QString>> fetch(QList<ServerEntry> previous = {},
                                                             Shape shape = {});

    // What an exchange that ran under `limit` gives: the objects of a JSON array answered with status
    // 200, anything else in it skipped. Touches nothing but its arguments, so any thread may call it.
    static Result read(const std::expected<https::Response, https::Failure> &reply,
                       std::chrono::milliseconds limit, const QList<ServerEntry> &previous = {});

    static QUrl address();
};
