/*
 * Reads one server's JSON object and derives what the launcher shows and passes to the game. The
 * accessors go through field(), which supplies a default for a missing value, and the labels,
 * details and launch arguments are built on them. Nothing is cached here: each call reads m_object
 * again. key() bypasses the defaults, since it has to tell a missing value from a sent one.
 */
#include "server_entry.h"

#include "utils/json_text.h"

#include <QJsonValue>

QString ServerEntry::field(QLatin1String key, const QString &fallback) const {
    const QJsonValue value = m_object.value(key);
    // Only an absent or null value takes the fallback; an empty string counts as sent and comes
    // back empty.
    if (value.isUndefined() || value.isNull())
        return fallback;
    return json::textForm(value);
}

QString ServerEntry::stateText() const {
    return field(QLatin1String("state"), QStringLiteral("offline"));
}
ServerEntry::State ServerEntry::state() const {
    return stateOf(stateText());
}
QString ServerEntry::name() const {
    return field(QLatin1String("name"), QStringLiteral("Veltrana Server"));
}
QString ServerEntry::players() const {
    return field(QLatin1String("players"), QStringLiteral("0"));
}
QString ServerEntry::maxPlayers() const {
    return field(QLatin1String("max_players"), QStringLiteral("0"));
}
QString ServerEntry::version() const {
    return field(QLatin1String("version"), QStringLiteral("—"));
}
QString ServerEntry::ip() const {
    return field(QLatin1String("ip"), QStringLiteral("127.0.0.1"));
}
QString ServerEntry::gamePort() const {
    return field(QLatin1String("game_port"), QStringLiteral("9999"));
}

ServerEntry::State ServerEntry::stateOf(const QString &text) {
    // Exact comparison: "Online" is not online.
    if (text == QLatin1String("online"))
        return State::Online;
    if (text == QLatin1String("maintenance"))
        return State::Maintenance;
    if (text == QLatin1String("disabled"))
        return State::Disabled;
    // Unknown texts end here together with "offline", so a state added on the server shows as
    // offline until it gets its own branch.
    return State::Offline;
}

QString ServerEntry::stateLabel() const {
    switch (state()) {
    case State::Online:
        return QStringLiteral("Онлайн");
    case State::Maintenance:
        return QStringLiteral("Техработы");
    case State::Disabled:
        return QStringLiteral("Отключён");
    case State::Offline:
        break;
    }
    return QStringLiteral("Офлайн");
}

QString ServerEntry::playLabel() const {
    return isOnline() ? QStringLiteral("Играть") : QStringLiteral("Недоступен");
}

QString ServerEntry::details() const {
    // The counts are texts and are not checked as numbers; an empty object reads "Игроки: 0 / 0  •
    // Версия —".
    return QStringLiteral("Игроки: ") + players() + QStringLiteral(" / ") + maxPlayers() +
           QStringLiteral("  •  Версия ") + version();
}

QString ServerEntry::key() const {
    // Absent and null differ from any text a server can send, so they cannot collide with one.
    const auto raw = [this](QLatin1String name) {
        const QJsonValue value = m_object.value(name);
        return value.isUndefined() || value.isNull() ? QStringLiteral("\u0001") : json::textForm(value);
    };
    // The separator keeps the two parts apart: "1" with "23" and "12" with "3" would otherwise
    // both give "123". An entry without a port also differs from one that sends "9999", though
    // gamePort() is the same for both.
    return raw(QLatin1String("ip")) + QChar(u'\u001f') + raw(QLatin1String("game_port"));
}

QStringList ServerEntry::gameArguments(const std::optional<QString> &token,
                                       const std::optional<QString> &username) const {
    // These three are always present thanks to the fallbacks: an empty object still yields
    // -port=9999 and -serverName=Veltrana Server. Each is a list element of its own, so the space
    // in the name does not split it. Token and username are left out entirely when absent or
    // empty.
    QStringList arguments{QStringLiteral("-server=") + ip(), QStringLiteral("-port=") + gamePort(),
                          QStringLiteral("-serverName=") + name()};
    if (token && !token->isEmpty())
        arguments.append(QStringLiteral("-token=") + *token);
    if (username && !username->isEmpty())
        arguments.append(QStringLiteral("-username=") + *username);
    return arguments;
}

// The constants are 0xAARRGGBB with a leading FF, fully opaque. Offline has no colour of its own
// and takes the caller's error colour.
QColor ServerEntry::stateColor(State state, const QColor &errorColor) {
    switch (state) {
    case State::Online:
        return QColor::fromRgba(0xFF27C281u);
    case State::Maintenance:
        return QColor::fromRgba(0xFFFF9800u); // Material orange 500
    case State::Disabled:
        return QColor::fromRgba(0xFF9E9E9Eu); // Material grey 500
    case State::Offline:
        break;
    }
    return errorColor;
}
