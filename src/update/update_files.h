#pragma once

// The files of the self-update that both of its runs write: the one of the launcher that asks, and the one
// with administrator rights that installs a protected installation.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <expected>

namespace updatefiles {

// Fails with a description when the disk that holds `folder` has less than `needed` bytes free.
std::expected<void, QString> checkFreeSpace(const QString &folder, qint64 needed);

// Writes `bytes` to `path` whole or not at all.
std::expected<void, QString> saveFile(const QString &path, const QByteArray &bytes);

// Writes `text` with a byte-order mark: Windows PowerShell reads a script without one in the ANSI code
// page, which would garble the Russian texts and every non-ASCII path in it.
std::expected<void, QString> writeScript(const QString &path, const QString &text);

// PowerShell's arguments for running the script at `path`, hidden.
QStringList scriptArguments(const QString &path);

// The text of the small note at `path` (at most a few hundred bytes); empty when there is none.
QString readNote(const QString &path);

// Appends a line to the update log at `path` as the install script writes its own: the local date and
// time in square brackets, a blank and `message`. A line that cannot be written is dropped.
void appendLog(const QString &path, const QString &message);

} // namespace updatefiles
