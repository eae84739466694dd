#pragma once

#include "services/server_entry.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QtQml/qqmlregistration.h>

// The servers of the last successful refresh, in the order of the reply. A refresh is applied as a
// change of rows: a server that stays (same address and port) keeps its row and only reports the roles
// that changed, so that views keep their scroll position, current item and keyboard focus.
class ServerListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        StateRole,      // ServerListModel::State as a number
        StateLabelRole, // "Онлайн", "Техработы", …
        DetailsRole,    // players and version line
        OnlineRole,
        PlayLabelRole,
        FavouriteRole,  // marked with the star
        LastPlayedRole, // "сегодня в 21:14" in the list of recent servers, else empty
    };
    Q_ENUM(Role)

    // The server states, as QML sees them.
    enum State {
        Online = int(ServerEntry::State::Online),
        Maintenance = int(ServerEntry::State::Maintenance),
        Disabled = int(ServerEntry::State::Disabled),
        Offline = int(ServerEntry::State::Offline),
    };
    Q_ENUM(State)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<ServerEntry> &entries() const { return m_rows; }
    ServerEntry entry(int row) const { return m_rows.value(row); }

    // Makes the rows equal `servers`, in order, with the fewest row changes it can find cheaply.
    void apply(const QList<ServerEntry> &servers);

    // The favourites' keys (ServerEntry::key); rows whose mark changes report FavouriteRole.
    void setFavourites(const QSet<QString> &favourites);
    const QSet<QString> &favourites() const { return m_favourites; }
    // The list of recent servers: when each was last played, by key, and the keys of those no longer in
    // the master list (they show as such and cannot be started). Empty for the master list.
    void setRecent(const QHash<QString, QString> &lastPlayed, const QSet<QString> &unlisted);
    bool isUnlisted(int row) const { return m_unlisted.contains(m_rows.value(row).key()); }

signals:
    void countChanged();

private:
    // The general case of apply(): rows from `from` on are removed, moved and inserted to match.
    template <typename Changes, typename Update>
    void reorder(const QList<ServerEntry> &servers, int from, Changes &changes, Update &update);

    QList<ServerEntry> m_rows;
    QSet<QString> m_favourites;
    QHash<QString, QString> m_lastPlayed;
    QSet<QString> m_unlisted;
};
