// Every network operation of the launcher against a server that misbehaves in each way a server or
// the network can: the operation ends within its (shortened) time limit with its own failure, leaves
// no file behind, applies no answer that comes late, and works again against a good server afterwards.
#include "account/auth_service.h"
#include "net/https_client.h"
#include "page_harness.h"
#include "servers/master_list.h"
#include "settings_guard.h"
#include "tls_test_server.h"
#include "update_service_probe.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using veltrana::test::MainWindowHarness;
using veltrana::test::SettingsGuard;
using veltrana::test::TlsTestServer;
using Reply = TlsTestServer::Reply;
using namespace std::chrono_literals;

namespace {

enum class Fault {
    Refused,       // nothing listens on the port
    UntrustedCa,   // a certificate from a CA nobody trusts
    WrongName,     // a certificate from a trusted CA, for another name
    Silent,        // the connection is accepted and nothing is ever sent
    HeadThenStall, // the head, then nothing until long after the limit
    MidBodyStall,  // half the body, then nothing until long after the limit
    EarlyClose,    // half the body announced in full, then an orderly close
    Reset,         // half the body, then a TCP reset
    Drip,          // the whole response at one byte per second
    RedirectLoop,  // every request is sent back to itself
    ToHttp,        // a redirect from HTTPS to plain HTTP
};

enum class Operation { Manifest, Download, Login, Register, ValidateToken, MasterList };

// The faults that only a time limit can end.
bool endsAtTheLimit(Fault fault) {
    return fault == Fault::Silent || fault == Fault::HeadThenStall || fault == Fault::MidBodyStall ||
           fault == Fault::Drip;
}

// The limit every operation runs with when only the limit can end the fault; the stalled answers
// resume well after it.
constexpr auto kLimit = 1500ms;
constexpr auto kResume = kLimit + 500ms;
// The limit for the faults that end by themselves: far longer than any of them takes, even after six
// handshakes on a loaded machine under the sanitizers, so that ending before it shows that the fault,
// not the limit, ended the operation.
constexpr auto kLongLimit = 20s;

std::chrono::milliseconds limitFor(Fault fault) { return endsAtTheLimit(fault) ? kLimit : kLongLimit; }

const QString kManifestFailed = QStringLiteral("Не удалось проверить обновления: ");
// The texts that name the limit, with kLimit.
const QString kManifestTimedOut = QStringLiteral("Сервер обновлений не ответил за 1.5 секунды");
const QString kDownloadFailed = QStringLiteral("Ошибка скачивания: ");
const QString kDownloadStalled =
    QStringLiteral("Скачивание остановлено: сервер не передавал данные 1.5 секунды");
const QString kMasterListFailed = QStringLiteral("Не удалось обновить мастер-лист: ");
const QByteArray kOldArchive = "the archive of an earlier run";

// What the master list's banner says after kMasterListFailed for each fault: never the network's English.
QString masterListReason(Fault fault) {
    switch (fault) {
    case Fault::Refused:
        return QStringLiteral("сервер отклонил соединение");
    case Fault::UntrustedCa:
    case Fault::WrongName:
        return QStringLiteral("не удалось установить защищённое соединение");
    case Fault::Silent:
    case Fault::HeadThenStall:
    case Fault::MidBodyStall:
    case Fault::Drip:
        return QStringLiteral("нет полного ответа за 1.5 с");
    case Fault::EarlyClose:
    case Fault::Reset:
        return QStringLiteral("ответ не разобран как JSON"); // the head came: a cut answer is no JSON
    case Fault::RedirectLoop:
        return QStringLiteral("слишком много перенаправлений");
    case Fault::ToHttp:
        return QStringLiteral("перенаправление на незащищённый адрес");
    }
    return {};
}

QString path(Operation operation) {
    switch (operation) {
    case Operation::Manifest:
        return QStringLiteral("/launcher/version.json");
    case Operation::Download:
        return QStringLiteral("/launcher/launcher-update.zip");
    case Operation::Login:
        return QStringLiteral("/api/auth/login");
    case Operation::Register:
        return QStringLiteral("/api/auth/register");
    case Operation::ValidateToken:
        return QStringLiteral("/api/auth/validate-token");
    case Operation::MasterList:
        return QStringLiteral("/api/servers");
    }
    return {};
}

QByteArray archiveBytes() {
    QByteArray bytes(64 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 3);
    return bytes;
}

// What a good server answers for each operation; `listName` names the one server of the master list.
Reply goodAnswer(Operation operation, const QString &listName) {
    switch (operation) {
    case Operation::Manifest:
        return TlsTestServer::json(200, R"({"version": "99.0.0", "url": "https://127.0.0.1/update.zip"})");
    case Operation::Download:
        return TlsTestServer::json(200, archiveBytes(), "application/zip");
    case Operation::Login:
    case Operation::Register:
        return TlsTestServer::json(
            operation == Operation::Login ? 200 : 201,
            R"({"token": "t0k3n", "username": "Вера", "expires": "2099-01-01T00:00:00Z"})");
    case Operation::ValidateToken:
        return TlsTestServer::json(200, R"({"valid": true})");
    case Operation::MasterList: {
        const QJsonArray list{MainWindowHarness::serverObject(listName, 7001)};
        return TlsTestServer::json(200, QJsonDocument(list).toJson(QJsonDocument::Compact));
    }
    }
    return {};
}

QStringList shownNames(ServerListScreenState *screen) {
    QStringList names;
    for (const ServerEntry &entry : screen->servers()->entries())
        names.append(entry.name());
    return names;
}

QByteArray contents(const QString &file) {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
}

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Operation)

class TestNetworkFaults : public QObject {
    Q_OBJECT

