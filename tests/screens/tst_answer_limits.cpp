// How much of an answer the launcher takes, and where a request that carries a password may go: every
// answer read whole is bounded (declared too large, growing too large, lying about its length, inflating
// past the bound) and the rest of it is never read; an answer of exactly the bound still works; a sign-in
// or a registration is never sent to another origin by a redirect. Against real TLS servers in the test
// process, through the account client, the update manifest and the master list of the real main window.
#include "account/auth_service.h"
#include "page_harness.h"
#include "servers/master_list.h"
#include "settings_guard.h"
#include "tls_test_server.h"
#include "update_service_probe.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

using veltrana::test::MainWindowHarness;
using veltrana::test::SettingsGuard;
using veltrana::test::TlsTestServer;
using Reply = TlsTestServer::Reply;
using namespace std::chrono_literals;

namespace {

enum class Caller { Account, Manifest, MasterList };

enum class Shape {
    DeclaredOver,   // a Content-Length one byte over the bound, the body dripping after the head
    ChunkedOver,    // chunks, four times the bound in all, dripping
    UntilCloseOver, // no length at all, four times the bound, dripping until the server would close
    LyingLength,    // a Content-Length of half the bound, then four times the bound of bytes, dripping
    InflatesOver,   // a small deflated body that inflates to more than the bound
    AtLimit,        // exactly the bound, its length declared
    AtLimitChunked, // exactly the bound, in chunks
};

constexpr qint64 kMiB = 1024 * 1024;

// The bounds the launcher keeps: a megabyte for the account API and the manifest, eight for the list.
qint64 boundOf(Caller caller) {
    return caller == Caller::MasterList ? 8 * kMiB : kMiB;
}

// A dripping answer goes out in this many pieces, one per kPieceDelay: all of it takes kPieces pieces'
// time, a client that reads it to the end cannot be done before that.
constexpr int kPieces = 32;
constexpr auto kPieceDelay = 150ms;
constexpr auto kDripTime = (kPieces - 1) * kPieceDelay;

// Long enough that no limit of time ends an operation here: only the size bound may.
constexpr std::chrono::milliseconds kNoTimeLimit = 60s;

const QString kManifestFailed = QStringLiteral("Не удалось проверить обновления: ");
const QString kMasterListFailed = QStringLiteral("Не удалось обновить мастер-лист: ");
const QString kTooLargeShown = QStringLiteral("ответ сервера слишком большой");
const QString kFirstList = QStringLiteral("Север");
const QString kLargeList = QStringLiteral("Крупный");

QString tooLarge(qint64 bound) {
    return QStringLiteral("answer larger than %1 bytes").arg(bound);
}

// A good answer of `caller`, led by blanks up to `size` bytes: JSON still, but any part of it that stops
// short is no answer at all.
QByteArray answerOf(Caller caller, qint64 size) {
    QByteArray json;
    switch (caller) {
    case Caller::Account:
        json = R"({"token": "t0k3n", "username": "Вера", "expires": "2099-01-01T00:00:00Z"})";
        break;
    case Caller::Manifest:
        json = R"({"version": "99.0.0", "url": "https://127.0.0.1/update.zip"})";
        break;
    case Caller::MasterList:
        json = QJsonDocument(QJsonArray{MainWindowHarness::serverObject(kLargeList, 7002)})
                   .toJson(QJsonDocument::Compact);
        break;
    }
    return QByteArray(size - json.size(), ' ') + json;
}

Reply dripping(Reply reply) {
    reply.pieceSize = (reply.body.size() + kPieces - 1) / kPieces;
    reply.pieceDelay = kPieceDelay;
    return reply;
}

Reply answerShaped(Caller caller, Shape shape) {
    const qint64 bound = boundOf(caller);
    Reply reply = TlsTestServer::json(200, {});
    switch (shape) {
    case Shape::DeclaredOver:
        reply.body = answerOf(caller, bound + 1);
        return dripping(reply);
    case Shape::ChunkedOver:
        reply.body = answerOf(caller, 4 * bound);
        reply.chunked = true;
        return dripping(reply);
    case Shape::UntilCloseOver:
        reply.body = answerOf(caller, 4 * bound);
        reply.untilClose = true;
        return dripping(reply);
    case Shape::LyingLength:
        reply.body = answerOf(caller, 4 * bound);
        reply.headers.append({"Content-Length", QByteArray::number(bound / 2)});
        return dripping(reply);
    case Shape::InflatesOver:
        // qCompress gives a zlib stream behind four bytes of its own.
        reply.body = qCompress(answerOf(caller, bound + bound / 8)).mid(4);
        reply.headers.append({QByteArray("Content-Encoding"), QByteArray("deflate")});
        return reply;
    case Shape::AtLimit:
        reply.body = answerOf(caller, bound);
        return reply;
    case Shape::AtLimitChunked:
        reply.body = answerOf(caller, bound);
        reply.chunked = true;
        return reply;
    }
    return reply;
}

bool accepted(Shape shape) {
    return shape == Shape::AtLimit || shape == Shape::AtLimitChunked;
}

QStringList shownNames(ServerListScreenState *screen) {
    QStringList names;
    for (const ServerEntry &entry : screen->servers()->entries())
        names.append(entry.name());
    return names;
}

enum class Post { Login, Register };

} // namespace

