#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

// The route table: the name a screen asks the navigator for, and the page of the window it opens.
namespace routes {

// The page that `route` opens, or an empty address for a name outside the table.
QUrl pageFor(const QString &route);
const QHash<QString, QUrl> &table();
// The address of one of the launcher's QML files, by its file name.
QUrl qmlFile(const char *file);

} // namespace routes
