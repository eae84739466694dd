#pragma once

#include "account/auth_service.h"
#include "account/auth_watcher.h"
#include "account/session_manager.h"
#include "app/initial_screen.h"
#include "game/game_installer.h"
#include "net/https_client.h"
#include "net/rate_limiter.h"
#include "servers/master_list.h"
#include "servers/server_list_screen.h"
#include "settings/theme_service.h"
#include "ui/notes.h"
#include "update/update_service.h"

namespace veltrana::test {

// Every seam that tests change (the services' and screens' settings, the trusted certificate authority,
// the theme mode, the downloads' speed limit) as it was when the guard was made, put back when the guard
// goes. A test changes what it needs after making one; nothing it changed outlives the guard.
class SettingsGuard {
public:
    SettingsGuard();
    ~SettingsGuard();
    SettingsGuard(const SettingsGuard &) = delete;
    SettingsGuard &operator=(const SettingsGuard &) = delete;

private:
    AuthService::Settings m_auth;
    AuthWatcher::Settings m_authWatcher;
    MasterListService::Settings m_masterList;
    UpdateService::Settings m_update;
    GameInstaller::Settings m_gameInstaller;
    SessionManager::Settings m_session;
    InitialScreenState::Settings m_initialScreen;
    ServerListScreenState::Settings m_serverList;
    Notes::Settings m_notes;
    https::Trust m_trust;
    ThemeMode m_themeMode;
    qint64 m_downloadLimit;
    qint64 m_downloadBurst;
};

} // namespace veltrana::test
