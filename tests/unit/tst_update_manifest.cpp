// The update manifest as fetched from a real HTTPS server, and the comparison of version texts.
#include "tls_test_server.h"
#include "update_service_probe.h"

#include <QCoroTask>
#include <QTcpServer>
#include <QtTest>

using veltrana::test::TlsTestServer;
using Reply = TlsTestServer::Reply;
using namespace std::chrono_literals;

// Fetches update manifests from an HTTPS server inside the test process and feeds version texts
// straight to UpdateService's parsing and comparing functions. initTestCase() starts the server
// and points the process-wide settings at it; fetch() then installs a canned reply, waits for the
// coroutine and returns the manifest with the stage texts reported on the way. An accepted reply
// gives a manifest and no stage, a refused one gives no manifest and a single stage. Because the
// settings outlive a test, init() resets the time limit and transportFailuresAreReported() puts
// the address back itself.
Q_DECLARE_METATYPE(TlsTestServer::Reply)

namespace {
// Prefix of failures found in the transport or the body. A wrong HTTP status and a timeout have
// whole texts of their own without it, as the rows and tests below spell out.
const QString kFailed = QStringLiteral("Не удалось проверить обновления: ");
// One text covers a missing version and an unusable link alike, so the rows that expect it differ
// in input but not in result.
const QString kNoVersionOrHttps = QStringLiteral("В манифесте нет версии или HTTPS-ссылки");

// What one fetch left: no manifest when it was refused, and the stage texts in the order they were
// passed on.
struct Outcome {
    std::optional<UpdateServiceProbe::Manifest> manifest;
    QStringList stages;
};
} // namespace

class TestUpdateManifest : public QObject {
    Q_OBJECT

    TlsTestServer m_server;

