/*
 * Turns the browser's sort, filters, favourites and recent starts into texts for the preference
 * store and back. load() asks for six keys in one call and passes the texts to decode(), while the
 * save functions hand over just the keys they are about, so a changed filter does not rewrite the
 * favourites. Servers are kept as compact JSON arrays and matched by the key made from address and
 * port. withStart() only computes the new recent list; storing it takes a call of saveRecent().
 */
#include "servers/browser_preferences.h"

#include "utils/local_store.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

const QString kIp = QStringLiteral("ip");
const QString kPort = QStringLiteral("game_port");
const QString kName = QStringLiteral("name");
const QString kAt = QStringLiteral("at");

// Read in both directions: decode() looks up the text, encode() the value. A sort without a row
// here would be stored as an empty text and come back as the default.
const std::pair<ServerSort, QLatin1String> kSortNames[] = {
    {ServerSort::MasterOrder, QLatin1String("master")},
    {ServerSort::Name, QLatin1String("name")},
    {ServerSort::Players, QLatin1String("players")},
};

QString flag(bool on) {
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

QString compact(const QJsonArray &array) {
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// The objects of a stored JSON array that have an address or a port; anything else is skipped.
QList<QJsonObject> storedServers(const QString &text) {
    QList<QJsonObject> servers;
    // Text that is missing or is not a JSON array gives an empty array here, so it reads as no
    // servers. An element that is not an object becomes an empty object and fails the test below.
    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        if (object.contains(kIp) || object.contains(kPort))
            servers.append(object);
    }
    return servers;
}

// {"ip", "game_port"} of `server`, each only when it is there.
QJsonObject addressIn(const QJsonObject &server) {
    QJsonObject address;
    // The JSON values are copied with their type, so a port sent as text is not turned into a
    // number.
    for (const QString &member : {kIp, kPort})
        if (server.contains(member))
            address.insert(member, server.value(member));
    return address;
}

} // namespace

QString BrowserPreferences::Recent::key() const {
    return serverKey(server.value(kIp), server.value(kPort));
}

QJsonObject BrowserPreferences::addressOf(const ServerEntry &entry) {
    return addressIn(entry.object());
}

QCoro::Task<BrowserPreferences::Stored> BrowserPreferences::load() {
    const QStringList keys{kSortKey,           kOnlineOnlyKey, kFreeOnlyKey,
                           kFavouritesOnlyKey, kFavouritesKey, kRecentKey};
    const auto values = localstore::loadPreferences(keys);
    // A failed read gives the same defaults as an empty store; the error is not passed on.
    co_return values ? decode(*values) : Stored();
}

BrowserPreferences::Stored BrowserPreferences::decode(const QHash<QString, QString> &values) {
    Stored stored;
    const QString sort = values.value(kSortKey);
    // An unknown or missing name matches no row and leaves the default sort.
    for (const auto &[value, name] : kSortNames)
        if (sort == name)
            stored.query.sort = value;
    stored.query.onlineOnly = values.value(kOnlineOnlyKey) == QLatin1String("true");
    stored.query.freeOnly = values.value(kFreeOnlyKey) == QLatin1String("true");
    stored.query.favouritesOnly = values.value(kFavouritesOnlyKey) == QLatin1String("true");

    for (const QJsonObject &server : storedServers(values.value(kFavouritesKey))) {
        const QJsonObject address = addressIn(server);
        // Entries with the same key collapse into one, the later replacing the earlier.
        stored.favourites.insert(serverKey(address.value(kIp), address.value(kPort)), address);
    }
    for (const QJsonObject &server : storedServers(values.value(kRecentKey))) {
        Recent recent{addressIn(server), server.value(kName).toString(),
                      QDateTime::fromString(server.value(kAt).toString(), Qt::ISODate)};
        // An entry without a readable time is skipped before it counts: of seven stored with the
        // second unreadable, the first, third, fourth, fifth and sixth stay.
        if (recent.at.isValid() && stored.recent.size() < kRecentCount)
            stored.recent.append(recent);
    }
    return stored;
}

QCoro::Task<localstore::Result<void>> BrowserPreferences::saveQuery(ServerQuery query) {
    co_return localstore::savePreferences(encode(query));
}

QHash<QString, QString> BrowserPreferences::encode(const ServerQuery &query) {
    QString sort;
    for (const auto &[value, name] : kSortNames)
        if (query.sort == value)
            sort = name;
    return {{kSortKey, sort},
            {kOnlineOnlyKey, flag(query.onlineOnly)},
            {kFreeOnlyKey, flag(query.freeOnly)},
            {kFavouritesOnlyKey, flag(query.favouritesOnly)}};
}

QCoro::Task<localstore::Result<void>>
BrowserPreferences::saveFavourites(QHash<QString, QJsonObject> favourites) {
    QList<QString> keys = favourites.keys();
    std::sort(keys.begin(), keys.end()); // the same set is always stored the same way
    QJsonArray array;
    for (const QString &key : keys)
        array.append(favourites.value(key));
    const QHash<QString, QString> values{{kFavouritesKey, compact(array)}};
    co_return localstore::savePreferences(values);
}

QCoro::Task<localstore::Result<void>> BrowserPreferences::saveRecent(QList<Recent> recent) {
    QJsonArray array;
    for (const Recent &one : recent) {
        QJsonObject object = one.server;
        object.insert(kName, one.name);
        // UTC text ends in "Z", so the moment survives a change of time zone; fractions of a
        // second are dropped.
        object.insert(kAt, one.at.toUTC().toString(Qt::ISODate));
        array.append(object);
    }
    const QHash<QString, QString> values{{kRecentKey, compact(array)}};
    co_return localstore::savePreferences(values);
}

QList<BrowserPreferences::Recent>
BrowserPreferences::withStart(QList<Recent> recent, const ServerEntry &entry, const QDateTime &at) {
    const QString key = entry.key();
    // Removing before prepending moves a restarted server to the front with its current name: A B
    // C D E becomes C A B D E after starting C, and F A B C D after starting F instead.
    recent.removeIf([&](const Recent &one) { return one.key() == key; });
    recent.prepend({addressOf(entry), entry.name(), at});
    // Guarded because resize() would also lengthen a shorter list with empty entries.
    if (recent.size() > kRecentCount)
        recent.resize(kRecentCount);
    return recent;
}

QString BrowserPreferences::whenText(const QDateTime &at, const QDateTime &now) {
    const QDateTime local = at.toLocalTime();
    // Calendar days, not spans of 24 hours: a start at 23:50 seen at 00:10 is one day back, so
    // "вчера в 23:50". A date after today gives a negative number and is shown as a plain date.
    const qint64 days = local.date().daysTo(now.toLocalTime().date());
    const QString time = local.toString(QStringLiteral("HH:mm"));
    if (days == 0)
        return QStringLiteral("сегодня в ") + time;
    if (days == 1)
        return QStringLiteral("вчера в ") + time;
    return local.toString(QStringLiteral("dd.MM.yyyy"));
}