    TlsTestServer m_good;
    TlsTestServer m_faulty;
    TlsTestServer m_untrusted{TlsTestServer::tlsDataDir(QStringLiteral("tls-untrusted"))};
    TlsTestServer m_wrongName{TlsTestServer::tlsDataDir(QStringLiteral("tls-wrong-name"))};
    QTcpServer m_plain; // where the redirect to plain HTTP points; it must never be reached
    int m_plainConnections = 0;
    quint16 m_closedPort = 0;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::optional<SettingsGuard> m_seams; // every seam as before the test, back after it

    void trustAll() {
        https::trust().certificates = {TlsTestServer::caCertificate(),
                                       TlsTestServer::caCertificate(QStringLiteral("tls-wrong-name"))};
        https::trust().origins = {m_good.origin(), m_faulty.origin(), m_untrusted.origin(),
                                  m_wrongName.origin()};
    }

    // The origin the operation is sent to for `fault`, with that server set up to misbehave.
    QUrl faultyOrigin(Fault fault, Operation operation) {
        switch (fault) {
        case Fault::Refused:
            return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_closedPort));
        case Fault::UntrustedCa:
            return m_untrusted.origin();
        case Fault::WrongName:
            return m_wrongName.origin();
        default:
            break;
        }
        Reply reply = goodAnswer(operation, QStringLiteral("Поздний"));
        const QUrl self = m_faulty.url(path(operation));
        switch (fault) {
        case Fault::Silent:
            reply.silent = true;
            break;
        case Fault::HeadThenStall:
        case Fault::MidBodyStall:
            reply.cutAfter = fault == Fault::HeadThenStall ? 0 : reply.body.size() / 2;
            reply.stallAfterCut = true;
            reply.resumeAfter = kResume;
            break;
        case Fault::EarlyClose:
            reply.cutAfter = reply.body.size() / 2;
            break;
        case Fault::Reset:
            reply.cutAfter = reply.body.size() / 2;
            reply.resetAfterCut = true;
            break;
        case Fault::Drip:
            reply.pieceSize = 1;
            reply.pieceDelay = 1000ms;
            reply.headInPieces = true;
            break;
        case Fault::RedirectLoop:
            reply = TlsTestServer::json(302, "", "");
            reply.headers.append({"Location", self.toEncoded()});
            break;
        case Fault::ToHttp: {
            reply = TlsTestServer::json(302, "", "");
            QUrl plain = self;
            plain.setScheme(QStringLiteral("http"));
            plain.setPort(m_plain.serverPort());
            reply.headers.append({"Location", plain.toEncoded()});
            break;
        }
        default:
            break;
        }
        m_faulty.setHandler([reply](const TlsTestServer::Request &) { return reply; });
        return m_faulty.origin();
    }

    // What each operation left behind and said.
    struct Outcome {
        bool succeeded = false;
        QStringList stages; // the update's texts, or the master list's error text
    };

    Outcome runAccountCall(Operation operation, const QUrl &origin) {
        AuthService::settings().origin = origin;
        Outcome outcome;
        switch (operation) {
        case Operation::Login:
            outcome.succeeded =
                QCoro::waitFor(AuthService::login(QStringLiteral("v@example.org"), QStringLiteral("secret")))
                    .has_value();
            break;
        case Operation::Register:
            outcome.succeeded = QCoro::waitFor(AuthService::registerAccount(
                                                   QStringLiteral("Вера"), QStringLiteral("v@example.org"),
                                                   QStringLiteral("secret"), QStringLiteral("secret"),
                                                   QStringLiteral("0b7f3c1e-5d2a-4f6b-9c8d-1a2b3c4d5e6f")))
                                    .has_value();
            break;
        default:
            outcome.succeeded = QCoro::waitFor(AuthService::validateToken(QStringLiteral("t0k3n")));
            break;
        }
        return outcome;
    }
    Outcome runUpdateStep(Operation operation, const QUrl &origin, const QString &target) {
        Outcome outcome;
        const auto onStage = [&outcome](const UpdateStage &stage) { outcome.stages.append(stage.text); };
        if (operation == Operation::Manifest) {
            UpdateService::settings().manifestUrl = origin.resolved(QUrl(path(operation)));
            outcome.succeeded = QCoro::waitFor(UpdateServiceProbe::fetchManifest(onStage)).has_value();
        } else {
            outcome.succeeded = QCoro::waitFor(UpdateServiceProbe::download(
                origin.resolved(QUrl(path(operation))), target, onStage, [](const UpdateProgress &) {}));
        }
        return outcome;
    }

