#include "server_list_model.h"

#include <QHash>

#include <algorithm>
#include <utility>

namespace {

const QString kUnlistedLabel = QStringLiteral("Нет в списке");
const QString kUnlistedDetails = QStringLiteral("Сервера больше нет в мастер-листе");

// Which roles of a row a refresh changed, as bits.
enum Changed : unsigned {
    NameChanged = 1u << 0,
    StateChanged = 1u << 1,
    DetailsChanged = 1u << 2,
};

unsigned changedRoles(const ServerEntry &before, const ServerEntry &after) {
    unsigned changed = 0;
    if (before.displayName() != after.displayName())
        changed |= NameChanged;
    if (before.stateText() != after.stateText())
        changed |= StateChanged;
    if (before.details() != after.details())
        changed |= DetailsChanged;
    return changed;
}

QList<int> rolesOf(unsigned changed) {
    QList<int> roles;
    if (changed & NameChanged)
        roles.append(ServerListModel::NameRole);
    if (changed & StateChanged)
        roles.append({ServerListModel::StateRole, ServerListModel::StateLabelRole,
                      ServerListModel::OnlineRole, ServerListModel::PlayLabelRole});
    if (changed & DetailsChanged)
        roles.append(ServerListModel::DetailsRole);
    return roles;
}

// Collects the rows changed by one refresh into one range from the first to the last changed row, with
// every role that changed in it: views re-read the rows in between and find them as they were. A
// refresh that moves the players of thousands of servers so reports once.
class ChangeRange {
public:
    explicit ChangeRange(ServerListModel *model) : m_model(model) {}
    ~ChangeRange() { flush(); }
    ChangeRange(const ChangeRange &) = delete;
    ChangeRange &operator=(const ChangeRange &) = delete;

    void add(int row, unsigned changed) {
        if (m_first < 0)
            m_first = row;
        m_last = row;
        m_changed |= changed;
    }
    // Before rows are inserted, removed or moved, the rows so far are reported.
    void flush() {
        if (m_first >= 0)
            emit m_model->dataChanged(m_model->index(m_first), m_model->index(m_last), rolesOf(m_changed));
        m_first = m_last = -1;
        m_changed = 0;
    }

private:
    ServerListModel *m_model;
    int m_first = -1;
    int m_last = -1;
    unsigned m_changed = 0;
};

} // namespace

int ServerListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant ServerListModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ServerEntry &entry = m_rows.at(index.row());
    const bool unlisted = !m_unlisted.isEmpty() && m_unlisted.contains(entry.key());
    switch (role) {
    case NameRole:
    case Qt::DisplayRole:
        return entry.displayName();
    case StateRole:
        return unlisted ? int(Offline) : int(entry.state());
    case StateLabelRole:
        return unlisted ? kUnlistedLabel : entry.stateLabel();
    case DetailsRole:
        return unlisted ? kUnlistedDetails : entry.details();
    case OnlineRole:
        return !unlisted && entry.isOnline();
    case PlayLabelRole:
        return unlisted ? QStringLiteral("Недоступен") : entry.playLabel();
    case FavouriteRole:
        return m_favourites.contains(entry.key());
    case LastPlayedRole:
        return m_lastPlayed.value(entry.key());
    default:
        return {};
    }
}

void ServerListModel::setFavourites(const QSet<QString> &favourites) {
    if (favourites == m_favourites)
        return;
    const QSet<QString> before = std::exchange(m_favourites, favourites);
    for (int row = 0; row < count(); ++row) {
        const QString &key = m_rows[row].key();
        if (before.contains(key) != m_favourites.contains(key))
            emit dataChanged(index(row), index(row), {FavouriteRole});
    }
}

void ServerListModel::setRecent(const QHash<QString, QString> &lastPlayed, const QSet<QString> &unlisted) {
    if (lastPlayed == m_lastPlayed && unlisted == m_unlisted)
        return;
    m_lastPlayed = lastPlayed;
    m_unlisted = unlisted;
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1),
                         {StateRole, StateLabelRole, DetailsRole, OnlineRole, PlayLabelRole, LastPlayedRole});
}