    Outcome fetch(const Reply &reply) {
        // The reply is captured by value because the handler stays installed after fetch()
        // returns. It ignores the request, so whatever path is asked for gets this reply.
        m_server.setHandler([reply](const TlsTestServer::Request &) { return reply; });
        Outcome outcome;
        // waitFor() returns once the coroutine has ended, so the callback's reference to the local
        // outcome stays valid for as long as it can be called.
        outcome.manifest = QCoro::waitFor(UpdateServiceProbe::fetchManifest(
            [&](const UpdateStage &stage) { outcome.stages.append(stage.text); }));
        return outcome;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_server.listen());
        UpdateService::settings().manifestUrl = m_server.url(QStringLiteral("/launcher/version.json"));
        // This server's origin is the single one on the list; transportFailuresAreReported() uses
        // a second server that is not on it.
        TlsTestServer::trustOnly({m_server.origin()});
    }
    // Qt Test runs this before each data row too, so the 300 ms limit set by
    // silenceRunsOutTheLimit() does not reach the tests after it.
    void init() { UpdateService::settings().manifestTimeout = UpdateService::kManifestTimeout; }

    // The order column is the sign of a compared with b: 1 when a is higher, 0 when equal, -1 when
    // lower.
    void versionComparison_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("trailing zero part") << "1.2"
                                            << "1.2.0" << 0;
        QTest::newRow("numbers, not texts") << "1.10"
                                            << "1.9" << 1;
        // Letters and dots just end a run of digits: the first text gives 2 and 0, the second
        // gives 2, and the part it lacks counts as 0.
        QTest::newRow("letters only separate") << "ver2.0"
                                               << "2" << 0;
        // The digit behind "beta" is a fourth part: 1, 2, 3, 4 against 1, 2, 3, 0. A text with
        // such a suffix therefore ranks above the plain one.
        QTest::newRow("suffix digits count") << "1.2.3-beta4"
                                             << "1.2.3" << 1;
        QTest::newRow("empty text is all zeros") << ""
                                                 << "0.0" << 0;
        QTest::newRow("first part decides") << "2024.1"
                                            << "1.99" << 1;
        QTest::newRow("missing part is lower") << "1.2"
                                               << "1.2.1" << -1;
        QTest::newRow("leading zeros") << "007.01"
                                       << "7.1" << 0;
        // The two values differ by one at the top of the signed 64-bit range. Converted to double
        // they would be the same number, so this row holds the comparison to integers.
        QTest::newRow("largest 64-bit part") << "9223372036854775807"
                                             << "9223372036854775806" << 1;
        // QChar::isDigit() would accept this character. Here it only ends the run, leaving the
        // single part 1 on both sides.
        QTest::newRow("non-ASCII digits separate") << "1\u0663"
                                                   << "1" << 0; // ARABIC-INDIC DIGIT THREE
    }
    void versionComparison() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(UpdateService::compareVersions(a, b), order);
        // Swapping the sides has to flip the sign, so each row also tests the opposite order
        // without a row of its own.
        QCOMPARE(UpdateService::compareVersions(b, a), -order);
        QCOMPARE(UpdateService::isNewerVersion(a, b), order > 0);
    }

    void versionParts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<qint64>>("parts");
        QTest::newRow("dotted") << "1.4.2" << QList<qint64>{1, 4, 2};
        QTest::newRow("mixed") << "ver2.0-beta3" << QList<qint64>{2, 0, 3};
        QTest::newRow("no digits") << "beta" << QList<qint64>{};
        // Digits after the plus sign count as a part like the others, with their leading zeros
        // dropped: 007 becomes 7.
        QTest::newRow("build metadata") << "1.0.3+007" << QList<qint64>{1, 0, 3, 7};
    }
    void versionParts() {
        QFETCH(QString, text);
        QFETCH(QList<qint64>, parts);
        QCOMPARE(UpdateService::versionParts(text), parts);
    }

    void partAbove64BitsIsAFailure() {
        // The second part is 2 to the power of 63, one more than a signed 64-bit integer holds.
        const QString huge = QStringLiteral("1.9223372036854775808");
        const auto parts = UpdateService::versionParts(huge);
        QVERIFY(!parts);
        // The error quotes the digits that did not fit, so the text shown to the user points at
        // the part concerned.
        QVERIFY2(parts.error().contains(QLatin1String("9223372036854775808")), qPrintable(parts.error()));
        QVERIFY(!UpdateService::compareVersions(QStringLiteral("1.0"), huge));
        // isNewerVersion() returns a plain bool and cannot pass the error on, so a text that
        // cannot be read counts as not newer, although 1.9223372036854775808 would rank above 1.0.
        QVERIFY(!UpdateService::isNewerVersion(huge, QStringLiteral("1.0")));
        QVERIFY(
            !UpdateService::isNewerVersion(QStringLiteral("99999999999999999999999"), QStringLiteral("1")));
    }

    // The manifest's texts lose what editors and hosts add around them, and nothing inside.
    void trimmedText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");
        // Marks and white space alternate at both ends. QString::trimmed() does not count U+FEFF
        // as a space and would stop at the first one, so both kinds have to be removed together.
        QTest::newRow("white space and byte-order marks") << u"\uFEFF \t1.2\r\n\uFEFF"_qs << "1.2";
        QTest::newRow("Unicode spaces") << u"\u00A0\u30001.2\u2003"_qs << "1.2";
        QTest::newRow("inside kept") << u" 1 .\uFEFF2 "_qs << u"1 .\uFEFF2"_qs;
        QTest::newRow("nothing else") << u"\uFEFF \uFEFF"_qs << "";
    }
    void trimmedText() {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        QCOMPARE(UpdateService::trimmedText(text), trimmed);
    }

    // "release_signature" signs the version, the digest in lower-case hex and the size, one a line,
    // without a final line feed: what the release tool signs.
    void releaseSignedText() {
        // Sixty-four letters A decode to 32 bytes of 0xAA. The expected text has them as
        // lower-case letters, so the case comes from encoding the bytes and not from the input.
        const QByteArray digest = QByteArray::fromHex(QByteArray(64, 'A'));
        QCOMPARE(UpdateService::releaseSignedText(QStringLiteral("1.2.3"), digest, 4096),
                 "1.2.3\n" + QByteArray(64, 'a') + "\n4096");
    }

    void requestIsWhatTheHostExpects() {
        fetch(TlsTestServer::json(200, "{\"version\":\"1.0\",\"url\":\"https://h/a.zip\"}"));
        // The server keeps the requests of earlier tests as well, hence the last one.
        const auto &request = m_server.requests().last();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/launcher/version.json"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("User-Agent"), QByteArray("VeltranaLauncher/1.0"));
        QVERIFY(request.body.isEmpty());
    }

    void manifests_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("version"); // null: refused
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("stage"); // the one text passed on when refused
        const auto ok = [](const QByteArray &body) { return TlsTestServer::json(200, body); };
        // The expected stage of the rows that parse as a JSON object but lack a usable version or
        // link.
        const QString refused = kFailed + kNoVersionOrHttps;
        QTest::newRow("plain") << ok("{\"version\":\"1.2.3\",\"url\":\"https://u.example/l.zip\",\"x\":1}")
                               << "1.2.3"
                               << "https://u.example/l.zip" << QString();
        QTest::newRow("number version") << ok("{\"version\":1.5,\"url\":\"https://u/a.zip\"}") << "1.5"
                                        << "https://u/a.zip" << QString();
        QTest::newRow("spaces around")
            << ok("{\"version\":\"  2.0\\t\\n\",\"url\":\"https://u/a.zip\"}") << "2.0"
            << "https://u/a.zip" << QString();
        // The doubled backslashes leave JSON escapes in the body, so the mark and the no-break
        // space appear only after parsing, inside the version's text.
        QTest::newRow("BOM and no-break space")
            << ok("{\"version\":\"\\ufeff2.1\\u00a0\",\"url\":\"https://u/a\"}") << "2.1"
            << "https://u/a" << QString();
        // QUrl lower-cases scheme and host when it parses. The test compares QUrl values, so the
        // link in capitals equals the expected one.
        QTest::newRow("scheme in capitals")
            << ok("{\"version\":\"3\",\"url\":\"HTTPS://U.example/a.zip\"}") << "3"
            << "https://u.example/a.zip" << QString();
        // Byte E9 is é in ISO-8859-1 and is not valid UTF-8 in this place, so the version comes
        // out right only when the declared charset is used.
        QTest::newRow("charset declared")
            << TlsTestServer::json(200, "{\"version\":\"1.0\xe9\",\"url\":\"https://u/a\"}",
                                   "application/json; charset=iso-8859-1")
            << "1.0é"
            << "https://u/a" << QString();
        QTest::newRow("version absent")
            << ok("{\"url\":\"https://u/a.zip\"}") << QString() << QString() << refused;
        QTest::newRow("version empty")
            << ok("{\"version\":\"\",\"url\":\"https://u/a.zip\"}") << QString() << QString() << refused;
        // Made up of characters that trimming removes, so it ends like the empty version above.
        QTest::newRow("version blank") << ok("{\"version\":\" \\ufeff\\t\",\"url\":\"https://u/a.zip\"}")
                                       << QString() << QString() << refused;
        QTest::newRow("version null")
            << ok("{\"version\":null,\"url\":\"https://u/a.zip\"}") << QString() << QString() << refused;
        QTest::newRow("http url") << ok("{\"version\":\"2\",\"url\":\"http://u/a.zip\"}") << QString()
                                  << QString() << refused;
        // The bracket of the IPv6 host is not closed, which leaves QUrl with an invalid address
        // although the text begins with https.
        QTest::newRow("url not a URI")
            << ok("{\"version\":\"2\",\"url\":\"https://[::1/a.zip\"}") << QString() << QString() << refused;
        QTest::newRow("url relative")
            << ok("{\"version\":\"2\",\"url\":\"a.zip\"}") << QString() << QString() << refused;
        QTest::newRow("url absent") << ok("{\"version\":\"2\"}") << QString() << QString() << refused;
        QTest::newRow("array") << ok("[{\"version\":\"2\",\"url\":\"https://u/a.zip\"}]") << QString()
                               << QString() << kFailed + QStringLiteral("Некорректный манифест");
        // The body would be a good manifest, so the status by itself decides.
        QTest::newRow("status 404") << TlsTestServer::json(404, "{\"version\":\"2\",\"url\":\"https://u/a\"}")
                                    << QString() << QString()
                                    << QStringLiteral("Манифест обновления вернул HTTP 404");
        // 204 lies in the success range and is refused all the same, by its status and not for its
        // empty body.
        QTest::newRow("status 204") << TlsTestServer::json(204, "") << QString() << QString()
                                    << QStringLiteral("Манифест обновления вернул HTTP 204");
    }
    void manifests() {
        QFETCH(Reply, reply);
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(QString, stage);
        const Outcome outcome = fetch(reply);
        // Null, not empty, marks a row that expects a refusal; in those rows the url column is
        // unused.
        if (version.isNull()) {
            QVERIFY(!outcome.manifest);
            QCOMPARE(outcome.stages, QStringList{stage});
            return;
        }
        QVERIFY(outcome.manifest);
        QCOMPARE(outcome.manifest->version, version);
        QCOMPARE(outcome.manifest->url, QUrl(url));
        QVERIFY(outcome.stages.isEmpty());
    }

    void bodiesThatAreNoJson_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("empty") << QByteArray() << QByteArray("application/json");
        QTest::newRow("truncated") << QByteArray("{\"version\":\"2\"") << QByteArray("application/json");
        // Byte FF does not occur in UTF-8 text. With no other charset declared, the body cannot be
        // decoded.
        QTest::newRow("invalid UTF-8")
            << QByteArray("{\"version\":\"\xff\"}") << QByteArray("application/json");
    }
    void bodiesThatAreNoJson() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        const Outcome outcome = fetch(TlsTestServer::json(200, body, contentType));
        QVERIFY(!outcome.manifest);
        QCOMPARE(outcome.stages.size(), 1);
        // What follows the prefix is not pinned down here; the test asks only that some reason is
        // given after it.
        QVERIFY2(outcome.stages[0].startsWith(kFailed) && outcome.stages[0].size() > kFailed.size(),
                 qPrintable(outcome.stages[0]));
    }

    void silenceRunsOutTheLimit() {
        // The stage text is made from this setting: 300 ms is written as 0.3 seconds.
        UpdateService::settings().manifestTimeout = 300ms;
        Reply silent;
        silent.silent = true;
        QCOMPARE(fetch(silent).stages,
                 QStringList{QStringLiteral("Сервер обновлений не ответил за 0.3 секунды")});

        Reply late = TlsTestServer::json(200, "{\"version\":\"2\",\"url\":\"https://u/a.zip\"}");
        // Twice the limit. The reply is a good manifest, which shows that one arriving late is not
        // accepted.
        late.delay = 600ms;
        const Outcome outcome = fetch(late);
        QVERIFY(!outcome.manifest);
        QCOMPARE(outcome.stages, QStringList{QStringLiteral("Сервер обновлений не ответил за 0.3 секунды")});
    }

    void transportFailuresAreReported() {
        QTcpServer vacated; // a port that had a listener a moment ago and has none now
        // Port 0 lets the system pick a free one. The number has to be read before close(), after
        // which connecting there is refused.
        QVERIFY(vacated.listen(QHostAddress::LocalHost, 0));
        const QUrl refused(
            QStringLiteral("https://127.0.0.1:%1/launcher/version.json").arg(vacated.serverPort()));
        vacated.close();
        TlsTestServer untrusted(TlsTestServer::tlsDataDir(QStringLiteral("tls-untrusted")));
        QVERIFY(untrusted.listen());
        untrusted.setHandler([](const TlsTestServer::Request &) {
            return TlsTestServer::json(200, "{\"version\":\"9\",\"url\":\"https://u/a.zip\"}");
        });

        for (const QUrl &url : {refused, untrusted.url(QStringLiteral("/launcher/version.json"))}) {
            UpdateService::settings().manifestUrl = url;
            QStringList stages;
            const auto manifest = QCoro::waitFor(UpdateServiceProbe::fetchManifest(
                [&](const UpdateStage &stage) { stages.append(stage.text); }));
            QVERIFY(!manifest);
            QCOMPARE(stages.size(), 1);
            QVERIFY2(stages[0].startsWith(kFailed) && stages[0].size() > kFailed.size(),
                     qPrintable(stages[0]));
        }
        // The connection ended during the TLS handshake: the second server saw no HTTP request at
        // all.
        QVERIFY(untrusted.requests().isEmpty());
        // init() does not reset the address, so the tests that follow depend on this line.
        UpdateService::settings().manifestUrl = m_server.url(QStringLiteral("/launcher/version.json"));
    }
};

QTEST_GUILESS_MAIN(TestUpdateManifest)
#include "tst_update_manifest.moc"