Q_DECLARE_METATYPE(Caller)
Q_DECLARE_METATYPE(Shape)
Q_DECLARE_METATYPE(Post)

class TestAnswerLimits : public QObject {
    Q_OBJECT

    TlsTestServer m_server;
    TlsTestServer m_elsewhere;            // another origin, trusted like the first
    std::optional<SettingsGuard> m_seams; // every seam as before the test, back after it

    void trustBoth(const QList<QUrl> &more = {}) {
        TlsTestServer::trustOnly(QList<QUrl>{m_server.origin(), m_elsewhere.origin()} + more);
    }

    // What the operation said: true when it succeeded; the manifest's texts or the master list's error.
    struct Outcome {
        bool succeeded = false;
        QString text;
    };

    Outcome run(Caller caller, ServerListScreenState *screen) {
        Outcome outcome;
        switch (caller) {
        case Caller::Account:
            AuthService::settings().origin = m_server.origin();
            outcome.succeeded =
                QCoro::waitFor(AuthService::login(QStringLiteral("v@example.org"), QStringLiteral("secret")))
                    .has_value();
            break;
        case Caller::Manifest: {
            UpdateService::settings().manifestUrl = m_server.url(QStringLiteral("/launcher/version.json"));
            QStringList stages;
            outcome.succeeded =
                QCoro::waitFor(UpdateServiceProbe::fetchManifest([&](const UpdateStage &stage) {
                    stages.append(stage.text);
                })).has_value();
            outcome.text = stages.join(u'|');
            break;
        }
        case Caller::MasterList:
            MasterListService::settings().origin = m_server.origin();
            screen->refresh();
            if (!screen->isFetching())
                break;
            if (!QTest::qWaitFor([screen] { return !screen->isFetching(); },
                                 int((kNoTimeLimit + 5s).count())))
                break;
            outcome.text = screen->errorText();
            outcome.succeeded = outcome.text.isEmpty();
            break;
        }
        return outcome;
    }

private slots:
    void initTestCase() {
        VeltranaApp::prepareApplication();
        QVERIFY(m_server.listen());
        QVERIFY(m_elsewhere.listen());
    }
    void init() {
        m_seams.emplace();
        AuthService::settings().timeout = kNoTimeLimit;
        UpdateService::settings().manifestTimeout = kNoTimeLimit;
        ServerListScreenState::settings().pollInterval = 1h;
        MasterListService::settings().timeout = kNoTimeLimit;
        trustBoth();
    }
    void cleanup() { m_seams.reset(); }

    void answersAreBounded_data() {
        QTest::addColumn<Caller>("caller");
        QTest::addColumn<Shape>("shape");
        const std::pair<Caller, const char *> callers[] = {
            {Caller::Account, "sign-in"},
            {Caller::Manifest, "manifest"},
            {Caller::MasterList, "master list"},
        };
        const std::pair<Shape, const char *> shapes[] = {
            {Shape::DeclaredOver, "declared one byte over"},
            {Shape::ChunkedOver, "chunked, over"},
            {Shape::UntilCloseOver, "no length, over"},
            {Shape::LyingLength, "smaller length than sent"},
            {Shape::InflatesOver, "inflates past the bound"},
            {Shape::AtLimit, "exactly the bound"},
            {Shape::AtLimitChunked, "exactly the bound, chunked"},
        };
        for (const auto &[caller, callerName] : callers)
            for (const auto &[shape, shapeName] : shapes)
                QTest::addRow("%s / %s", callerName, shapeName) << caller << shape;
    }
    void answersAreBounded() {
        QFETCH(Caller, caller);
        QFETCH(Shape, shape);
        const qint64 bound = boundOf(caller);

        // The master list lives in the main window, which shows a first list from its own server.
        std::unique_ptr<MainWindowHarness> window;
        ServerListScreenState *screen = nullptr;
        if (caller == Caller::MasterList) {
            window = std::make_unique<MainWindowHarness>();
            window->serve(QJsonArray{MainWindowHarness::serverObject(kFirstList, 7001)});
            screen = window->openSettled();
            QVERIFY(screen);
            QTRY_COMPARE(shownNames(screen), QStringList{kFirstList});
            trustBoth({window->api().origin()});
        }

        const Reply reply = answerShaped(caller, shape);
        m_server.setHandler([reply](const TlsTestServer::Request &) { return reply; });
        const qsizetype index = m_server.requests().size();
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = run(caller, screen);
        const auto elapsed = std::chrono::milliseconds(clock.elapsed());
        QCOMPARE(m_server.requests().size(), index + 1);

        if (accepted(shape)) {
            QVERIFY2(outcome.succeeded, qPrintable(outcome.text));
            if (caller == Caller::MasterList)
                QCOMPARE(shownNames(screen), QStringList{kLargeList});
            return;
        }

        // Failed, as the operation fails for any broken exchange; said why where it says anything.
        QVERIFY(!outcome.succeeded);
        const bool saysTooLarge = shape != Shape::LyingLength;
        switch (caller) {
        case Caller::Account:
            break;
        case Caller::Manifest:
            QVERIFY2(outcome.text.startsWith(kManifestFailed) && !outcome.text.contains(u'|'),
                     qPrintable(outcome.text));
            if (saysTooLarge)
                QCOMPARE(outcome.text, kManifestFailed + tooLarge(bound));
            break;
        case Caller::MasterList:
            QVERIFY2(outcome.text.startsWith(kMasterListFailed), qPrintable(outcome.text));
            if (saysTooLarge) // the banner says it in its own words; the bound stays in the description
                QCOMPARE(outcome.text, kMasterListFailed + kTooLargeShown);
            QVERIFY(window->shows(QStringLiteral("errorBanner")));
            QCOMPARE(shownNames(screen), QStringList{kFirstList});
            break;
        }

        // Ended long before a client reading to the end could, with most of the answer still unsent; the
        // connection is then closed and the rest never goes out.
        if (shape == Shape::InflatesOver)
            return; // small on the wire: there is no rest to leave unread
        const TlsTestServer::Progress sent = m_server.progress().at(index);
        QVERIFY2(elapsed < kDripTime, qPrintable(QString::number(elapsed.count())));
        QVERIFY2(sent.written * 2 < sent.total,
                 qPrintable(QStringLiteral("%1 of %2 bytes sent").arg(sent.written).arg(sent.total)));
        QTRY_VERIFY(m_server.progress().at(index).closed);
        QVERIFY(m_server.progress().at(index).written < sent.total);
    }

