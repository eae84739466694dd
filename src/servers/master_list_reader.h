#pragma once

#include "servers/server_entry.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>

#include <optional>

// The master list's JSON array read into server entries: the parsed array, or the array's text itself
// when it is written plainly enough to be read straight. Either way an entry equal to the one at its
// place in the list before is taken over from it. No instances, no state.
class MasterListReader {
public:
    MasterListReader() = delete;

    // The entries of the objects in `array`, in its order; anything else in it is skipped. The array is
    // let go of before the entries are made, so that they take the room its parsed form took instead of
    // the gaps between what is left of it. An object that the entry at its place in `previous` holds, in
    // the same form, is that entry (a copy of it, made at once).
    static QList<ServerEntry> fromArray(QJsonArray array, const QList<ServerEntry> &previous = {});
    // The entries of a JSON array of objects read straight from its text (valid UTF-8), the same as
    // fromArray gives for the parsed array, when each object is written there as fromArray writes it,
    // white space aside: ASCII keys without escapes in increasing order, each once, with values that are
    // texts without escapes, control characters, byte order marks or characters beyond the first 65,536,
    // whole numbers of up to 15 digits, true, false or null. Nothing for any other text, valid JSON or
    // not, which is then to be parsed.
    static std::optional<QList<ServerEntry>> fromPlainArray(QByteArrayView json,
                                                            const QList<ServerEntry> &previous = {});

private:
    // The entries of objects in compact JSON one after the other in `all`, each ending where `ends` says;
    // an end of -1 stands for the next object of `aside`, kept as it is. As fromArray says of `previous`.
    static QList<ServerEntry> entriesOf(const QByteArray &all, const QList<qsizetype> &ends,
                                        const QList<QJsonObject> &aside, const QList<ServerEntry> &previous);
};
