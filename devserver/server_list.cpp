/*
 * Serves a server list from a JSON file whose player counts wander between answers. load()
 * replaces the parsed document and forgets earlier counts; next() calls it again when the file's
 * modification time differs, then applies the drift to a copy. The document itself stays as read,
 * and the running counts live in m_players, so each answer continues from the previous one.
 */
#include "server_list.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>

namespace veltrana::devserver {

ServerList::ServerList(QString file, bool drift) : m_file(std::move(file)), m_drift(drift) {}

std::expected<void, QString> ServerList::load() {
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(m_file + QStringLiteral(": ") + file.errorString());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(m_file + QStringLiteral(": ") + error.errorString() +
                               QStringLiteral(" at offset ") + QString::number(error.offset));
    // Members change only after a successful parse. After a failure the old time stays, so the
    // following next() tries the file again.
    m_document = document;
    m_modified = QFileInfo(m_file).lastModified();
    m_players.clear();
    return {};
}

std::expected<QJsonDocument, QString> ServerList::next() {
    if (QFileInfo(m_file).lastModified() != m_modified) {
        if (auto loaded = load(); !loaded)
            return std::unexpected(loaded.error());
    }
    if (!m_document.isArray() || !m_drift)
        return m_document;

    QJsonArray servers = m_document.array();
    auto *random = QRandomGenerator::global();
    for (qsizetype i = 0; i < servers.size(); ++i) {
        QJsonObject server = servers.at(i).toObject();
        const QJsonValue players = server.value(QLatin1String("players"));
        const qint64 capacity = server.value(QLatin1String("max_players")).toInteger(0);
        // A missing player count starts at 0, but one of another type, such as a string or null,
        // leaves the entry as the file has it.
        if (server.value(QLatin1String("state")).toString() != QLatin1String("online") || capacity <= 0 ||
            !(players.isDouble() || players.isUndefined()))
            continue;
        const QString key = QString::number(i) + QLatin1Char('/') + server.value(QLatin1String("name")).toString();
        // Clamping covers files that exceed their own limit: 70 players of 64 start at 64.
        const qint64 current = std::clamp(m_players.value(key, players.toInteger(0)), qint64{0}, capacity);
        // A step of 1 to 3 either way; when the bound is in the way, the other way (capacity >= 1, so
        // one of the two always moves).
        qint64 step = random->bounded(1, 4) * (random->bounded(2) == 0 ? 1 : -1);
        // With current 0 and step -2 the clamp gives 0 again, so the second try goes to 2.
        qint64 moved = std::clamp(current + step, qint64{0}, capacity);
        if (moved == current)
            moved = std::clamp(current - step, qint64{0}, capacity);
        m_players.insert(key, moved);
        server.insert(QLatin1String("players"), moved);
        servers.replace(i, server);
    }
    return QJsonDocument(servers);
}

} // namespace veltrana::devserver
