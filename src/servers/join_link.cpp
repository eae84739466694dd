#include "servers/join_link.h"

#include <QHostAddress>
#include <QStringView>

#include <algorithm>

namespace joinlink {

namespace {

const QString kScheme = QStringLiteral("veltrana:");
const QString kPrefix = QStringLiteral("veltrana://");
const QString kJoin = QStringLiteral("join/");

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool isNameCharacter(QChar c) {
    return isAsciiDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-' || c == u'.';
}

// 1 to 65535 in at most five ASCII digits.
std::optional<quint16> parsePort(QStringView text) {
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

// A host name or IPv4 address: letters, digits, '-' and '.', no empty label, at most 253 characters.
bool isHostName(QStringView host) {
    if (host.isEmpty() || host.size() > 253 || host.startsWith(u'.') || host.endsWith(u'.') ||
        host.contains(u".."))
        return false;
    return std::all_of(host.begin(), host.end(), isNameCharacter);
}

bool isIpv6(QStringView host) {
    if (host.isEmpty() || !host.contains(u':'))
        return false;
    for (const QChar c : host)
        if (!(isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':' ||
              c == u'.'))
            return false; // no zone index, nothing else
    return QHostAddress(host.toString()).protocol() == QAbstractSocket::IPv6Protocol;
}

QString withoutBrackets(const QString &host) {
    if (host.size() >= 2 && host.startsWith(u'[') && host.endsWith(u']'))
        return host.mid(1, host.size() - 2);
    return host;
}

} // namespace

bool looksLikeLink(const QString &argument) {
    return argument.startsWith(kScheme, Qt::CaseInsensitive);
}

CommandLineLink onCommandLine(const QStringList &arguments) {
    using Kind = CommandLineLink::Kind;
    if (arguments.size() == 2 && arguments.first() == kLinkOption)
        return {Kind::Link, arguments.at(1)};
    if (arguments.size() == 1 && looksLikeLink(arguments.first()))
        return {Kind::Link, arguments.first()};
    const bool meantAsLink = std::any_of(arguments.begin(), arguments.end(), [](const QString &argument) {
        return looksLikeLink(argument) || argument.startsWith(kLinkOption);
    });
    return {meantAsLink ? Kind::Refused : Kind::None, {}};
}

// The link is exactly "veltrana://join/" + HOST + ":" + PORT, with at most one "/" after it. Scheme and
// "join" may be in any case. Nothing else is read: no userinfo, no query, no fragment, no further path
// segment, no percent-encoding, no white space or control character anywhere. Doubled slashes are no
// slack to be forgiven: "veltrana:///join/…" (an empty authority) and "veltrana://join//h:1" (an empty
// segment) are refused, and of trailing slashes only the first is let through, as browsers and
// shells add one.
std::optional<JoinLink> parse(const QString &text) {
    if (text.size() > kMaxLength || !text.startsWith(kPrefix, Qt::CaseInsensitive))
        return std::nullopt;
    QStringView rest = QStringView(text).mid(kPrefix.size());
    if (!rest.startsWith(kJoin, Qt::CaseInsensitive))
        return std::nullopt;
    rest = rest.mid(kJoin.size());
    if (rest.endsWith(u'/'))
        rest.chop(1);

    QStringView host;
    QStringView port;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0 || close + 1 >= rest.size() || rest[close + 1] != u':')
            return std::nullopt;
        host = rest.mid(1, close - 1);
        port = rest.mid(close + 2);
        if (!isIpv6(host))
            return std::nullopt;
    } else {
        const qsizetype colon = rest.lastIndexOf(u':');
        if (colon < 0)
            return std::nullopt;
        host = rest.first(colon);
        port = rest.mid(colon + 1);
        if (!isHostName(host))
            return std::nullopt; // also an IPv6 address without brackets
    }
    const std::optional<quint16> number = parsePort(port);
    if (!number)
        return std::nullopt;
    return JoinLink{host.toString(), *number};
}

bool names(const JoinLink &link, const QString &ip, const QString &port) {
    if (port != QString::number(link.port))
        return false;
    const QString listed = withoutBrackets(ip);
    if (link.host.contains(u':') || listed.contains(u':')) {
        const QHostAddress a(link.host);
        const QHostAddress b(listed);
        return a.protocol() == QAbstractSocket::IPv6Protocol && a == b;
    }
    return listed.compare(link.host, Qt::CaseInsensitive) == 0;
}

} // namespace joinlink
