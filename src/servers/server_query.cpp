/*
 * Picks and orders the servers the main window shows, and builds the key a server is known by.
 * shownServers() filters first, then sorts what is left with favourites in front, and copies
 * entries only at the end. It works from its arguments alone, so a refresh can run it on a worker
 * thread.
 */
#include "servers/server_query.h"

#include <QStringMatcher>

#include <algorithm>
#include <vector>

QList<ServerEntry> shownServers(const QList<ServerEntry> &all, const ServerQuery &query,
                                const QSet<QString> &favourites) {
    // A search of nothing but blanks becomes empty here and filters nothing.
    const QString needle = searchForm(query.search.trimmed());
    // Made once for the ten thousand names it is looked for in.
    const QStringMatcher matcher(needle);
    // Sorting moves these small records instead of whole entries. The pointers lead into `all`,
    // which must stay unchanged until the result is built.
    struct Shown {
        const ServerEntry *entry;
        bool favourite;
    };
    std::vector<Shown> shown;
    shown.reserve(std::size_t(all.size()));
    for (const ServerEntry &entry : all) {
        // With no favourites at all, no key is made.
        const bool favourite = !favourites.isEmpty() && favourites.contains(entry.key());
        if ((query.onlineOnly && !entry.isOnline()) || (query.freeOnly && !entry.hasFreePlaces()) ||
            (query.favouritesOnly && !favourite) ||
            (!needle.isEmpty() && matcher.indexIn(entry.searchName()) < 0))
            continue;
        shown.push_back({&entry, favourite});
    }

    // With only this test, the stable sort keeps the master order within both groups: A, B*, C, D*
    // becomes B*, D*, A, C.
    const auto favouritesFirst = [](const Shown &a, const Shown &b) { return a.favourite && !b.favourite; };
    switch (query.sort) {
    case ServerSort::MasterOrder:
        std::stable_sort(shown.begin(), shown.end(), favouritesFirst);
        break;
    case ServerSort::Name:
        std::stable_sort(shown.begin(), shown.end(), [&](const Shown &a, const Shown &b) {
            if (a.favourite != b.favourite)
                return a.favourite;
            // Compares the names in their search form, by code unit and not by the rules of a
            // language.
            return a.entry->searchName() < b.entry->searchName();
        });
        break;
    case ServerSort::Players:
        std::stable_sort(shown.begin(), shown.end(), [&](const Shown &a, const Shown &b) {
            if (a.favourite != b.favourite)
                return a.favourite;
            return a.entry->playerCount() > b.entry->playerCount();
        });
        break;
    }

    // Every server in the master list's order: the same list, shared, instead of a copy of each entry.
    if (shown.size() == std::size_t(all.size()) &&
        std::ranges::equal(shown, all, {}, &Shown::entry, [](const ServerEntry &entry) { return &entry; }))
        return all;
    QList<ServerEntry> servers;
    servers.reserve(qsizetype(shown.size()));
    for (const Shown &one : shown)
        servers.append(*one.entry);
    return servers;
}

// Goes through a temporary entry, so that the rule for keys stays in ServerEntry::key() alone and
// keys made here match those of listed servers.
QString serverKey(const QJsonValue &ip, const QJsonValue &gamePort) {
    return ServerEntry(QJsonObject{{QStringLiteral("ip"), ip}, {QStringLiteral("game_port"), gamePort}})
        .key();
}
