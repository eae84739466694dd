#pragma once

// What every harness shares: the check that ends the run on a broken property, the splitting of one
// input into several texts, and the application object for harnesses that need an event loop.

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

[[noreturn]] inline void fail(const char *file, int line, const char *condition, const QString &detail) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
    if (!detail.isEmpty())
        std::fprintf(stderr, "  %s\n", detail.toUtf8().constData());
    std::abort();
}

// `text` with every character that is not printable written as \x{hex}, for the report of a failure.
inline QString shown(const QString &text) {
    QString out;
    for (const QChar c : text)
        out += c.isPrint() ? QString(c) : QStringLiteral("\\x{%1}").arg(c.unicode(), 0, 16);
    return out;
}

inline QByteArray bytes(const uint8_t *data, size_t size) {
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input cut at each `separator`, into at most `maxPieces` pieces: the last one keeps the rest.
inline QList<QByteArray> split(QByteArrayView input, QByteArrayView separator, int maxPieces) {
    QList<QByteArray> pieces;
    while (pieces.size() + 1 < maxPieces) {
        const qsizetype at = input.indexOf(separator);
        if (at < 0)
            break;
        pieces.append(input.first(at).toByteArray());
        input = input.sliced(at + separator.size());
    }
    pieces.append(input.toByteArray());
    return pieces;
}

// The application object, made on the first call and kept for the whole run.
inline void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "veltrana_fuzz";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

} // namespace fuzz

// Ends the run (a crash for libFuzzer, a failure for the replay) when `condition` does not hold.
#define FUZZ_CHECK(condition, detail)                                                                        \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::fuzz::fail(__FILE__, __LINE__, #condition, (detail));                                          \
    } while (false)
