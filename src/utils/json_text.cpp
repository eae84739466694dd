/*
 * Converts JSON values to text and assembles objects in a chosen member order. QJsonDocument does
 * the escaping and number formatting throughout, reached for single values through encode().
 */
#include "utils/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace json {

namespace {
// A value written alone, by way of a one-element array.
QByteArray encode(const QJsonValue &value) {
    // QJsonDocument takes only an object or array at the top, hence the wrapping; "[true]" loses
    // its first and last byte and leaves "true".
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}
} // namespace

QString textForm(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    // Undefined gives a null QString, unlike JSON null, which goes on to encode().
    case QJsonValue::Undefined:
        return {};
    default:
        return QString::fromUtf8(encode(value)); // null, bool, double
    }
}

std::optional<QString> memberText(const QJsonObject &object, QLatin1String name) {
    const QJsonValue value = object.value(name);
    // Null is caught here because textForm() would turn it into the text "null".
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return textForm(value);
}

QByteArray compactObject(const QList<std::pair<QByteArray, QString>> &members) {
    QByteArray out = "{";
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i > 0)
            out += ',';
        // Names are escaped just like values. Every value is written as a JSON string, so the text
        // 5 becomes "5" in quotes, and a repeated name is written twice.
        out += encode(QString::fromUtf8(members[i].first)) + ':' + encode(members[i].second);
    }
    return out + '}';
}

} // namespace json
