#include "utils/display_text.h"

#include <QChar>

#include <algorithm>

namespace {

constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kPopDirectionalIsolate = 0x2069;

// Shown as one space: tab, line feed, vertical tab, form feed, carriage return, next line, line and
// paragraph separator.
bool isBreak(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isDropped(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) // C0, DEL, C1
           || c == 0x061C                       // Arabic letter mark
           || c == 0x200B                       // zero-width space
           || c == 0x200E || c == 0x200F        // left-to-right and right-to-left mark
           || (c >= 0x202A && c <= 0x202E)      // embeddings, overrides, pop
           || (c >= 0x2060 && c <= 0x206F)      // word joiner, invisible operators, isolates, deprecated
           || c == 0xFEFF                       // byte order mark
           || (c >= 0xFFF9 && c <= 0xFFFB);     // interlinear annotation
}

bool isRightToLeft(char32_t c) {
    switch (QChar::direction(c)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
        return true;
    default:
        return false;
    }
}

bool hasRightToLeft(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (isRightToLeft(c))
            return true;
    }
    return false;
}

// Printable ASCII alone, which is shown as it is: most of what servers send.
bool isPlain(QStringView text) {
    return std::ranges::all_of(text, [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

} // namespace

namespace display {

QString text(QStringView text) {
    if (isPlain(text))
        return text.toString();
    QString shown;
    shown.reserve(text.size());
    bool inBreak = false;
    for (const QChar character : text) {
        const char16_t c = character.unicode();
        if (isBreak(c)) {
            if (!inBreak)
                shown += u' ';
            inBreak = true;
            continue;
        }
        if (isDropped(c))
            continue;
        inBreak = false;
        shown += character;
    }
    return shown;
}

QString quoted(QStringView text) {
    if (isPlain(text))
        return text.toString();
    QString shown = display::text(text);
    if (!hasRightToLeft(shown))
        return shown;
    shown.prepend(QChar(kFirstStrongIsolate));
    shown.append(QChar(kPopDirectionalIsolate));
    return shown;
}

} // namespace display
