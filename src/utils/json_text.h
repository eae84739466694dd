#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace json {

// A JSON value in its text form: a string as it is, true/false, a number as written by JSON (no
// exponent for integers up to 2^53), null as "null", arrays and objects as compact JSON.
QString textForm(const QJsonValue &value);

// The member `name` of `object` in its text form; nothing when it is absent or null. Callers give the text
// that stands for a missing member with value_or.
std::optional<QString> memberText(const QJsonObject &object, QLatin1String name);

// A compact JSON object (no white space) in UTF-8 with the members in the order given and non-ASCII
// characters as they are. QJsonObject would sort the members.
QByteArray compactObject(const QList<std::pair<QByteArray, QString>> &members);

} // namespace json
