#include "servers/master_list_reader.h"

#include <QJsonValue>
#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <utility>

QList<ServerEntry> MasterListReader::fromArray(QJsonArray array, const QList<ServerEntry> &previous) {
    // First every object in its compact form, one after the other in one buffer; an object JSON cannot
    // write is kept aside.
    QByteArray all;
    QList<qsizetype> ends;
    QList<QJsonObject> aside;
    ends.reserve(array.size());
    for (const QJsonValue &element : std::as_const(array)) {
        if (!element.isObject())
            continue;
        const QJsonObject object = element.toObject();
        const qsizetype begin = all.size();
        if (ServerEntry::writeCompact(object, all)) {
            ends.append(all.size());
        } else {
            all.truncate(begin);
            aside.append(object);
            ends.append(-1);
        }
    }
    // Then the parsed array let go of, and the entries made in the room it took.
    array = QJsonArray();
    return entriesOf(all, ends, aside, previous);
}

QList<ServerEntry> MasterListReader::entriesOf(const QByteArray &all, const QList<qsizetype> &ends,
                                               const QList<QJsonObject> &aside,
                                               const QList<ServerEntry> &previous) {
    QList<ServerEntry> entries;
    entries.reserve(ends.size());
    qsizetype begin = 0;
    qsizetype nextAside = 0;
    for (const qsizetype end : ends) {
        ServerEntry entry;
        if (end < 0) {
            entry.make({}, aside[nextAside++]);
        } else {
            const QByteArrayView json = QByteArrayView(all).sliced(begin, end - begin);
            const qsizetype at = entries.size();
            // A server that did not change since the list before: its entry as it is, made once.
            if (at < previous.size() && previous[at].d->json == json)
                entry = previous[at];
            else
                entry.make(json.toByteArray(), {}, at < previous.size() ? &previous[at] : nullptr);
            begin = end;
        }
        entries.append(std::move(entry));
    }
    return entries;
}

namespace {

// Reads the plain JSON text that MasterListReader::fromPlainArray takes, copying each object without its
// white space into `all` and noting where it ends there. What is read is copied a stretch at a time: up to
// the white space that ends it, or the end of an object.
class PlainArray {
public:
    explicit PlainArray(QByteArrayView json)
        : m_at(json.data()), m_end(json.data() + json.size()), m_uncopied(m_at) {}

    bool read(QByteArray &all, QList<qsizetype> &ends) {
        m_all = &all;
        all.resize(m_end - m_at);
        const auto fit = qScopeGuard([&] { all.resize(m_copied); });
        skip();
        if (!take('['))
            return false;
        skip();
        if (take(']'))
            return finished();
        do {
            skip();
            m_uncopied = m_at;
            if (!object())
                return false;
            copy();
            ends.append(m_copied);
            skip();
        } while (take(','));
        return take(']') && finished();
    }

private:
    bool finished() {
        skip();
        return m_at == m_end;
    }
    bool white() const {
        return m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t');
    }
    // White space between the objects.
    void skip() {
        while (white())
            ++m_at;
    }
    // White space within an object: what was read before it is copied, and it is not.
    void space() {
        if (!white())
            return;
        copy();
        skip();
        m_uncopied = m_at;
    }
    // `all` has room for the whole text, which its objects without white space never exceed.
    void copy() {
        const qsizetype size = m_at - m_uncopied;
        std::memcpy(m_all->data() + m_copied, m_uncopied, size);
        m_copied += size;
        m_uncopied = m_at;
    }
    bool take(char c) {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }
    // A text without escapes, control characters, byte order marks or characters beyond the first 65,536
    // (which the written form escapes, as two surrogates), copied; `ascii` tells whether it has only ASCII
    // in it.
    bool text(QByteArrayView *inside, bool *ascii) {
        const char *start = m_at;
        if (!take('"'))
            return false;
        bool onlyAscii = true;
        for (; m_at < m_end && *m_at != '"'; ++m_at) {
            const uchar c = uchar(*m_at);
            if (c < 0x20 || c == '\\' || c >= 0xF0 ||
                (c == 0xEF && m_end - m_at >= 3 && uchar(m_at[1]) == 0xBB && uchar(m_at[2]) == 0xBF))
                return false;
            onlyAscii = onlyAscii && c < 0x80;
        }
        if (!take('"'))
            return false;
        if (inside)
            *inside = QByteArrayView(start + 1, m_at - start - 2);
        if (ascii)
            *ascii = onlyAscii;
        return true;
    }
    // A whole number of up to 15 digits: JSON holds it as a whole number, written back in its digits.
    bool number() {
        const char *start = m_at;
        take('-');
        const char *digits = m_at;
        while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        const qsizetype count = m_at - digits;
        if (count == 0 || count > 15 || (*digits == '0' && (count > 1 || digits != start)))
            return false; // none, too many, a leading zero, or -0
        if (m_at < m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E'))
            return false;
        return true;
    }
    bool word(QByteArrayView literal) {
        if (!QByteArrayView(m_at, m_end - m_at).startsWith(literal))
            return false;
        m_at += literal.size();
        return true;
    }
    bool value() {
        if (m_at == m_end)
            return false;
        switch (*m_at) {
        case '"':
            return text(nullptr, nullptr);
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            return number();
        }
    }
    bool object() {
        if (!take('{'))
            return false;
        space();
        if (take('}'))
            return true;
        QByteArrayView before;
        bool first = true;
        for (;;) {
            QByteArrayView key;
            bool ascii = false;
            if (!text(&key, &ascii) || !ascii)
                return false;
            // In increasing order, each once, as the parsed object holds its members.
            if (!first && !std::lexicographical_compare(before.begin(), before.end(), key.begin(), key.end()))
                return false;
            before = key;
            first = false;
            space();
            if (!take(':'))
                return false;
            space();
            if (!value())
                return false;
            space();
            if (take('}'))
                return true;
            if (!take(','))
                return false;
            space();
        }
    }

    const char *m_at;
    const char *m_end;
    const char *m_uncopied; // the start of what is read and not yet copied
    QByteArray *m_all = nullptr;
    qsizetype m_copied = 0; // how much of `all` is written
};

} // namespace

std::optional<QList<ServerEntry>> MasterListReader::fromPlainArray(QByteArrayView json,
                                                                   const QList<ServerEntry> &previous) {
    QByteArray all;
    QList<qsizetype> ends;
    if (!PlainArray(json).read(all, ends))
        return std::nullopt;
    return entriesOf(all, ends, {}, previous);
}
