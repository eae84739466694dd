/*
 * Copies shared settings into members on construction and hands the same members back on
 * destruction, so a test can change them freely in between. A setting added to one half needs its
 * counterpart in the other.
 */
#include "settings_guard.h"

namespace veltrana::test {

SettingsGuard::SettingsGuard()
    : m_auth(AuthService::settings()), m_authWatcher(AuthWatcher::settings()),
      m_masterList(MasterListService::settings()), m_update(UpdateService::settings()),
      m_gameInstaller(GameInstaller::settings()), m_session(SessionManager::settings()),
      m_initialScreen(InitialScreenState::settings()), m_serverList(ServerListScreenState::settings()),
      m_notes(Notes::settings()), m_trust(https::trust()), m_themeMode(ThemeService::mode().value()),
      m_downloadLimit(RateLimiter::downloads().limit()), m_downloadBurst(RateLimiter::downloads().burst()) {}

SettingsGuard::~SettingsGuard() {
    AuthService::settings() = m_auth;
    AuthWatcher::settings() = m_authWatcher;
    MasterListService::settings() = m_masterList;
    UpdateService::settings() = m_update;
    GameInstaller::settings() = m_gameInstaller;
    SessionManager::settings() = m_session;
    InitialScreenState::settings() = m_initialScreen;
    ServerListScreenState::settings() = m_serverList;
    Notes::settings() = m_notes;
    https::trust() = m_trust;
    // Theme mode and download limit go back through setters rather than by assignment; limit and
    // burst, read separately, are restored together in one call.
    ThemeService::mode().setValue(m_themeMode);
    RateLimiter::downloads().setLimit(m_downloadLimit, m_downloadBurst);
}

} // namespace veltrana::test
