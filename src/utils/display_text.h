#pragma once

#include <QString>
#include <QStringView>

// Text from outside the launcher (the master list, the account API, the session, the file system, the
// update host) as the launcher shows it. Only what is drawn goes through here: what is stored, sent to a
// server or put on the game's command line stays as it came.
namespace display {

// `text` without the characters that act unseen on what stands around them: the bidirectional
// formatting controls (embeddings, overrides, isolates, the directional marks), the C0 and C1
// controls, and the zero-width formatting characters (zero-width space, word joiner, invisible
// operators, byte order mark, interlinear annotation). Tabs and line or paragraph breaks become one
// space each run; ordinary spaces, the joiners that shape scripts (U+200C, U+200D) and every visible
// character stay.
QString text(QStringView text);

// `text` as display::text gives it, for a message that quotes it: a text holding right-to-left
// characters is isolated (U+2068 … U+2069) so that its direction cannot move the message's words and
// punctuation around it. Text without any (Latin, Cyrillic, digits) is left as it is.
QString quoted(QStringView text);

// A reason that a service words as the rest of a sentence ("сервер не отвечает 30 с"), as a sentence
// of its own: its first letter upper case, the rest as it is.
inline QString sentence(const QString &reason) {
    return reason.left(1).toUpper() + reason.mid(1);
}

} // namespace display
