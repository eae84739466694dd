#include "server_entry.h"

#include "utils/display_text.h"
#include "utils/json_text.h"

#include <QJsonValue>

QString ServerEntry::field(QLatin1String key, const QString &fallback) const {
    return json::memberText(m_object, key).value_or(fallback);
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

namespace {
// A JSON value within a key: its type and its content, cheap to make for strings and numbers.
void appendIdentity(QString &key, const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::String:
        key += u's';
        key += value.toString();
        break;
    case QJsonValue::Double:
        key += u'n';
        key += QString::number(value.toDouble(), 'g', 17);
        break;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        key += u'-'; // absent and null differ from any text or number a server can send
        break;
    default:
        key += u'j';
        key += json::textForm(value);
        break;
    }
}
// A count as the servers API sends it ("12" or 12): the number, or -1 for anything else.
qint64 wholeNumber(const QString &text) {
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    return ok && number >= 0 ? number : -1;
}

// The state words the servers API sends, held once for all entries.
QString commonState(const QString &text) {
    static const QString words[] = {QStringLiteral("online"), QStringLiteral("maintenance"),
                                    QStringLiteral("disabled"), QStringLiteral("offline")};
    for (const QString &word : words)
        if (text == word)
            return word;
    return text;
}
// `derived` when it differs from `original`, else `original` itself: ten thousand entries then hold one
// copy of what most of them would hold twice.
QString sharedIfEqual(QString derived, const QString &original) {
    if (derived == original)
        return original;
    derived.squeeze();
    return derived;
}
} // namespace

ServerEntry::ServerEntry(QJsonObject object)
    : m_object(std::move(object)), m_name(field(QLatin1String("name"), QStringLiteral("Veltrana Server"))),
      m_displayName(sharedIfEqual(display::text(m_name), m_name)),
      m_stateText(commonState(field(QLatin1String("state"), QStringLiteral("offline")))),
      m_state(stateOf(m_stateText)),
      m_details(QStringLiteral("Игроки: ") + display::quoted(players()) + QStringLiteral(" / ") +
                display::quoted(maxPlayers()) + QStringLiteral("  •  Версия ") + display::quoted(version())) {
    appendIdentity(m_key, m_object.value(QLatin1String("ip")));
    m_key += QChar(u'\u001f');
    appendIdentity(m_key, m_object.value(QLatin1String("game_port")));
    // Built by appending: without the spare room, which a list of servers would keep by the megabyte.
    m_key.squeeze();
    m_details.squeeze();
    m_searchName = sharedIfEqual(searchForm(m_name), m_name);
    m_playerCount = wholeNumber(players());
    m_placeCount = wholeNumber(maxPlayers());
}

QString searchForm(const QString &text) {
    QString folded = text.toCaseFolded();
    folded.replace(QChar(u'ё'), QChar(u'е'));
    return folded;
}

QStringList ServerEntry::gameArguments(const std::optional<QString> &token,
                                       const std::optional<QString> &username) const {
    QStringList arguments{QStringLiteral("-server=") + ip(), QStringLiteral("-port=") + gamePort(),
                          QStringLiteral("-serverName=") + name()};
    if (token && !token->isEmpty())
        arguments.append(QStringLiteral("-token=") + *token);
    if (username && !username->isEmpty())
        arguments.append(QStringLiteral("-username=") + *username);
    return arguments;
}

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
