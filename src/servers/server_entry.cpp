#include "servers/server_entry.h"

#include "utils/display_text.h"
#include "utils/json_text.h"

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QVariant>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The compact JSON that QJsonDocument writes: no white space, and a backslash in a string only before
// an escaped character. The end of the value that starts at `at` (one past it).
qsizetype valueEnd(QByteArrayView json, qsizetype at) {
    qsizetype depth = 0;
    for (qsizetype i = at; i < json.size(); ++i) {
        switch (json[i]) {
        case '"':
            for (++i; i < json.size() && json[i] != '"'; ++i)
                if (json[i] == '\\')
                    ++i;
            if (depth == 0)
                return i + 1;
            break;
        case '{':
        case '[':
            ++depth;
            break;
        case '}':
        case ']':
            if (depth == 0)
                return i; // the end of the object that holds the value
            if (--depth == 0)
                return i + 1;
            break;
        case ',':
            if (depth == 0)
                return i;
            break;
        default:
            break;
        }
    }
    return json.size();
}

// A value written alone, read back.
QJsonValue decoded(QByteArrayView value) {
    QByteArray array;
    array.reserve(value.size() + 2);
    array.append('[').append(value).append(']');
    return QJsonDocument::fromJson(array).array().first();
}

// The members `names` (UTF-8) of a compact JSON object as they are written there, in one pass; nothing for
// those that are absent.
template <std::size_t N>
std::array<std::optional<QByteArrayView>, N> membersJson(QByteArrayView json,
                                                         const std::array<QByteArrayView, N> &names) {
    std::array<std::optional<QByteArrayView>, N> found;
    qsizetype at = 1; // past the '{'
    while (at < json.size() && json[at] == '"') {
        const qsizetype keyEnd = valueEnd(json, at);
        const QByteArrayView key = json.sliced(at, keyEnd - at);
        const qsizetype valueAt = keyEnd + 1; // past the ':'
        const qsizetype end = valueEnd(json, valueAt);
        const QByteArrayView written = key.sliced(1, key.size() - 2);
        const bool escaped = written.contains('\\');
        const QString unescaped = escaped ? decoded(key).toString() : QString();
        for (std::size_t i = 0; i < N; ++i)
            if (!found[i] && (escaped ? unescaped == QString::fromUtf8(names[i]) : written == names[i]))
                found[i] = json.sliced(valueAt, end - valueAt);
        at = end + 1; // past the ','
    }
    return found;
}

// A member's value as JSON writes it, in its text form (json::textForm): a number, true, false, an array
// or an object is its compact JSON already.
std::optional<QString> textOf(QByteArrayView value) {
    if (value == "null")
        return std::nullopt;
    if (!value.startsWith('"'))
        return QString::fromUtf8(value);
    const QByteArrayView text = value.sliced(1, value.size() - 2);
    return text.contains('\\') ? decoded(value).toString() : QString::fromUtf8(text);
}

// Whether JSON reads an object back as it was written: not when it holds an infinite number (written as
// null), a whole number of the fractions' type (beyond 2^53, where JSON leaves it so), which is read
// back as a whole number, or, within an array or an object that QJsonDocument writes, a text with a byte
// order mark, which reading drops. A fraction's text always has a point or an exponent, a whole
// number's never.
struct Written {
    bool writable = true;
};

void survey(const QJsonValue &value, Written &written) {
    const auto marked = [](const QString &text) { return text.contains(QChar(0xFEFF)); };
    switch (value.type()) {
    case QJsonValue::Double:
        if (value.toVariant().typeId() == QMetaType::Double) {
            const double number = value.toDouble();
            written.writable = written.writable && std::isfinite(number) && std::trunc(number) != number;
        }
        break;
    case QJsonValue::String:
        written.writable = written.writable && !marked(value.toString());
        break;
    case QJsonValue::Array:
        for (const QJsonValue &element : value.toArray())
            survey(element, written);
        break;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
            written.writable = written.writable && !marked(member.key());
            survey(member.value(), written);
        }
        break;
    }
    default:
        break;
    }
}

