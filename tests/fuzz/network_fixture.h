#pragma once

// A real HTTPS server in the fuzzing process, answering every request with the body and Content-Type
// an input gives, so that the launcher's own exchange and decoding read it as they would from the
// network.

#include "fuzz_support.h"
#include "net/https_client.h"
#include "tls_test_server.h"

#include <QByteArray>

namespace fuzz {

struct Answer {
    QByteArray contentType; // absent when empty
    QByteArray body;
};

// The first line of the input is the Content-Type, the rest the body.
inline Answer answerOf(const uint8_t *data, size_t size) {
    const QList<QByteArray> parts = split(bytes(data, size), "\n", 2);
    // A carriage return would end the header on the wire and start another: that tests the HTTP
    // library, not the launcher.
    QByteArray contentType = parts.front();
    contentType.replace('\r', QByteArray());
    return {contentType, parts.size() > 1 ? parts.back() : QByteArray()};
}

// The server, listening and trusted for its origin, made on the first call.
inline veltrana::test::TlsTestServer &server() {
    static veltrana::test::TlsTestServer *instance = [] {
        ensureApplication();
        auto *made = new veltrana::test::TlsTestServer;
        FUZZ_CHECK(made->listen(), QStringLiteral("the test server does not listen"));
        veltrana::test::TlsTestServer::trustOnly({made->origin()});
        return made;
    }();
    return *instance;
}

// Every following request gets `status` with the answer.
inline void answerWith(int status, const Answer &answer) {
    server().setHandler([status, answer](const veltrana::test::TlsTestServer::Request &) {
        return veltrana::test::TlsTestServer::json(status, answer.body, answer.contentType);
    });
}

} // namespace fuzz