private slots:
    void initTestCase() {
        VeltranaApp::prepareApplication();
        for (TlsTestServer *server : {&m_good, &m_faulty, &m_untrusted, &m_wrongName})
            QVERIFY(server->listen());
        m_good.setHandler([](const TlsTestServer::Request &request) {
            for (const Operation operation : {Operation::Manifest, Operation::Download, Operation::Login,
                                              Operation::Register, Operation::ValidateToken})
                if (request.target == path(operation).toUtf8())
                    return goodAnswer(operation, {});
            return goodAnswer(Operation::MasterList, QStringLiteral("Север"));
        });
        QVERIFY(m_plain.listen(QHostAddress::LocalHost));
        connect(&m_plain, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_plain.nextPendingConnection()) {
                ++m_plainConnections;
                socket->close();
                socket->deleteLater();
            }
        });
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        m_closedPort = closed.serverPort();
    }
    void init() {
        m_seams.emplace();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_plainConnections = 0;
        ServerListScreenState::settings().pollInterval = 1h;
        trustAll();
    }
    void cleanup() { m_seams.reset(); }

    void everyOperationSurvivesEveryFault_data() {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<Operation>("operation");
        const std::pair<Fault, const char *> faults[] = {
            {Fault::Refused, "refused"},
            {Fault::UntrustedCa, "untrusted CA"},
            {Fault::WrongName, "certificate for another name"},
            {Fault::Silent, "silence"},
            {Fault::HeadThenStall, "head, then a stall"},
            {Fault::MidBodyStall, "stall in the body"},
            {Fault::EarlyClose, "closed early"},
            {Fault::Reset, "reset"},
            {Fault::Drip, "one byte per second"},
            {Fault::RedirectLoop, "redirect loop"},
            {Fault::ToHttp, "redirect to http"},
        };
        const std::pair<Operation, const char *> operations[] = {
            {Operation::Manifest, "manifest"},
            {Operation::Download, "download"},
            {Operation::Login, "sign-in"},
            {Operation::Register, "registration"},
            {Operation::ValidateToken, "token check"},
            {Operation::MasterList, "master list"},
        };
        for (const auto &[fault, faultName] : faults)
            for (const auto &[operation, operationName] : operations)
                QTest::addRow("%s / %s", operationName, faultName) << fault << operation;
    }
    void everyOperationSurvivesEveryFault() {
        QFETCH(Fault, fault);
        QFETCH(Operation, operation);

        // The master list lives in the main window, opened on a good list first.
        std::unique_ptr<MainWindowHarness> window;
        ServerListScreenState *screen = nullptr;
        if (operation == Operation::MasterList) {
            window = std::make_unique<MainWindowHarness>();
            MasterListService::settings().origin = m_good.origin();
            trustAll();
            screen = window->openSettled();
            QVERIFY(screen);
            QTRY_COMPARE(shownNames(screen), QStringList{QStringLiteral("Север")});
        }
        const QString target = m_dir->filePath(QStringLiteral("launcher-update.zip"));
        if (operation == Operation::Download) {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write(kOldArchive) == kOldArchive.size());
        }

        const auto limit = limitFor(fault);
        AuthService::settings().timeout = limit;
        UpdateService::settings().manifestTimeout = limit;
        UpdateService::settings().downloadHeadTimeout = limit;
        UpdateService::settings().downloadIdleTimeout = limit;

        const QUrl origin = faultyOrigin(fault, operation);
        const qsizetype requestsBefore = m_faulty.requests().size();
        QElapsedTimer clock;
        clock.start();
        Outcome outcome;
        switch (operation) {
        case Operation::Manifest:
        case Operation::Download:
            outcome = runUpdateStep(operation, origin, target);
            break;
        case Operation::MasterList: {
            // The good list came within the usual limit (a first exchange of a process may take longer
            // than the shortened one on a loaded machine); the faulty one gets the fault's limit.
            MasterListService::settings().timeout = limit;
            MasterListService::settings().origin = origin;
            screen->refresh();
            QVERIFY(screen->isFetching());
            QTRY_VERIFY_WITH_TIMEOUT(!screen->isFetching(), int((limit + 5s).count()));
            outcome.succeeded = screen->errorText().isEmpty();
            outcome.stages = {screen->errorText()};
            break;
        }
        default:
            outcome = runAccountCall(operation, origin);
            break;
        }
        const auto elapsed = std::chrono::milliseconds(clock.elapsed());

        // The operation failed, and it took the limit exactly when only the limit could end it.
        QVERIFY(!outcome.succeeded);
        if (endsAtTheLimit(fault)) {
            QVERIFY2(elapsed >= kLimit, qPrintable(QString::number(elapsed.count())));
            QVERIFY2(elapsed < kLimit + 3s, qPrintable(QString::number(elapsed.count())));
        } else {
            QVERIFY2(elapsed < kLongLimit, qPrintable(QString::number(elapsed.count())));
        }

        // Its own failure text.
        const QString joined = outcome.stages.join(u'|');
        // One text: exactly `timedOut` when the limit ended it, else `prefix` and a description.
        const auto oneText = [&](const QString &timedOut, const QString &prefix) {
            if (endsAtTheLimit(fault))
                return outcome.stages == QStringList{timedOut};
            return outcome.stages.size() == 1 && outcome.stages[0].startsWith(prefix) &&
                   outcome.stages[0].size() > prefix.size();
        };
        switch (operation) {
        case Operation::Manifest:
            QVERIFY2(oneText(kManifestTimedOut, kManifestFailed), qPrintable(joined));
            break;
        case Operation::Download:
            QVERIFY2(oneText(kDownloadStalled, kDownloadFailed), qPrintable(joined));
            break;
        case Operation::MasterList:
            QVERIFY2(outcome.stages[0].startsWith(kMasterListFailed) &&
                         outcome.stages[0].size() > kMasterListFailed.size(),
                     qPrintable(joined));
            QCOMPARE(outcome.stages[0], kMasterListFailed + masterListReason(fault));
            QVERIFY(window->shows(QStringLiteral("errorBanner")));
            QCOMPARE(window->text(QStringLiteral("errorText")), outcome.stages[0]);
            break;
        default:
            QVERIFY(outcome.stages.isEmpty());
            break;
        }

        // What reached the servers: nothing past a failed handshake, six requests for a redirect loop
        // (the first and five redirects), nothing at all over plain HTTP.
        const qsizetype requests = m_faulty.requests().size() - requestsBefore;
        if (fault == Fault::UntrustedCa)
            QVERIFY(m_untrusted.requests().isEmpty());
        if (fault == Fault::WrongName)
            QVERIFY(m_wrongName.requests().isEmpty());
        if (fault == Fault::RedirectLoop)
            QCOMPARE(requests, qsizetype(1 + https::kMaxRedirects));
        if (fault == Fault::ToHttp)
            QCOMPARE(requests, qsizetype(1));
        QCOMPARE(m_plainConnections, 0);

        // An answer that comes after the limit changes nothing.
        if (fault == Fault::HeadThenStall || fault == Fault::MidBodyStall)
            QTest::qWait(int((kResume - kLimit + 500ms).count()));
        if (operation == Operation::Download) {
            QCOMPARE(contents(target), kOldArchive);
            QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
        }
        if (operation == Operation::MasterList) {
            QCOMPARE(shownNames(screen), QStringList{QStringLiteral("Север")});
            QVERIFY(screen->errorText().startsWith(kMasterListFailed));
        }

        // And the operation works again against a good server.
        switch (operation) {
        case Operation::Manifest:
        case Operation::Download: {
            const Outcome again = runUpdateStep(operation, m_good.origin(), target);
            QVERIFY2(again.succeeded, qPrintable(again.stages.join(u'|')));
            if (operation == Operation::Download)
                QCOMPARE(contents(target), archiveBytes());
            break;
        }
        case Operation::MasterList:
            MasterListService::settings().origin = m_good.origin();
            screen->refresh();
            QTRY_VERIFY(!screen->isFetching());
            QVERIFY2(screen->errorText().isEmpty(), qPrintable(screen->errorText()));
            QVERIFY(!window->shows(QStringLiteral("errorBanner")));
            break;
        default:
            QVERIFY(runAccountCall(operation, m_good.origin()).succeeded);
            break;
        }
    }
};

QTEST_MAIN(TestNetworkFaults)
#include "tst_network_faults.moc"