// `text` as a JSON string: its UTF-8 between quotes, or, when it holds a quote, a backslash, a control
// character, a surrogate or a byte order mark (which a UTF-8 decoder would drop at the start), every
// character but printable ASCII escaped as \uXXXX, which JSON reads back as exactly that UTF-16.
void appendString(QByteArray &out, const QString &text) {
    const char16_t *chars = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype size = text.size();
    const auto plain = [](char16_t c) {
        return c >= 0x20 && c != u'"' && c != u'\\' && !QChar::isSurrogate(c) && c != 0xFEFF;
    };
    out += '"';
    if (std::all_of(chars, chars + size, [](char16_t c) { return c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\'; })) {
        const qsizetype at = out.size();
        out.resize(at + size);
        std::copy(chars, chars + size, out.data() + at);
    } else if (std::all_of(chars, chars + size, plain)) {
        out += text.toUtf8();
    } else {
        static constexpr char kHex[] = "0123456789abcdef";
        for (qsizetype i = 0; i < size; ++i) {
            const char16_t c = chars[i];
            if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\') {
                out += char(c);
            } else {
                const char escape[] = {'\\', 'u', kHex[c >> 12], kHex[(c >> 8) & 0xF], kHex[(c >> 4) & 0xF],
                                       kHex[c & 0xF]};
                out += QByteArrayView(escape, sizeof escape);
            }
        }
    }
    out += '"';
}

} // namespace

bool ServerEntry::writeCompact(const QJsonObject &object, QByteArray &out) {
    Written written;
    out += '{';
    for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
        if (member != object.constBegin())
            out += ',';
        appendString(out, member.key());
        out += ':';
        const QJsonValue value = member.value();
        switch (value.type()) {
        case QJsonValue::String:
            appendString(out, value.toString());
            continue;
        case QJsonValue::Bool:
            out += value.toBool() ? "true" : "false";
            continue;
        case QJsonValue::Null:
            out += "null";
            continue;
        case QJsonValue::Double:
            if (value.toVariant().typeId() == QMetaType::LongLong) {
                out += QByteArray::number(value.toInteger());
                continue;
            }
            break;
        default:
            break;
        }
        survey(value, written);
        out += json::textForm(value).toUtf8();
    }
    out += '}';
    return written.writable;
}

const QExplicitlySharedDataPointer<const ServerEntry::Data> &ServerEntry::empty() {
    static const QExplicitlySharedDataPointer<const Data> none([] {
        auto *data = new Data;
        data->json = QByteArrayLiteral("{}");
        return data;
    }());
    return none;
}

ServerEntry::ServerEntry() : d(empty()) {}

QJsonObject ServerEntry::object() const {
    return d->json.isEmpty() ? d->kept : QJsonDocument::fromJson(d->json).object();
}

QString ServerEntry::field(QLatin1String key, const QString &fallback) const {
    if (d->json.isEmpty())
        return json::memberText(d->kept, key).value_or(fallback);
    const bool ascii = std::ranges::all_of(key, [](char c) { return uchar(c) < 0x80; });
    const QByteArray utf8 = ascii ? QByteArray() : QString(key).toUtf8();
    const auto [value] = membersJson<1>(d->json, {ascii ? QByteArrayView(key) : QByteArrayView(utf8)});
    const std::optional<QString> text = value ? textOf(*value) : std::nullopt;
    return text.value_or(fallback);
}