    void aRequestWithABodyStaysOnItsOrigin_data() {
        QTest::addColumn<Post>("post");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("elsewhere");
        for (const auto &[post, postName] :
             {std::pair{Post::Login, "sign-in"}, {Post::Register, "registration"}})
            for (const int status : {307, 308, 302})
                QTest::addRow("%s, %d to another origin", postName, status) << post << status << true;
        QTest::addRow("sign-in, 307 on the same origin") << Post::Login << 307 << false;
        QTest::addRow("registration, 308 on the same origin") << Post::Register << 308 << false;
    }
    void aRequestWithABodyStaysOnItsOrigin() {
        QFETCH(Post, post);
        QFETCH(int, status);
        QFETCH(bool, elsewhere);

        const QByteArray answer =
            R"({"token": "t0k3n", "username": "Вера", "expires": "2099-01-01T00:00:00Z"})";
        const int answered = post == Post::Login ? 200 : 201;
        const QUrl moved = (elsewhere ? m_elsewhere : m_server).url(QStringLiteral("/moved"));
        const auto handler = [=](const TlsTestServer::Request &request) {
            if (request.target == "/moved")
                return TlsTestServer::json(answered, answer);
            Reply redirect = TlsTestServer::json(status, {}, {});
            redirect.headers.append({"Location", moved.toEncoded()});
            return redirect;
        };
        m_server.setHandler(handler);
        m_elsewhere.setHandler(handler);
        const qsizetype sentBefore = m_server.requests().size();
        const int elsewhereBefore = m_elsewhere.connections();
        AuthService::settings().origin = m_server.origin();

        const bool succeeded =
            post == Post::Login ? QCoro::waitFor(AuthService::login(QStringLiteral("v@example.org"),
                                                                    QStringLiteral("secret")))
                                      .has_value()
                                : QCoro::waitFor(AuthService::registerAccount(
                                                     QStringLiteral("Вера"), QStringLiteral("v@example.org"),
                                                     QStringLiteral("secret"), QStringLiteral("secret"),
                                                     QStringLiteral("0b7f3c1e-5d2a-4f6b-9c8d-1a2b3c4d5e6f")))
                                      .has_value();

        const QList<TlsTestServer::Request> sent = m_server.requests().mid(sentBefore);
        if (elsewhere) {
            // Refused: the other origin saw not even a connection.
            QVERIFY(!succeeded);
            QCOMPARE(sent.size(), 1);
            QCOMPARE(m_elsewhere.connections(), elsewhereBefore);
            return;
        }
        // The same origin: followed with the method and the body kept.
        QVERIFY(succeeded);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[1].target, QByteArray("/moved"));
        QCOMPARE(sent[1].method, QByteArray("POST"));
        QCOMPARE(sent[1].body, sent[0].body);
        QVERIFY(sent[1].body.contains("\"password\":\"secret\""));
        QCOMPARE(m_elsewhere.connections(), elsewhereBefore);
    }
};

QTEST_MAIN(TestAnswerLimits)
#include "tst_answer_limits.moc"