QHash<int, QByteArray> ServerListModel::roleNames() const {
    return {{NameRole, "name"},           {StateRole, "serverState"},    {StateLabelRole, "stateLabel"},
            {DetailsRole, "details"},     {OnlineRole, "online"},        {PlayLabelRole, "playLabel"},
            {FavouriteRole, "favourite"}, {LastPlayedRole, "lastPlayed"}};
}

void ServerListModel::apply(const QList<ServerEntry> &servers) {
    const int countBefore = count();
    ChangeRange changes(this);
    const auto update = [&](int row, const ServerEntry &server) {
        const unsigned changed = changedRoles(m_rows[row], server);
        m_rows[row] = server; // members no role shows are taken over too
        if (changed)
            changes.add(row, changed);
    };

    // The usual refresh: the same servers in the same order. The rows they share from the top stay in
    // place without any search.
    int same = 0;
    const qsizetype common = std::min(m_rows.size(), servers.size());
    while (same < common && m_rows[same].key() == servers[same].key()) {
        update(same, servers[same]);
        ++same;
    }
    if (same < servers.size() || same < m_rows.size())
        reorder(servers, same, changes, update);
    changes.flush();
    if (count() != countBefore)
        emit countChanged();
}

template <typename Changes, typename Update>
void ServerListModel::reorder(const QList<ServerEntry> &servers, int from, Changes &changes, Update &update) {
    changes.flush();
    QHash<QString, int> wanted; // rows of each key in the rest of the new list
    wanted.reserve(servers.size() - from);
    for (qsizetype i = from; i < servers.size(); ++i)
        ++wanted[servers[i].key()];

    // Rows whose server is gone, and surplus rows of a key that now comes fewer times, leave first,
    // in runs from the end.
    {
        QList<bool> keep(m_rows.size(), true);
        QHash<QString, int> kept;
        for (qsizetype i = from; i < m_rows.size(); ++i) {
            const QString &key = m_rows[i].key();
            int &taken = kept[key];
            keep[i] = taken < wanted.value(key);
            if (keep[i])
                ++taken;
        }
        for (int i = int(m_rows.size()) - 1; i >= from;) {
            if (keep[i]) {
                --i;
                continue;
            }
            const int last = i;
            while (i >= from && !keep[i])
                --i;
            beginRemoveRows({}, i + 1, last);
            m_rows.remove(i + 1, last - i);
            endRemoveRows();
        }
    }

    // Every row left is wanted. Walk the rest of the new list: keep a row in place, bring a row that
    // comes later up to here, or insert the servers that are new.
    QHash<QString, int> ahead; // rows of each key at or after the current position
    for (qsizetype i = from; i < m_rows.size(); ++i)
        ++ahead[m_rows[i].key()];

    for (int i = from; i < servers.size();) {
        const QString &key = servers[i].key();
        if (i < m_rows.size() && m_rows[i].key() == key) {
            --ahead[key];
            update(i, servers[i]);
            ++i;
            continue;
        }
        changes.flush();
        if (ahead.value(key) > 0) {
            int source = i + 1;
            while (m_rows[source].key() != key)
                ++source;
            beginMoveRows({}, source, source, {}, i);
            m_rows.move(source, i);
            endMoveRows();
            --ahead[key];
            update(i, servers[i]);
            ++i;
            continue;
        }
        int end = i + 1;
        while (end < servers.size() && ahead.value(servers[end].key()) == 0)
            ++end;
        beginInsertRows({}, i, end - 1);
        m_rows.insert(i, end - i, ServerEntry());
        std::copy(servers.begin() + i, servers.begin() + end, m_rows.begin() + i);
        endInsertRows();
        i = end;
    }
    changes.flush();

    if (m_rows.size() > servers.size()) { // cannot happen: every row left was wanted
        beginRemoveRows({}, int(servers.size()), int(m_rows.size()) - 1);
        m_rows.resize(servers.size());
        endRemoveRows();
    }
}
