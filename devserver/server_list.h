#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QString>

#include <expected>

namespace veltrana::devserver {

// The master list served at /api/servers: a JSON document read from a file (re-read when the file
// changes), in which the players of every online server drift by a few between two answers, staying
// within 0..max_players; or, when `drift` is false, served as the file holds it.
class ServerList {
public:
    explicit ServerList(QString file, bool drift = true);

    // Reads the file; an error names what is wrong with it.
    std::expected<void, QString> load();
    // The document for the next answer. A document that is not an array is given unchanged.
    std::expected<QJsonDocument, QString> next();

private:
    QString m_file;
    bool m_drift = true;
    QDateTime m_modified;
    QJsonDocument m_document;
    QHash<QString, qint64> m_players; // by position and name
};

} // namespace veltrana::devserver
