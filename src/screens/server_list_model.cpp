#include "server_list_model.h"

#include <QHash>

#include <algorithm>

namespace {

// Coalesces the rows changed by one refresh into runs of neighbouring rows, so that a refresh that
// moves the players of every server reports a few ranges rather than one signal per row.
class ChangeRun {
public:
    explicit ChangeRun(ServerListModel *model) : m_model(model) {}
    ~ChangeRun() { flush(); }
    ChangeRun(const ChangeRun &) = delete;
    ChangeRun &operator=(const ChangeRun &) = delete;

    void add(int row, const QList<int> &roles) {
        if (m_first >= 0 && row != m_last + 1)
            flush();
        if (m_first < 0)
            m_first = row;
        m_last = row;
        for (const int role : roles)
            if (!m_roles.contains(role))
                m_roles.append(role);
    }
    void flush() {
        if (m_first >= 0)
            emit m_model->dataChanged(m_model->index(m_first), m_model->index(m_last), m_roles);
        m_first = m_last = -1;
        m_roles.clear();
    }

private:
    ServerListModel *m_model;
    int m_first = -1;
    int m_last = -1;
    QList<int> m_roles;
};

// The roles of a row that depend on each member of the server object.
QList<int> changedRoles(const ServerEntry &before, const ServerEntry &after) {
    const auto differs = [&](const char *key) {
        const QLatin1String name(key);
        return before.object().value(name) != after.object().value(name);
    };
    QList<int> roles;
    if (differs("name"))
        roles.append(ServerListModel::NameRole);
    if (differs("state"))
        roles.append({ServerListModel::StateRole, ServerListModel::StateLabelRole,
                      ServerListModel::OnlineRole, ServerListModel::PlayLabelRole});
    if (differs("players") || differs("max_players") || differs("version"))
        roles.append(ServerListModel::DetailsRole);
    return roles;
}

} // namespace

int ServerListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant ServerListModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ServerEntry &entry = m_rows.at(index.row());
    switch (role) {
    case NameRole:
    case Qt::DisplayRole:
        return entry.name();
    case StateRole:
        return int(entry.state());
    case StateLabelRole:
        return entry.stateLabel();
    case DetailsRole:
        return entry.details();
    case OnlineRole:
        return entry.isOnline();
    case PlayLabelRole:
        return entry.playLabel();
    default:
        return {};
    }
}

QHash<int, QByteArray> ServerListModel::roleNames() const {
    return {{NameRole, "name"},       {StateRole, "serverState"}, {StateLabelRole, "stateLabel"},
            {DetailsRole, "details"}, {OnlineRole, "online"},     {PlayLabelRole, "playLabel"}};
}

void ServerListModel::apply(const QList<ServerEntry> &servers) {
    const int countBefore = count();

    QList<QString> newKeys;
    newKeys.reserve(servers.size());
    QHash<QString, int> wanted; // rows of each key in the new list
    wanted.reserve(servers.size());
    for (const ServerEntry &server : servers) {
        newKeys.append(server.key());
        ++wanted[newKeys.constLast()];
    }

    // Rows whose server is gone, and surplus rows of a key that now comes fewer times, leave first,
    // in runs from the end.
    {
        QList<bool> keep(m_rows.size());
        QHash<QString, int> kept;
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            const QString key = m_rows[i].key();
            int &taken = kept[key];
            keep[i] = taken < wanted.value(key);
            if (keep[i])
                ++taken;
        }
        for (int i = int(m_rows.size()) - 1; i >= 0;) {
            if (keep[i]) {
                --i;
                continue;
            }
            const int last = i;
            while (i >= 0 && !keep[i])
                --i;
            beginRemoveRows({}, i + 1, last);
            m_rows.remove(i + 1, last - i);
            endRemoveRows();
        }
    }

    // Every row left is wanted. Walk the new list: keep a row in place, bring a row that comes later up
    // to here, or insert the servers that are new.
    QList<QString> rowKeys;
    rowKeys.reserve(std::max(m_rows.size(), servers.size()));
    QHash<QString, int> ahead; // rows of each key at or after the current position
    for (const ServerEntry &row : std::as_const(m_rows)) {
        rowKeys.append(row.key());
        ++ahead[rowKeys.constLast()];
    }

    ChangeRun changes(this);
    const auto update = [&](int row, const ServerEntry &server) {
        if (m_rows[row] == server)
            return;
        const QList<int> roles = changedRoles(m_rows[row], server);
        m_rows[row] = server;
        changes.add(row, roles);
    };

    for (int i = 0; i < servers.size();) {
        const QString &key = newKeys[i];
        if (i < rowKeys.size() && rowKeys[i] == key) {
            --ahead[key];
            update(i, servers[i]);
            ++i;
            continue;
        }
        changes.flush();
        if (ahead.value(key) > 0) {
            int from = i + 1;
            while (rowKeys[from] != key)
                ++from;
            beginMoveRows({}, from, from, {}, i);
            m_rows.move(from, i);
            rowKeys.move(from, i);
            endMoveRows();
            --ahead[key];
            update(i, servers[i]);
            ++i;
            continue;
        }
        int end = i + 1;
        while (end < servers.size() && ahead.value(newKeys[end]) == 0)
            ++end;
        beginInsertRows({}, i, end - 1);
        m_rows.insert(i, end - i, ServerEntry());
        rowKeys.insert(i, end - i, QString());
        for (int k = i; k < end; ++k) {
            m_rows[k] = servers[k];
            rowKeys[k] = newKeys[k];
        }
        endInsertRows();
        i = end;
    }
    changes.flush();

    if (m_rows.size() > servers.size()) { // cannot happen: every row left was wanted
        beginRemoveRows({}, int(servers.size()), int(m_rows.size()) - 1);
        m_rows.resize(servers.size());
        endRemoveRows();
    }
    if (count() != countBefore)
        emit countChanged();
}
