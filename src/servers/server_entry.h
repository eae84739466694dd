#pragma once

#include <QByteArray>
#include <QColor>
#include <QExplicitlySharedDataPointer>
#include <QJsonObject>
#include <QSharedData>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// One server of the master list: the JSON object of the servers API kept exactly as it came. Nothing is
// checked when it is stored; each field is read in its text form, with its default when it is absent or
// null. What a card shows is read once, when the entry is made (on the worker that reads the reply). The
// entries of a whole answer are made by MasterListReader (servers/master_list_reader.h).
//
// Ten thousand of them stay in memory for as long as the window is open, so an entry is one pointer to
// what it holds, shared by its copies, and the object is held as its compact JSON text (a fraction of the
// parsed form), from which a field or the whole object is read again when asked for.
class ServerEntry {
public:
    enum class State { Online, Maintenance, Disabled, Offline };

    ServerEntry();
    explicit ServerEntry(const QJsonObject &object);
    ServerEntry(const ServerEntry &) = default;
    ServerEntry &operator=(const ServerEntry &) = default;
    // A moved-from entry is an empty one, as a default-made entry.
    ServerEntry(ServerEntry &&other) noexcept : d(std::exchange(other.d, empty())) {}
    ServerEntry &operator=(ServerEntry &&other) noexcept {
        d.swap(other.d);
        return *this;
    }
    ~ServerEntry() = default;

    // The object as it came (read again from what the entry holds).
    QJsonObject object() const;

    // The text form of `key`, or `fallback` when the key is absent or null.
    QString field(QLatin1String key, const QString &fallback) const;

    const QString &stateText() const { return d->stateText; }
    State state() const { return d->state; }
    // The name as sent: it goes on the game's command line.
    const QString &name() const { return d->name; }
    // The name as the card shows it (display::text).
    const QString &displayName() const { return d->displayName; }
    QString players() const;
    QString maxPlayers() const;
    // The players and the places as whole numbers; -1 where the text is not one.
    qint64 playerCount() const { return d->playerCount; }
    qint64 placeCount() const { return d->placeCount; }
    // Whether a player more still fits: both numbers known and the players fewer than the places.
    bool hasFreePlaces() const { return d->playerCount >= 0 && d->playerCount < d->placeCount; }
    // The name as searched and sorted: case-folded, with ё as е.
    const QString &searchName() const { return d->searchName; }
    QString version() const;
    QString ip() const;
    QString gamePort() const;

    // What the card shows.
    QString stateLabel() const;
    bool isOnline() const { return state() == State::Online; }
    QString playLabel() const;
    // "Игроки: P / M  •  Версия V", each value quoted for display (display::quoted).
    const QString &details() const { return d->details; }

    // What identifies a server between two refreshes: its address and port as sent (their JSON types
    // included).
    const QString &key() const { return d->key; }

    // Whether the two objects are equal as JSON objects.
    bool operator==(const ServerEntry &other) const;

    // Whether the two are copies of one entry (and so equal in everything), without a look at what they
    // hold.
    bool isSameEntry(const ServerEntry &other) const { return d == other.d; }
    // Whether the two have the same key: at once for copies of one entry, else by the texts.
    bool hasKeyOf(const ServerEntry &other) const { return d == other.d || d->key == other.d->key; }

    // The game client's arguments for this server: "-server=", "-port=", "-serverName=", then "-token="
    // and "-username=" only when given and not empty. Each value stays one argument, whatever it holds.
    QStringList gameArguments(const std::optional<QString> &token,
                              const std::optional<QString> &username) const;

    static State stateOf(const QString &text);
    // The colour of a state; offline ones take the theme's error colour.
    static QColor stateColor(State state, const QColor &errorColor);

private:
    struct Data : QSharedData {
        State state = State::Offline;
        qint64 playerCount = -1;
        qint64 placeCount = -1;
        // The object in compact JSON, members in the object's order. Empty when JSON would not read the
        // object back as it is (an infinite number, say): it is then kept as it is.
        QByteArray json;
        QJsonObject kept;
        QString key;
        QString name;
        QString displayName;
        QString stateText;
        QString details;
        QString searchName;
    };
    static const QExplicitlySharedDataPointer<const Data> &empty();
    // Makes the entry hold `json`, an object in compact JSON, or `kept` itself when `json` is empty. What
    // it reads that `like` (another entry, perhaps of the same server) holds too, it shares with it: the
    // texts are held once, and compared at once. What `like` read of members written alike in both is
    // taken from it without reading them again.
    void make(QByteArray json, const QJsonObject &kept, const ServerEntry *like = nullptr);
    // Writes `object` at the end of `out` in the compact JSON an entry holds: members in the object's
    // order, whole numbers in their digits, fractions, arrays and objects in their text form
    // (json::textForm). False when JSON would not read it back as it is; what it wrote is then to be
    // dropped, and the object kept as it is.
    static bool writeCompact(const QJsonObject &object, QByteArray &out);
    // The master list's reader makes entries of objects it writes with writeCompact, and takes over
    // those of the list before that hold the same text.
    friend class MasterListReader;

    QExplicitlySharedDataPointer<const Data> d;
};

Q_DECLARE_TYPEINFO(ServerEntry, Q_RELOCATABLE_TYPE);

// `text` as names are searched and sorted: case-folded, with ё as е.
QString searchForm(const QString &text);
