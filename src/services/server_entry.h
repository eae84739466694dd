#pragma once

#include <QColor>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// One server of the master list: the JSON object of the servers API kept exactly as it came. Nothing is
// checked when it is stored; each field is read in its text form, with its default when it is absent or
// null. What a card shows is read once, when the entry is made (on the worker that reads the reply).
class ServerEntry {
public:
    enum class State { Online, Maintenance, Disabled, Offline };

    ServerEntry() = default;
    explicit ServerEntry(QJsonObject object);

    const QJsonObject &object() const { return m_object; }

    // The text form of `key`, or `fallback` when the key is absent or null.
    QString field(QLatin1String key, const QString &fallback) const;

    const QString &stateText() const { return m_stateText; }
    State state() const { return m_state; }
    // The name as sent: it goes on the game's command line.
    const QString &name() const { return m_name; }
    // The name as the card shows it (display::text).
    const QString &displayName() const { return m_displayName; }
    QString players() const;
    QString maxPlayers() const;
    // The players and the places as whole numbers; -1 where the text is not one.
    qint64 playerCount() const { return m_playerCount; }
    qint64 placeCount() const { return m_placeCount; }
    // Whether a player more still fits: both numbers known and the players fewer than the places.
    bool hasFreePlaces() const { return m_playerCount >= 0 && m_playerCount < m_placeCount; }
    // The name as searched and sorted: case-folded, with ё as е.
    const QString &searchName() const { return m_searchName; }
    QString version() const;
    QString ip() const;
    QString gamePort() const;

    // What the card shows.
    QString stateLabel() const;
    bool isOnline() const { return state() == State::Online; }
    QString playLabel() const;
    // "Игроки: P / M  •  Версия V", each value quoted for display (display::quoted).
    const QString &details() const { return m_details; }

    // What identifies a server between two refreshes: its address and port as sent (their JSON types
    // included).
    const QString &key() const { return m_key; }

    bool operator==(const ServerEntry &other) const { return m_object == other.m_object; }

    // The game client's arguments for this server: "-server=", "-port=", "-serverName=", then "-token="
    // and "-username=" only when given and not empty. Each value stays one argument, whatever it holds.
    QStringList gameArguments(const std::optional<QString> &token,
                              const std::optional<QString> &username) const;

    static State stateOf(const QString &text);
    // The colour of a state; offline ones take the theme's error colour.
    static QColor stateColor(State state, const QColor &errorColor);

private:
    QJsonObject m_object;
    QString m_key;
    QString m_name;
    QString m_displayName;
    QString m_stateText;
    State m_state = State::Offline;
    QString m_details;
    QString m_searchName;
    qint64 m_playerCount = -1;
    qint64 m_placeCount = -1;
};

// `text` as names are searched and sorted: case-folded, with ё as е.
QString searchForm(const QString &text);
