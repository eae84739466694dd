#pragma once

#include "net/https_client.h"

#include <QNetworkReply>
#include <QString>

#include <chrono>

// What a failed exchange with a server says to the user: a short Russian phrase for every way it can fail.
// The English descriptions the failures carry are for logs and tests and never reach a screen.
namespace errortext {

// A failed HTTPS exchange; `limit` is the time limit the exchange ran under.
QString network(const https::Failure &failure, std::chrono::milliseconds limit);

// What a failure of the network stack (or of a socket, through https::networkError) says.
QString networkWords(QNetworkReply::NetworkError error);

} // namespace errortext
