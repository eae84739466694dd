#pragma once

#include "servers/server_entry.h"

#include <QList>
#include <QSet>
#include <QString>

// The orders the server list can be shown in.
enum class ServerSort {
    MasterOrder, // as the master list sends them
    Name,        // by name, as searched (case-folded, ё as е)
    Players,     // most players first
};

// What of the master list the main window shows: the servers whose name holds the search text
// (case-insensitive, ё = е), narrowed by the filters, in the chosen order with favourites first.
struct ServerQuery {
    QString search;
    bool onlineOnly = false;     // only servers that can be joined
    bool freeOnly = false;       // only servers with a free place
    bool favouritesOnly = false; // only favourites
    ServerSort sort = ServerSort::MasterOrder;

    bool operator==(const ServerQuery &) const = default;
};

// The servers of `all` that `query` shows, in its order; `favourites` holds their keys
// (ServerEntry::key). Equal servers keep the master list's order.
QList<ServerEntry> shownServers(const QList<ServerEntry> &all, const ServerQuery &query,
                                const QSet<QString> &favourites);

// The key a server of the master list has, from its address and port as sent (ServerEntry::key).
QString serverKey(const QJsonValue &ip, const QJsonValue &gamePort);
