#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// A join link names one game server by address and port: veltrana://join/HOST:PORT. It comes from
// outside (a web page, a chat, the command line), so it is read strictly and only ever used to pick a
// server of the master list.
struct JoinLink {
    QString host; // an IPv6 address without its brackets
    quint16 port = 0;

    bool operator==(const JoinLink &) const = default;
};

namespace joinlink {

// Longer input is refused before it is read.
inline constexpr qsizetype kMaxLength = 300;

// Whether `argument` is meant as a link: it starts with the scheme "veltrana:" in any case. Such an
// argument is either a link or a malformed one; other arguments are no links at all.
bool looksLikeLink(const QString &argument);

// What a start's command line (or a later start's, handed over) says about a link. Exactly two forms
// carry one: "--link" and the link, as the installer registers the scheme, and a bare link as the only
// argument, as installations made before that registered it. A link anywhere else, a "--link" without
// its link or with anything after it, is refused whole: a web page's link may hold quotes that split
// it into more arguments. Arguments without a link say nothing and are not read.
struct CommandLineLink {
    enum class Kind { None, Link, Refused };
    Kind kind = Kind::None;
    QString text; // the link as given, for Kind::Link (read with parse())

    bool operator==(const CommandLineLink &) const = default;
};

inline const QString kLinkOption = QStringLiteral("--link");

CommandLineLink onCommandLine(const QStringList &arguments);

// The server that `text` names, or nothing when it is not exactly a join link.
std::optional<JoinLink> parse(const QString &text);

// Whether the master list's address `ip` and port `port` (as the list gives them) are the link's server.
// Host names and IPv6 addresses compare without regard to case, IPv6 addresses by value and with or
// without brackets; the port text must be the number itself.
bool names(const JoinLink &link, const QString &ip, const QString &port);

} // namespace joinlink
