#pragma once

#include "servers/server_entry.h"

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
        PlayingRole,    // the game client runs for this server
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

    // The row a view has as its current one (-1 for none). A view follows moved rows by itself but not a
    // change of the layout: after one, currentMoved() says where the current server went.
    Q_INVOKABLE void followCurrent(int row);
    // The row of the server the view last had as current, -1 when it is no longer listed.
    Q_INVOKABLE int currentServerRow() const;

    // Makes the rows equal `servers`, in order. Rows that stay keep their place when they can; when only
    // a few move they are moved one by one, when more do (a sort by players after a refresh) they are
    // rearranged as one change of the layout, so that the view re-reads the cards it shows instead of
    // following each move.
    // What the view's current row does when the rows are rearranged at once: it follows its server (a
    // refresh of the same list), or it stays on its row (a new search, filter or sort shows another list).
    enum class Current { FollowsServer, StaysOnRow };
    void apply(const QList<ServerEntry> &servers, Current current = Current::FollowsServer);

    // The favourites' keys (ServerEntry::key); rows whose mark changes report FavouriteRole.
    void setFavourites(const QSet<QString> &favourites);
    const QSet<QString> &favourites() const { return m_favourites; }
    // The list of recent servers: when each was last played, by key, and the keys of those no longer in
    // the master list (they show as such and cannot be started). Empty for the master list.
    void setRecent(const QHash<QString, QString> &lastPlayed, const QSet<QString> &unlisted);
    bool isUnlisted(int row) const { return m_unlisted.contains(m_rows.value(row).key()); }
    // The key of the server the game client runs for, empty when none; rows whose mark changes report
    // PlayingRole.
    void setPlaying(const QString &key);
    const QString &playing() const { return m_playing; }

    // Above this many rows to move, a refresh rearranges the rows as one change of the layout.
    static constexpr int kMovesOneByOne = 16;

signals:
    void countChanged();
    void currentMoved(int row);

private:
    // The general case of apply(): rows from `from` on are removed, moved and inserted to match; `update`
    // is called for each row that stays, at its new row, and the servers of removed rows go to `removed`.
    // Returns whether the rows were rearranged as one change of the layout.
    // `shifted` says whether rows were inserted, removed or moved one by one.
    template <typename Update>
    bool reorder(const QList<ServerEntry> &servers, int from, Update &update, QList<ServerEntry> &removed,
                 bool &shifted);

    // Puts the rows from `from` on into the order of `target` (target[i]: the place in the new list of
    // row from + i) as one change of the layout.
    void rearrange(int from, const QList<int> &target);
    // Moves the rows from `from` on one by one into the order of `target`, leaving the rows of `staying`
    // (a longest run already in that order) where they are.
    void moveRows(int from, const QList<int> &target, const QList<bool> &staying);

    QList<ServerEntry> m_rows;
    int m_currentRow = -1;
    QString m_currentKey; // of the view's current row
    // Rows were inserted, removed or moved since the view last said which row is current.
    bool m_shiftedSinceCurrent = false;
    QSet<QString> m_favourites;
    QHash<QString, QString> m_lastPlayed;
    QSet<QString> m_unlisted;
    QString m_playing;
};
