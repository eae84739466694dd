#include "utils/build_settings.h"

namespace buildsettings {

QUrl accountApiOrigin() { return QUrl(QStringLiteral(VELTRANA_ACCOUNT_API_ORIGIN)); }

QUrl updateManifestUrl() { return QUrl(QStringLiteral(VELTRANA_UPDATE_MANIFEST_URL)); }

QByteArray releasePublicKey() { return QByteArray::fromHex(VELTRANA_UPDATE_PUBLIC_KEY); }

QByteArray rootPublicKey() { return QByteArray::fromHex(VELTRANA_ROOT_PUBLIC_KEY); }

} // namespace buildsettings