bool ServerEntry::operator==(const ServerEntry &other) const {
    if (d == other.d)
        return true;
    // Objects compare their members' types too (1 is no 1.0), and each value that JSON reads back as it
    // was has one compact form: the texts are equal exactly when the objects are.
    if (!d->json.isEmpty() && !other.d->json.isEmpty())
        return d->json == other.d->json;
    return object() == other.object();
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
// The same for a member as the entry keeps it written.
void appendIdentity(QString &key, std::optional<QByteArrayView> value) {
    if (!value || *value == "null") {
        key += u'-';
        return;
    }
    const char first = value->front();
    if (first == '"') {
        key += u's';
        key += *textOf(*value);
    } else if (first == '-' || (first >= '0' && first <= '9')) {
        key += u'n';
        // A whole number of up to 15 digits is its digits with 17 significant ones too.
        const QByteArrayView digits = first == '-' ? value->sliced(1) : *value;
        const bool small = !digits.isEmpty() && digits.size() <= 15 &&
                           std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
        key += small ? QString::fromLatin1(*value) : QString::number(decoded(*value).toDouble(), 'g', 17);
    } else {
        key += u'j';
        key += QString::fromUtf8(*value);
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

ServerEntry::ServerEntry(const QJsonObject &object) {
    QByteArray json;
    if (writeCompact(object, json)) {
        json.squeeze();
        make(std::move(json), {});
    } else {
        make({}, object);
    }
}

void ServerEntry::make(QByteArray json, const QJsonObject &kept, const ServerEntry *like) {
    auto *data = new Data;
    d.reset(data);
    data->json = std::move(json);
    data->kept = kept;
    // Each member read from what the entry keeps in one pass, the way field() reads it.
    enum { Name, StateWord, Players, Places, Version, Ip, Port };
    static constexpr std::array<QByteArrayView, 7> kMembers{"name",    "state", "players",  "max_players",
                                                            "version", "ip",    "game_port"};
    std::array<std::optional<QByteArrayView>, 7> written;
    if (!data->json.isEmpty())
        written = membersJson(data->json, kMembers);
    const auto text = [&](int member, const QString &fallback) {
        const std::optional<QString> found =
            data->json.isEmpty() ? json::memberText(kept, QLatin1String(kMembers[member]))
            : written[member]    ? textOf(*written[member])
                                 : std::nullopt;
        return found.value_or(fallback);
    };
    // What is read of a member is read of its written form alone. A member written, up to the comma or
    // brace after it, within the text that begins both this object and `like`'s is the same member, in
    // the same place, in both: what `like` read of it is taken as it is.
    const Data *other = like && !like->d->json.isEmpty() && !data->json.isEmpty() ? like->d.data() : nullptr;
    const QByteArrayView mine(data->json);
    const char *const common =
        other ? std::ranges::mismatch(mine, QByteArrayView(other->json)).in1 : mine.begin();
    const auto same = [&](std::initializer_list<int> members) {
        return other && std::ranges::all_of(members, [&](int member) {
                   return written[member] && written[member]->end() < common;
               });
    };
    // `held` as `theirText`, sharing its text, when the two are equal.
    const auto share = [](QString &held, const QString &theirText) {
        if (held == theirText)
            held = theirText;
    };
    if (same({Name})) {
        data->name = other->name;
        data->displayName = other->displayName;
        data->searchName = other->searchName;
    } else {
        data->name = text(Name, QStringLiteral("Veltrana Server"));
        data->displayName = sharedIfEqual(display::text(data->name), data->name);
        data->searchName = sharedIfEqual(searchForm(data->name), data->name);
    }
    if (same({StateWord})) {
        data->stateText = other->stateText;
        data->state = other->state;
    } else {
        data->stateText = commonState(text(StateWord, QStringLiteral("offline")));
        data->state = stateOf(data->stateText);
    }
    if (same({Players, Places, Version})) {
        data->details = other->details;
        data->playerCount = other->playerCount;
        data->placeCount = other->placeCount;
    } else {
        const QString players = text(Players, QStringLiteral("0"));
        const QString places = text(Places, QStringLiteral("0"));
        const QString parts[] = {QStringLiteral("Игроки: "), display::quoted(players), QStringLiteral(" / "),
                                 display::quoted(places), QStringLiteral("  •  Версия "),
                                 display::quoted(text(Version, QStringLiteral("—")))};
        // In room of its exact size: a list of servers would keep spare room by the megabyte.
        qsizetype size = 0;
        for (const QString &part : parts)
            size += part.size();
        data->details.reserve(size);
        for (const QString &part : parts)
            data->details += part;
        if (like)
            share(data->details, like->d->details);
        data->playerCount = wholeNumber(players);
        data->placeCount = wholeNumber(places);
    }
    if (same({Ip, Port})) {
        data->key = other->key;
    } else {
        for (const int member : {Ip, Port}) {
            if (member == Port)
                data->key += QChar(u'\u001f');
            if (data->json.isEmpty())
                appendIdentity(data->key, kept.value(QLatin1String(kMembers[member])));
            else
                appendIdentity(data->key, written[member]);
        }
        data->key.squeeze();
        if (like)
            share(data->key, like->d->key);
    }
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
