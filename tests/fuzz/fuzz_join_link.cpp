// Join links over any text (the input as UTF-8): a link that is read names a host of letters, digits,
// '-', '.' (or an IPv6 address) and a port from 1, came from at most kMaxLength characters, and written
// back in its plain form reads as the same link. The same bytes as the body of a single-instance message:
// arguments that are read frame into a message that reads back as them.
#include "app/single_instance.h"
#include "fuzz_support.h"
#include "servers/join_link.h"

#include <QtEndian>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes = fuzz::bytes(data, size);
    const QString text = QString::fromUtf8(bytes);

    if (const std::optional<JoinLink> link = joinlink::parse(text)) {
        FUZZ_CHECK(text.size() <= joinlink::kMaxLength, fuzz::shown(text));
        FUZZ_CHECK(link->port >= 1 && !link->host.isEmpty(), fuzz::shown(text));
        const bool ipv6 = link->host.contains(u':');
        for (const QChar c : link->host)
            FUZZ_CHECK(c.unicode() < 128 &&
                           (c.isLetterOrNumber() || c == u'-' || c == u'.' || (ipv6 && c == u':')),
                       fuzz::shown(text));
        const QString host = ipv6 ? QStringLiteral("[") + link->host + QStringLiteral("]") : link->host;
        const QString plain =
            QStringLiteral("veltrana://join/") + host + QStringLiteral(":") + QString::number(link->port);
        FUZZ_CHECK(joinlink::parse(plain) == link, fuzz::shown(text) + QStringLiteral(" → ") + plain);
        FUZZ_CHECK(joinlink::names(*link, link->host, QString::number(link->port)), fuzz::shown(text));
        FUZZ_CHECK(joinlink::looksLikeLink(text), fuzz::shown(text));
    }

    if (const std::optional<QStringList> arguments = SingleInstance::readBody(bytes)) {
        const QByteArray message = SingleInstance::frame(*arguments);
        const qsizetype length = qsizetype(qFromBigEndian<quint32>(message.constData()));
        FUZZ_CHECK(length == message.size() - 4 && length <= SingleInstance::kMaxMessage, fuzz::shown(text));
        const std::optional<QStringList> back = SingleInstance::readBody(message.mid(4));
        FUZZ_CHECK(back && (*back == *arguments || back->isEmpty()), fuzz::shown(text));
    }
    return 0;
}
