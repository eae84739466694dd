// The version texts: their numbers, their order, and the trimming of the texts that carry them.
#include "update/update_service.h"

#include <algorithm>
#include <limits>

namespace {

bool isTrimmed(QChar c) {
    return c.isSpace() || c == QChar(0xFEFF);
}

} // namespace

QString UpdateService::trimmedText(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

UpdateService::Result<QList<qint64>> UpdateService::versionParts(QStringView text) {
    QList<qint64> numbers;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    for (qsizetype i = 0; i < text.size();) {
        if (!(text[i] >= u'0' && text[i] <= u'9')) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        qint64 value = 0;
        bool fits = true;
        for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
            const int digit = text[i].unicode() - u'0';
            fits = fits && value <= (kMax - digit) / 10;
            if (fits)
                value = value * 10 + digit;
        }
        if (!fits)
            return std::unexpected(QStringLiteral("число %1 в версии «%2» больше 9223372036854775807")
                                       .arg(text.sliced(start, i - start), text));
        numbers.append(value);
    }
    return numbers;
}

UpdateService::Result<int> UpdateService::compareVersions(QStringView a, QStringView b) {
    const auto pa = versionParts(a);
    if (!pa)
        return std::unexpected(pa.error());
    const auto pb = versionParts(b);
    if (!pb)
        return std::unexpected(pb.error());
    for (qsizetype i = 0; i < std::max(pa->size(), pb->size()); ++i) {
        const qint64 x = pa->value(i, 0);
        const qint64 y = pb->value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

UpdateService::Result<bool> UpdateService::isNewerVersion(QStringView candidate, QStringView current) {
    const auto order = compareVersions(candidate, current);
    if (!order)
        return std::unexpected(order.error());
    return *order > 0;
}
