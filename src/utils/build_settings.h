#pragma once

#include <QByteArray>
#include <QUrl>

// What the build compiles in (CMake cache variables; the dev preset points them at the local backend):
// the one place every feature takes its production addresses and keys from, as the defaults of its own
// settings. Nothing at run time can change them.
namespace buildsettings {

// The account API, which serves the master list too.
QUrl accountApiOrigin();
// The launcher's update manifest; the game's releases sit beside it on the same host.
QUrl updateManifestUrl();
// The raw 32-byte Ed25519 key that signs the launcher's and the game's releases; empty only in a build
// that asked for unsigned updates.
QByteArray releasePublicKey();
// The raw 32-byte Ed25519 key of the offline root that certifies the release keys; empty in a build
// without one, which trusts releasePublicKey() alone.
QByteArray rootPublicKey();

} // namespace buildsettings
