#pragma once

#include <QString>
#include <QStringList>

namespace veltrana::test {

// The arguments for bash that run the release tool at `tool`: publish `build` as `version` for the
// update host at `baseUrl` into the host folder `out`, signed when `signingKey` is given.
inline QStringList releaseToolArguments(const QString &tool, const QString &build, const QString &version,
                                        const QString &baseUrl, const QString &out,
                                        const QString &signingKey = {}) {
    QStringList arguments{tool,    QStringLiteral("--build"),    build,   QStringLiteral("--version"),
                          version, QStringLiteral("--base-url"), baseUrl, QStringLiteral("--out"),
                          out};
    if (!signingKey.isEmpty())
        arguments << QStringLiteral("--sign-key") << signingKey;
    return arguments;
}

} // namespace veltrana::test
