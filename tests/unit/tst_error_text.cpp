// What the user reads when an exchange with a server or the launcher's own storage fails: a short
// Russian phrase for every kind of failure, never the English description the failure carries for logs
// and tests.
#include "account/session_manager.h"
#include "app/veltrana_app.h"
#include "game/install_folder.h"
#include "net/failure_words.h"
#include "servers/master_list.h"
#include "test_support.h"
#include "utils/error_text.h"

#include <QCoroTask>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QtTest>

using veltrana::test::IsolatedPreferences;
using Reason = https::Failure::Reason;
using StoreKind = SessionManager::Failure::Kind;
using namespace std::chrono_literals;

// Pins the Russian phrases that errortext::network and errortext::storage give for failures, and
// the number strings of https::seconds and https::secondsRoundedUp. The tables feed hand-built
// failures through failureOf or a braced value and compare whole strings. A separate sweep over
// the network error codes only looks for empty texts and Latin letters, so it also catches codes
// that have no row of their own. The last test takes a real failure from InstallFolder::load and
// passes it on to errortext::storage.
Q_DECLARE_METATYPE(Reason)
Q_DECLARE_METATYPE(StoreKind)

namespace {

// One Latin letter is enough to count as English; digits and punctuation pass. The time-limit text
// "нет полного ответа за 12 с" goes through this check too, so its unit has to be the Cyrillic
// letter.
bool hasLatin(const QString &text) {
    // Static, so the pattern is compiled once and not again for each failure of the sweep.
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    return text.contains(latin);
}

// Builds a failure as the HTTPS client would report it: TimedOut goes with Kind::Timeout, the
// other reasons with Kind::Transport. The network code matters for Reason::Network; for the rest
// it stays at the unknown error.
https::Failure failureOf(Reason reason,
                         QNetworkReply::NetworkError network = QNetworkReply::UnknownNetworkError) {
    const auto kind =
        reason == Reason::TimedOut ? https::Failure::Kind::Timeout : https::Failure::Kind::Transport;
    // The description is English on purpose: if errortext::network let it through, hasLatin would
    // find it and the exact comparisons would fail.
    return {kind, QStringLiteral("Connection refused"), reason, network};
}

} // namespace

