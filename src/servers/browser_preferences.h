#pragma once

#include "servers/server_entry.h"
#include "servers/server_query.h"
#include "utils/local_store.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

// What the main window's server browser keeps in the preference store: the sort and the filters
// (the search is not kept), the favourite servers and the servers last started. A server is kept as its
// address and port exactly as the master list sent them, so a renamed server stays the same one.
class BrowserPreferences {
public:
    static inline const QString kSortKey = QStringLiteral("browser.sort");
    static inline const QString kOnlineOnlyKey = QStringLiteral("browser.filter.online");
    static inline const QString kFreeOnlyKey = QStringLiteral("browser.filter.free_places");
    static inline const QString kFavouritesOnlyKey = QStringLiteral("browser.filter.favourites");
    static inline const QString kFavouritesKey = QStringLiteral("browser.favourites");
    static inline const QString kRecentKey = QStringLiteral("browser.recent");
    static constexpr int kRecentCount = 5;

    // One server started: {"ip", "game_port"} as sent, "name" as last seen, "at" in UTC.
    struct Recent {
        QJsonObject server; // ip and game_port
        QString name;
        QDateTime at;
        QString key() const;
    };

    struct Stored {
        ServerQuery query; // sort and filters, no search
        // Favourites by key (ServerEntry::key), each {"ip", "game_port"} as sent.
        QHash<QString, QJsonObject> favourites;
        QList<Recent> recent; // newest first
    };

    // What is stored; what is missing or cannot be read stays at its default.
    static QCoro::Task<Stored> load();
    static QCoro::Task<localstore::Result<void>> saveQuery(ServerQuery query);
    static QCoro::Task<localstore::Result<void>> saveFavourites(QHash<QString, QJsonObject> favourites);
    static QCoro::Task<localstore::Result<void>> saveRecent(QList<Recent> recent);

    // {"ip", "game_port"} of `entry` as sent.
    static QJsonObject addressOf(const ServerEntry &entry);
    // `recent` after a start of `entry` at `at`: that server first and once, the last five at most.
    static QList<Recent> withStart(QList<Recent> recent, const ServerEntry &entry, const QDateTime &at);
    // The stored texts read and written by load() and saveQuery(); what cannot be read is left out.
    static Stored decode(const QHash<QString, QString> &values);
    static QHash<QString, QString> encode(const ServerQuery &query);
    // When `at` was, seen at `now` in local time: "сегодня в 21:14", "вчера в 09:05", "12.12.2026".
    static QString whenText(const QDateTime &at, const QDateTime &now);
};
