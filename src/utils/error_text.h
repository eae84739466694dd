#pragma once

#include "net/https_client.h"
#include "account/session_manager.h"

#include <QString>

#include <chrono>

// What a failure says to the user: a short Russian phrase for every way an exchange with a server or
// the launcher's own storage can fail. The English descriptions the failures carry are for logs and
// tests and never reach a screen.
namespace errortext {

// A failed HTTPS exchange; `limit` is the time limit the exchange ran under.
QString network(const https::Failure &failure, std::chrono::milliseconds limit);

// What a failure of the network stack (or of a socket, through https::networkError) says.
QString networkWords(QNetworkReply::NetworkError error);

// A failure of the session file or the preference store.
QString storage(const SessionManager::Failure &failure);

} // namespace errortext