class TestErrorText : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { VeltranaApp::prepareApplication(); }

    void networkFailures_data() {
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<QNetworkReply::NetworkError>("network");
        QTest::addColumn<int>("limit"); // milliseconds
        QTest::addColumn<QString>("text");
        using E = QNetworkReply;
        // The limit defaults to 12000 ms because only the time-limit texts name it; the row with a
        // fraction passes 1500 and expects "1.5". The texts are Cyrillic, hence fromUtf8.
        const auto row = [](const char *name, Reason reason, E::NetworkError network, const char *text,
                            int limit = 12000) {
            QTest::newRow(name) << reason << network << limit << QString::fromUtf8(text);
        };
        row("refused", Reason::Network, E::ConnectionRefusedError, "сервер отклонил соединение");
        row("closed by the server", Reason::Network, E::RemoteHostClosedError, "сервер закрыл соединение");
        row("host not found", Reason::Network, E::HostNotFoundError, "сервер не найден");
        row("certificate or handshake", Reason::Network, E::SslHandshakeFailedError,
            "не удалось установить защищённое соединение");
        // A time-out reported by the network stack has no limit of ours to name, so its text
        // differs from the TimedOut rows below, which give the seconds.
        row("network's own time-out", Reason::Network, E::TimeoutError, "сервер не ответил вовремя");
        row("cancelled", Reason::Network, E::OperationCanceledError, "соединение прервано");
        row("no network", Reason::Network, E::TemporaryNetworkFailureError, "нет подключения к сети");
        row("proxy", Reason::Network, E::ProxyConnectionRefusedError, "ошибка прокси-сервера");
        row("protocol", Reason::Network, E::ProtocolFailure, "сервер нарушил протокол");
        row("content refused", Reason::Network, E::ContentAccessDenied, "сервер отказал в запросе");
        row("server side", Reason::Network, E::ServiceUnavailableError, "ошибка на стороне сервера");
        row("unknown", Reason::Network, E::UnknownNetworkError, "ошибка соединения");
        row("time limit, whole seconds", Reason::TimedOut, E::UnknownNetworkError,
            "нет полного ответа за 12 с");
        row("time limit, a fraction", Reason::TimedOut, E::UnknownNetworkError, "нет полного ответа за 1.5 с",
            1500);
        row("answer too large", Reason::TooLarge, E::UnknownNetworkError, "ответ сервера слишком большой");
        row("too many redirects", Reason::TooManyRedirects, E::UnknownNetworkError,
            "слишком много перенаправлений");
        // The same trouble can come as the client's own reason or as a code of the network stack.
        // The user must read one phrase for both, and the insecure redirect is paired in the same
        // way.
        row("network's too many redirects", Reason::Network, E::TooManyRedirectsError,
            "слишком много перенаправлений");
        row("redirect away from HTTPS", Reason::LeftHttps, E::UnknownNetworkError,
            "перенаправление на незащищённый адрес");
        row("network's insecure redirect", Reason::Network, E::InsecureRedirectError,
            "перенаправление на незащищённый адрес");
        row("body redirected elsewhere", Reason::BodyRedirected, E::UnknownNetworkError,
            "перенаправление на другой сервер отклонено");
    }
    void networkFailures() {
        QFETCH(Reason, reason);
        QFETCH(QNetworkReply::NetworkError, network);
        QFETCH(int, limit);
        QFETCH(QString, text);
        QCOMPARE(errortext::network(failureOf(reason, network), std::chrono::milliseconds(limit)), text);
    }

    // Whatever the network stack or the client reports, the user reads Russian, not the description.
    void everyNetworkFailureReadsRussian() {
        // The codes are read from Qt's meta-object and not listed here, so codes added by another
        // Qt version join the sweep by themselves.
        const QMetaEnum errors = QMetaEnum::fromType<QNetworkReply::NetworkError>();
        QList<https::Failure> failures;
        for (int i = 0; i < errors.keyCount(); ++i)
            failures.append(failureOf(Reason::Network, QNetworkReply::NetworkError(errors.value(i))));
        // This list is kept by hand: a new Reason has to be added here to be covered.
        // Reason::Network is left out because the loop above has already paired it with each code.
        for (const Reason reason : {Reason::TimedOut, Reason::TooLarge, Reason::TooManyRedirects,
                                    Reason::LeftHttps, Reason::BodyRedirected})
            failures.append(failureOf(reason));
        for (const https::Failure &failure : failures) {
            const QString text = errortext::network(failure, 12s);
            // The sweep is one test without data rows, so the message carries the reason, the
            // network code and the text; without them a failure would not tell which code caused
            // it.
            const QString row =
                QStringLiteral("%1/%2: %3").arg(int(failure.reason)).arg(failure.network).arg(text);
            QVERIFY2(!text.isEmpty() && !hasLatin(text), qPrintable(row));
        }
    }

    // A time limit in words: as it is, or in whole seconds rounded up, never less than one.
    void limitsInSeconds_data() {
        QTest::addColumn<int>("limit"); // milliseconds
        QTest::addColumn<QString>("asIs");
        QTest::addColumn<QString>("roundedUp");
        const auto row = [](const char *name, int limit, const char *asIs, const char *roundedUp) {
            QTest::newRow(name) << limit << QString::fromLatin1(asIs) << QString::fromLatin1(roundedUp);
        };
        row("whole", 12000, "12", "12");
        row("a fraction", 1500, "1.5", "2");
        // 300 ms is "0.3" as it is, while the rounded form goes up to "1".
        row("under a second", 300, "0.3", "1");
        row("a second", 1000, "1", "1");
        // Rounding goes up and not to the nearest: a single millisecond past a second already
        // gives "2".
        row("just past a second", 1001, "1.001", "2");
        // Zero is where the lower bound shows: rounding up alone would give "0", but the rounded
        // form starts at "1".
        row("none", 0, "0", "1");
    }
    void limitsInSeconds() {
        QFETCH(int, limit);
        QFETCH(QString, asIs);
        QFETCH(QString, roundedUp);
        QCOMPARE(https::seconds(std::chrono::milliseconds(limit)), asIs);
        QCOMPARE(https::secondsRoundedUp(std::chrono::milliseconds(limit)), roundedUp);
    }

    void storageFailures_data() {
        QTest::addColumn<StoreKind>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("no data folder") << StoreKind::NoAppDataFolder << "не найдена папка данных приложений";
        QTest::newRow("folder not made") << StoreKind::FolderNotMade << "не удалось создать папку лаунчера";
        QTest::newRow("store unusable") << StoreKind::StoreUnusable << "нет доступа к настройкам лаунчера";
        QTest::newRow("store damaged") << StoreKind::StoreDamaged << "файл настроек лаунчера повреждён";
        QTest::newRow("token not sealed") << StoreKind::TokenNotSealed << "не удалось защитить данные входа";
        QTest::newRow("session not written")
            << StoreKind::FileNotWritten << "не удалось сохранить данные входа";
        QTest::newRow("session not deleted")
            << StoreKind::FileNotDeleted << "не удалось удалить данные входа";
    }
    void storageFailures() {
        QFETCH(StoreKind, kind);
        QFETCH(QString, text);
        // The same English description goes with each kind, so the expected text can only come
        // from the kind. For most rows the description does not even fit the failure.
        QCOMPARE(errortext::storage({kind, QStringLiteral("the preference store cannot be accessed")}), text);
    }

    // A store that cannot be used: the failure says so in English, the user reads it in Russian.
    void unusableStoreReadsRussian() {
        IsolatedPreferences preferences;
        // The store has to be broken before the load below, which is expected to fail on it.
        QVERIFY(preferences.makeUnusable());
        const auto folder = InstallFolder::load();
        QVERIFY(!folder);
        // The description shows that the load failed for the intended cause; the same error is
        // then given to errortext::storage, joining the real failure to its Russian text.
        QCOMPARE(folder.error().description, QStringLiteral("the preference store cannot be accessed"));
        QCOMPARE(errortext::storage(folder.error()), QStringLiteral("нет доступа к настройкам лаунчера"));
    }
};

QTEST_MAIN(TestErrorText)
#include "tst_error_text.moc"
