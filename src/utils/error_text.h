#pragma once

#include "utils/local_store.h"

#include <QString>

// What a failure of the launcher's own storage says to the user: a short Russian phrase for each. The
// English descriptions the failures carry are for logs and tests and never reach a screen. Network
// failures have words of their own (net/failure_words.h).
namespace errortext {

// A failure of the session file or the preference store.
QString storage(const localstore::Failure &failure);

} // namespace errortext
