#pragma once

// What the two ways of talking HTTPS (https_client.cpp, on the network stack's thread, and
// https_stream.cpp, on a thread of its own) share: their failures, the refusal to leave HTTPS, the
// turning of a request into the next hop of a redirect, and the count of exchanges under way.

#include "net/https_client.h"

#include <chrono>
#include <optional>

namespace https::internal {

bool isRedirect(int status);

Failure failure(Failure::Reason reason, QString description);

// A failure when `request` is not HTTPS.
std::optional<Failure> refuseInsecure(const Request &request);

// Turns `request` into the next hop of a redirect to `location`, answered with `status`. With `keepOrigin`
// (the exchange began with a body, such as a password) a hop to another origin fails instead, whatever
// the status would do to the method and body: the body belongs to the origin it was written for.
std::optional<Failure> redirect(Request &request, int status, const QByteArray &location, int redirects,
                                bool keepOrigin);

// Counted in exchangesUnderWay() while it lives.
struct UnderWay {
    UnderWay();
    ~UnderWay();
    UnderWay(const UnderWay &) = delete;
    UnderWay &operator=(const UnderWay &) = delete;
};

} // namespace https::internal
