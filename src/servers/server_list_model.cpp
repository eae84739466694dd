#include "servers/server_list_model.h"

#include "utils/release_aside.h"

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

// Ten thousand rows are compared at every refresh, most of them the entries the rows hold already (the
// master list shares the servers that did not change): those cost no look at what they hold.
unsigned changedRoles(const ServerEntry &before, const ServerEntry &after) {
    if (before.isSameEntry(after))
        return 0;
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
// refresh that moves the players of thousands of servers so reports once. Rows are added in order, at
// the rows they have once the refresh is applied.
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
    case PlayingRole:
        return !m_playing.isEmpty() && entry.key() == m_playing;
    default:
        return {};
    }
}

void ServerListModel::setFavourites(const QSet<QString> &favourites) {
    if (favourites == m_favourites)
        return;
    const QSet<QString> before = std::exchange(m_favourites, favourites);
    for (int row = 0; row < count(); ++row) {
        const QString &key = m_rows.at(row).key();
        if (before.contains(key) != m_favourites.contains(key))
            emit dataChanged(index(row), index(row), {FavouriteRole});
    }
}

void ServerListModel::setPlaying(const QString &key) {
    if (key == m_playing)
        return;
    const QString before = std::exchange(m_playing, key);
    for (int row = 0; row < count(); ++row) {
        const QString &rowKey = m_rows.at(row).key();
        if (rowKey == before || rowKey == m_playing)
            emit dataChanged(index(row), index(row), {PlayingRole});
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
    return {{NameRole, "name"},           {StateRole, "serverState"},     {StateLabelRole, "stateLabel"},
            {DetailsRole, "details"},     {OnlineRole, "online"},         {PlayLabelRole, "playLabel"},
            {FavouriteRole, "favourite"}, {LastPlayedRole, "lastPlayed"}, {PlayingRole, "playing"}};
}

void ServerListModel::apply(const QList<ServerEntry> &servers, Current current) {
    const int countBefore = count();
    ChangeRange changes(this);
    const auto update = [&](int row, const ServerEntry &server) {
        if (const unsigned changed = changedRoles(m_rows.at(row), server))
            changes.add(row, changed);
    };

    // The usual refresh: the same servers in the same order. The rows they share from the top stay in
    // place without any search.
    int same = 0;
    const qsizetype common = std::min(m_rows.size(), servers.size());
    while (same < common && m_rows.at(same).hasKeyOf(servers[same])) {
        update(same, servers[same]);
        ++same;
    }
    QList<ServerEntry> removed;
    bool shifted = false; // rows were inserted, removed or moved
    const bool rearranged =
        (same < servers.size() || same < m_rows.size()) && reorder(servers, same, update, removed, shifted);
    // Every row holds its server now, though perhaps as the last refresh saw it: the refresh's servers
    // are taken over at once (members no role shows too), and what changed of them is reported.
    releaseAside(std::exchange(m_rows, servers));
    releaseAside(std::move(removed));
    m_shiftedSinceCurrent = m_shiftedSinceCurrent || shifted;
    changes.flush();
    if (count() != countBefore)
        emit countChanged();
    if (!rearranged || m_currentKey.isEmpty())
        return;
    if (current == Current::StaysOnRow) {
        const bool shiftedBefore = m_shiftedSinceCurrent;
        followCurrent(m_currentRow); // the view keeps its row, now another server's
        m_shiftedSinceCurrent = shiftedBefore;
        return;
    }
    const int row = currentServerRow();
    // A server that stayed on the view's current row needs no word, unless rows came or went since the
    // view last said which row is current: the view moves its current row with them once it lays out.
    if (row >= 0 && (m_shiftedSinceCurrent || row != m_currentRow))
        emit currentMoved(row);
}

namespace {

// The places in the new list where one key comes, as a chain through `next`: the first place no row has
// taken yet (-1 when all are taken) and the last.
struct Places {
    int first = -1;
    int last = -1;
};

// A longest run of `target` in increasing order: the rows that can stay where they are while the others
// move around them.
QList<bool> longestRunInOrder(const QList<int> &target) {
    QList<int> ends; // ends[k]: the row with the smallest last value of a run of length k + 1
    QList<int> before(target.size(), -1);
    for (int i = 0; i < target.size(); ++i) {
        const auto at = std::lower_bound(ends.begin(), ends.end(), target[i],
                                         [&](int row, int value) { return target[row] < value; });
        if (at != ends.begin())
            before[i] = *(at - 1);
        if (at == ends.end())
            ends.append(i);
        else
            *at = i;
    }
    QList<bool> staying(target.size(), false);
    for (int i = ends.isEmpty() ? -1 : ends.last(); i >= 0; i = before[i])
        staying[i] = true;
    return staying;
}

} // namespace

void ServerListModel::followCurrent(int row) {
    m_currentRow = row;
    m_shiftedSinceCurrent = false;
    m_currentKey = row >= 0 && row < count() ? m_rows.at(row).key() : QString();
}

int ServerListModel::currentServerRow() const {
    if (m_currentKey.isEmpty())
        return -1;
    const auto row = std::ranges::find(m_rows, m_currentKey, &ServerEntry::key);
    return row == m_rows.end() ? -1 : int(row - m_rows.begin());
}

template <typename Update>
bool ServerListModel::reorder(const QList<ServerEntry> &servers, int from, Update &update,
                              QList<ServerEntry> &removed, bool &shifted) {
    // By views of the keys `servers` holds while this runs: no key is copied, counted or let go of.
    QHash<QStringView, Places> places;
    places.reserve(servers.size() - from);
    QList<int> next(servers.size() - from, -1);
    for (int i = from; i < servers.size(); ++i) {
        Places &key = places[QStringView(servers[i].key())];
        if (key.last >= 0)
            next[key.last - from] = i;
        else
            key.first = i;
        key.last = i;
    }

    // Each row takes the next place of its key. Rows whose server is gone, and surplus rows of a key that
    // now comes fewer times, leave first, in runs from the end.
    QList<int> target; // of the rows that stay, in their order
    {
        QList<bool> keep(m_rows.size() - from, false);
        target.reserve(m_rows.size() - from);
        for (int i = from; i < m_rows.size(); ++i) {
            const auto key = places.find(QStringView(m_rows.at(i).key()));
            if (key == places.end() || key->first < 0)
                continue;
            keep[i - from] = true;
            target.append(key->first);
            key->first = next[key->first - from];
        }
        if (from == 0 && target.isEmpty() && !m_rows.isEmpty()) {
            // No row stays (the search now finds other servers, or none): the rows leave as they are,
            // without a copy of a list the screen shares or a move of each row.
            beginRemoveRows({}, 0, int(m_rows.size()) - 1);
            removed = std::exchange(m_rows, {});
            endRemoveRows();
            shifted = true;
        }
        removed.reserve(m_rows.size() - from - target.size());
        for (int i = int(m_rows.size()) - 1; i >= from;) {
            if (keep[i - from]) {
                --i;
                continue;
            }
            const int last = i;
            while (i >= from && !keep[i - from])
                --i;
            beginRemoveRows({}, i + 1, last);
            for (int row = i + 1; row <= last; ++row)
                removed.append(std::move(m_rows[row]));
            m_rows.remove(i + 1, last - i);
            endRemoveRows();
            shifted = true;
        }
    }

    // The rows left come in the new list in the order of `target`: the few out of order are moved, many
    // are rearranged at once.
    const QList<bool> staying = longestRunInOrder(target);
    const auto moving = std::count(staying.begin(), staying.end(), false);
    const bool rearranged = moving > kMovesOneByOne;
    if (rearranged)
        rearrange(from, target);
    else if (moving > 0)
        moveRows(from, target, staying);
    shifted = shifted || (!rearranged && moving > 0);

    // Walk the new list: a row in place is updated, the servers before the next row are new.
    for (int i = from; i < servers.size();) {
        if (i < m_rows.size() && m_rows.at(i).hasKeyOf(servers[i])) {
            update(i, servers[i]);
            ++i;
            continue;
        }
        int end = i + 1;
        if (i < m_rows.size()) {
            const ServerEntry &nextRow = m_rows.at(i);
            while (!servers[end].hasKeyOf(nextRow))
                ++end;
        } else {
            end = int(servers.size());
        }
        beginInsertRows({}, i, end - 1);
        if (m_rows.isEmpty()) {
            m_rows = servers; // a first list, or one after a search that found nothing: shared, not copied
        } else if (i == m_rows.size()) {
            m_rows.append(servers.sliced(i)); // copied once and moved in, not made empty and then assigned
        } else {
            m_rows.insert(i, end - i, ServerEntry());
            std::copy(servers.begin() + i, servers.begin() + end, m_rows.begin() + i);
        }
        endInsertRows();
        shifted = true;
        i = end;
    }
    Q_ASSERT(m_rows.size() == servers.size());
    return rearranged;
}

void ServerListModel::rearrange(int from, const QList<int> &target) {
    // The rows by their place in the new list, then their new rows.
    const int span = int(std::ranges::max(target)) + 1;
    QList<int> byPlace(span, -1);
    for (int i = 0; i < target.size(); ++i)
        byPlace[target[i]] = i;
    QList<int> newRow(target.size());
    QList<ServerEntry> rows;
    rows.reserve(target.size());
    for (const int i : std::as_const(byPlace)) {
        if (i < 0)
            continue;
        newRow[i] = from + int(rows.size());
        rows.append(std::move(m_rows[from + i]));
    }

    emit layoutAboutToBeChanged({}, VerticalSortHint);
    std::move(rows.begin(), rows.end(), m_rows.begin() + from);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &index : before)
        after.append(index.row() < from ? index : this->index(newRow[index.row() - from]));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, VerticalSortHint);
}

void ServerListModel::moveRows(int from, const QList<int> &target, const QList<bool> &staying) {
    // The place each row now here takes, and whether it is in order already, kept in step with the rows.
    QList<int> order = target;
    QList<bool> placed = staying;
    QList<int> moving;
    for (int i = 0; i < target.size(); ++i)
        if (!staying[i])
            moving.append(target[i]);
    std::ranges::sort(moving);
    for (const int place : std::as_const(moving)) {
        // It goes after the last row in order whose place comes before its own.
        int to = 0;
        for (int j = 0; j < order.size(); ++j)
            if (placed[j] && order[j] < place)
                to = j + 1;
        const int source = int(order.indexOf(place));
        if (to != source && to != source + 1) {
            beginMoveRows({}, from + source, from + source, {}, from + to);
            const int landed = to > source ? to - 1 : to;
            m_rows.move(from + source, from + landed);
            order.move(source, landed);
            placed.move(source, landed);
            endMoveRows();
            placed[landed] = true;
        } else {
            placed[source] = true;
        }
    }
}
