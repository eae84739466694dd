// The whole update run against a real HTTPS update host in the test process, with an installation in
// a temporary folder and a stand-in "powershell.exe" that records how it was started.
#include "release_fixture.h"
#include "settings_guard.h"
#include "test_files.h"
#include "test_support.h"
#include "tls_test_server.h"
#include "update/update_service.h"
#include "update_service_probe.h"
#include "zip_fixture.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <sodium.h>

#include <utility>

using veltrana::test::SettingsGuard;
using veltrana::test::TlsTestServer;
using veltrana::test::writeZip;
using veltrana::test::ZipEntry;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(QList<veltrana::test::ZipEntry>)

namespace {

// The tests rely on where this version lies: they offer 1.2 as newer and 0.9.99 as not newer.
// Raising the build's version to 1.2 or beyond would turn the update tests into tests of no
// update.
const QString kInstalled = QStringLiteral(VELTRANA_VERSION); // this build has no "+" suffix of its own
const QString kFailed = QStringLiteral("Не удалось обновить лаунчер: ");
const QString kDownloading = QStringLiteral("Скачиваем обновление…");
const QString kUnpacking = QStringLiteral("Распаковываем обновление…");
const QString kInstalling = QStringLiteral("Устанавливаем обновление…");
// The whole stage text, as compared when an installation cannot be written and no way to get
// administrator rights is set.
const QString kProtected =
    kFailed + QStringLiteral("нет права записи в папку установки; продолжаем с установленной версией");

// The first stage of a run whose manifest was accepted. The offered version appears as the
// manifest wrote it, not reduced to its numbers, so a row offering trailing zeros expects to see
// them.
QString versions(const QString &available) {
    return QStringLiteral("Версия лаунчера: ") + kInstalled + QStringLiteral("; доступна: ") + available;
}

// Everything in `folder`, hidden names included; nothing when it is missing.
QStringList entries(const QString &folder) {
    // QDir sorts by name unless told otherwise, so the expected lists in the tests are written in
    // that order, with the Cyrillic name last.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Mode 0555: the folder can be entered and listed, but no entry can be created, renamed or removed
// in it.
constexpr QFileDevice::Permissions kReadOnlyFolder = QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                     QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                     QFileDevice::ReadOther | QFileDevice::ExeOther;
// Adds the owner's write bit, giving 0755, which is enough to change the folder and to delete it
// with its contents.
constexpr QFileDevice::Permissions kWritableFolder =
    kReadOnlyFolder | QFileDevice::WriteOwner | QFileDevice::WriteUser;

// How the launcher has PowerShell run the script at `path`.
QStringList scriptArguments(const QString &path) {
    // The order counts: PowerShell takes what follows -File as the script and its own arguments,
    // so the options have to stand before it.
    return {
        QStringLiteral("-NoLogo"),          QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
        QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),     QStringLiteral("-WindowStyle"),
        QStringLiteral("Hidden"),           QStringLiteral("-File"),      path};
}

QByteArray readAll(const QString &path) {
    // A missing file reads as empty bytes, so a comparison with expected content fails on it
    // without a separate check that the file exists.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What one call of checkAndUpdate() gave back and passed to its two callbacks. The flag is true
// once the install has been handed over.
struct Outcome {
    bool started = false;
    QStringList stages;
    QList<UpdateStage::Kind> kinds; // of the stages, in the same order
    QList<UpdateProgress> progress;
};

// An Ed25519 key pair as the release tool and the build hold them.
struct KeyPair {
    // Both arrays get their full length before the constructor body runs, because libsodium writes
    // straight into their memory and does not resize them.
    QByteArray publicKey = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secretKey = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');
    // Each object makes a new random pair, so two of them stand for two different signers.
    // sodium_init() has to have run first, which initTestCase() sees to.
    KeyPair() {
        crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                            reinterpret_cast<unsigned char *>(secretKey.data()));
    }
    // The manifest's "signature" for `text`.
    QString sign(const QByteArray &text) const {
        // A detached signature has a fixed length, so the length output is passed as null. Base64
        // is the form in which the manifest carries it.
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(text.constData()), quint64(text.size()),
                             reinterpret_cast<const unsigned char *>(secretKey.constData()));
        return QString::fromLatin1(signature.toBase64());
    }
    // The manifest's "release" for the launcher `version` with the archive's hex `digest` and `size`.
    QJsonObject statement(const QString &version, const QString &digest, qint64 size,
                          qint64 serial = veltrana::test::nextSerial(), qint64 validSeconds = 3600) const {
        // The digest arrives as hex text and is turned back into bytes here. The default serial is
        // drawn anew at each call, and a negative number of seconds gives a statement that has
        // already expired when it is signed.
        return veltrana::test::signedStatement(release::Kind::Launcher, version,
                                               QByteArray::fromHex(digest.toLatin1()), size, serial,
                                               QDateTime::currentDateTimeUtc().addSecs(validSeconds),
                                               publicKey, secretKey);
    }
};

// toHex() writes lower-case letters, the same form as in the signed text.
QString sha256Hex(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// The members from the manifest version to the chunked flag describe what the server offers.
// Assigning them before run() is enough to change the next reply.
class TestUpdateRun : public QObject {
    Q_OBJECT

    TlsTestServer m_server;
    veltrana::test::IsolatedPreferences m_preferences; // where the serials taken are kept
    // Optional so that the guard can be created and released at chosen moments, in initTestCase()
    // and cleanupTestCase(), rather than with the test object.
    std::optional<SettingsGuard> m_seams; // every seam as before these tests, back after them
    QByteArray m_path;                    // the PATH this test found
    // Replaced for every test; dropping the old object deletes the old folder with all the test
    // left in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_install;      // the installation folder
    QString m_lockedFolder; // made read-only by a test; writable again after it
    QString m_shimFolder;   // holds the stand-in powershell.exe
    QString m_manifestVersion;
    QString m_manifestSha256;    // left out when empty
    QString m_manifestSignature; // "release_signature", left out when empty
    qint64 m_manifestSize = -1;  // "size", left out when negative
    QJsonObject m_release;       // "release", left out when empty
    QByteArray m_archive;
    int m_archiveStatus = 200;
    bool m_archiveChunked = false;

    // Worked out from m_install at each call, so the path follows when protect() moves the
    // installation elsewhere.
    QString updateFolder() const { return m_install + QStringLiteral("/update"); }
    QString workFolder() const { return updateFolder() + QStringLiteral("/launcher_update_work"); }

    Outcome run() {
        Outcome outcome;
        // Text and kind are appended in the same callback, which keeps the two lists equally long
        // and in step.
        outcome.started = QCoro::waitFor(UpdateService::checkAndUpdate(
            [&](const UpdateStage &stage) {
                outcome.stages.append(stage.text);
                outcome.kinds.append(stage.kind);
            },
            [&](const UpdateProgress &progress) { outcome.progress.append(progress); }));
        return outcome;
    }
    qsizetype archiveRequests() const {
        // Counts over the server's whole life, earlier tests included. Tests therefore note the
        // count before a run and compare the difference.
        return std::count_if(
            m_server.requests().cbegin(), m_server.requests().cend(),
            [](const TlsTestServer::Request &request) { return request.target == "/files/update.zip"; });
    }
    // Makes `folder` a place this user may not change: read-only (which root ignores; then false), or,
    // for everyone, a path below a regular file.
    bool protect(const QString &how, QString &folder) {
        // Nothing can be created below a regular file, whoever asks, so this way works for root as
        // well. The caller's path is changed to the new place, and the executable path in the
        // settings has to be set again where it matters.
        if (how == QLatin1String("under a file")) {
            const QString occupied = m_dir->filePath(QStringLiteral("occupied"));
            QFile file(occupied);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            folder = occupied + QStringLiteral("/Launcher");
            return true;
        }
        if (!QFile::setPermissions(folder, kReadOnlyFolder))
            return false;
        // Noted before the trial write, so that cleanup() restores the folder even when this
        // function then returns false.
        m_lockedFolder = folder;
        // Permission bits do not stop root. The trial file shows whether they stop this user; when
        // it can be created it is removed again, and the caller skips its test.
        QFile canary(folder + QStringLiteral("/canary"));
        if (!canary.open(QIODevice::WriteOnly))
            return true;
        canary.remove();
        return false;
    }
    // Undoes protect(): the folder may be changed again.
    bool unprotect(const QString &how, const QString &folder) {
        // The regular file has to go first: only then can folders be made under the name it
        // occupied.
        if (how == QLatin1String("under a file"))
            return QFile::remove(m_dir->filePath(QStringLiteral("occupied"))) && QDir().mkpath(folder);
        // Cleared here because cleanup() has nothing left to undo once the permissions are back.
        m_lockedFolder.clear();
        return QFile::setPermissions(folder, kWritableFolder);
    }

    // Signs the served archive as the release `version`, as the release tool does.
    void signServed(const KeyPair &signer, const QString &version, qint64 validSeconds = 3600) {
        // Fills in the digest, the size and both signatures from the archive as it is now. An
        // archive changed after this call no longer matches them, so serveArchive() has to come
        // first.
        m_manifestVersion = version;
        m_manifestSha256 = sha256Hex(m_archive);
        m_manifestSize = m_archive.size();
        // releaseSignedText() takes the digest as bytes and writes the hex itself, so the
        // manifest's hex text is decoded for it.
        m_manifestSignature = signer.sign(UpdateService::releaseSignedText(
            version, QByteArray::fromHex(m_manifestSha256.toLatin1()), m_manifestSize));
        m_release = signer.statement(version, m_manifestSha256, m_manifestSize, veltrana::test::nextSerial(),
                                     validSeconds);
    }
    // The manifest as the host serves it now.
    QJsonObject servedManifest() const {
        // Holds all six fields whether set or not, unlike the server's handler, which leaves out
        // unset ones. The two agree only after signServed() has filled them in.
        QJsonObject manifest{
            {QStringLiteral("version"), m_manifestVersion},
            {QStringLiteral("url"), m_server.url(QStringLiteral("/files/update.zip")).toString()},
            {QStringLiteral("sha256"), m_manifestSha256},
            {QStringLiteral("release_signature"), m_manifestSignature},
            {QStringLiteral("size"), m_manifestSize},
            {QStringLiteral("release"), m_release}};
        return manifest;
    }
    // The scripts the stand-in PowerShell was given, in order.
    QStringList startedScripts() const {
        return QString::fromUtf8(readAll(m_shimFolder + QStringLiteral("/scripts.txt")))
            .split(u'\n', Qt::SkipEmptyParts);
    }

    bool serveArchive(const QList<ZipEntry> &entries) {
        // The ZIP is built on disk and then served from memory, which is why served.zip turns up
        // among the entries of the temporary folder.
        const QString path = m_dir->filePath(QStringLiteral("served.zip"));
        if (!writeZip(path, entries))
            return false;
        m_archive = readAll(path);
        return true;
    }

private slots:
    void initTestCase() {
        QCoreApplication::setOrganizationName(QStringLiteral("Veltrana"));
        QCoreApplication::setApplicationName(QStringLiteral("VeltranaLauncher"));
        // Taken before the first setting below is changed, so that what it puts back is the state
        // before these tests.
        m_seams.emplace();
        // sodium_init() gives 0 the first time, 1 when the library was already set up and a
        // negative value on failure, so 1 is accepted too.
        QVERIFY(sodium_init() >= 0);
        QVERIFY(m_server.listen());
        TlsTestServer::trustOnly({m_server.origin()});
        UpdateService::settings().manifestUrl = m_server.url(QStringLiteral("/launcher/version.json"));
        // Reads the members at the moment of a request and not when it is installed, so a test can
        // change the offer between two runs without touching the handler.
        m_server.setHandler([this](const TlsTestServer::Request &request) {
            if (request.target == "/launcher/version.json") {
                QJsonObject manifest{
                    {QStringLiteral("version"), m_manifestVersion},
                    {QStringLiteral("url"), m_server.url(QStringLiteral("/files/update.zip")).toString()}};
                // Unset fields are left out of the JSON instead of being sent empty, so the tests
                // for a missing digest, size or signature meet a manifest that does not have the
                // field.
                if (!m_manifestSha256.isEmpty())
                    manifest.insert(QStringLiteral("sha256"), m_manifestSha256);
                if (!m_manifestSignature.isEmpty())
                    manifest.insert(QStringLiteral("release_signature"), m_manifestSignature);
                if (m_manifestSize >= 0)
                    manifest.insert(QStringLiteral("size"), m_manifestSize);
                if (!m_release.isEmpty())
                    manifest.insert(QStringLiteral("release"), m_release);
                return TlsTestServer::json(200, QJsonDocument(manifest).toJson());
            }
            // Every path other than the manifest's gets the archive and its status, a mistyped one
            // included. manifestAndDownloadFailuresEndTheRun() uses this for its missing manifest.
            TlsTestServer::Reply reply = TlsTestServer::json(m_archiveStatus, m_archive, "application/zip");
            reply.pieceSize = 32 * 1024;
            // A chunked reply announces no total length, so the client learns the size only as the
            // bytes arrive.
            reply.chunked = m_archiveChunked;
            return reply;
        });
        m_path = qgetenv("PATH");
    }
    void init() {
        // A run that was handed over leaves isUpdating() true for good, and later runs are
        // refused. This call is the restart of the launcher that lets the next test begin.
        QCoro::waitFor(UpdateService::initialize());
        UpdateService::settings().unpackTimeout = UpdateService::kUnpackTimeout;
        UpdateService::settings().scriptStartTimeout = UpdateService::kScriptStartTimeout;
        UpdateService::settings().freeSpaceMargin = UpdateService::kFreeSpaceMargin;
        UpdateService::settings().userUpdateFolder.clear();
        UpdateService::settings().startElevated = {}; // this system starts nothing elevated
        m_manifestSize = -1;
        m_archiveChunked = false;
        // Serials remembered from an earlier test could otherwise make this test's release count
        // as an old one.
        m_preferences.clear(); // no release taken yet
        // Unsigned manifests unless a test gives the build a key; no root unless a test gives one.
        UpdateService::settings().updatePublicKey.clear();
        UpdateService::settings().rootPublicKey.clear();
        m_manifestSha256.clear();
        m_manifestSignature.clear();
        m_release = {};
        // The assignment deletes the previous test's folder, by now writable again thanks to
        // cleanup().
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // An installation folder whose name needs care in the script.
        m_install = m_dir->filePath(QStringLiteral("Игры/Player's Launcher"));
        QVERIFY(QDir().mkpath(m_install));
        // No file is created there. A run uses the path for two things: its folder is the
        // installation, and its file name is what the archive has to contain.
        UpdateService::settings().executablePath = m_install + QStringLiteral("/veltrana_launcher.exe");
        m_manifestVersion = QStringLiteral("1.2");
        m_archiveStatus = 200;
        // The version file carries a byte-order mark, a line end and a third part of zero, and
        // still has to match 1.2. Its literal is split because the digit 1 would otherwise be read
        // as part of the hex escape. The DLL's name uses a backslash, which has to unpack into a
        // folder.
        QVERIFY(serveArchive({{"veltrana_launcher.exe", "MZ new launcher", false, 0755},
                              {"version.txt", "\xef\xbb\xbf"
                                              "1.2.0\r\n"},
                              {"platforms\\qwindows.dll", "dll"}}));

        m_shimFolder = m_dir->filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(m_shimFolder));
        QFile shim(m_shimFolder + QStringLiteral("/powershell.exe"));
        QVERIFY(shim.open(QIODevice::WriteOnly));
        // Like the install script, it takes the launcher's note at once, unless told to stay silent.
        shim.write(
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.part\"\n"
            "mv \"$(dirname \"$0\")/args.part\" \"$(dirname \"$0\")/args.txt\"\n"
            "for last; do :; done\n"
            "printf '%s\\n' \"$last\" >> \"$(dirname \"$0\")/scripts.txt\"\n"
            "case \"$last\" in */restart_launcher.ps1) exit 0;; esac\n"
            "[ -e \"$(dirname \"$0\")/silent\" ] || "
            "mv \"$(dirname \"$last\")/install.pending\" \"$(dirname \"$last\")/install.started\"\n");
        // The text has to be written out before the script is run, and Linux refuses to execute a
        // file that is still open for writing.
        shim.close();
        QVERIFY(shim.setPermissions(shim.permissions() | QFileDevice::ExeOwner));
        qputenv("PATH", QFile::encodeName(m_shimFolder) + ":/usr/bin:/bin");
    }
    void cleanup() {
        // Runs after a failed or skipped test as well, so the changed PATH does not outlast the
        // test that needed it.
        qputenv("PATH", m_path);
        // Without the write permission QTemporaryDir could not delete what the folder holds. The
        // exchange empties the member at the same time, so the next test starts with nothing to
        // restore.
        if (!m_lockedFolder.isEmpty())
            QFile::setPermissions(std::exchange(m_lockedFolder, QString()), kWritableFolder);
    }
    void cleanupTestCase() { m_seams.reset(); }

    void anUpdateIsUnpackedCheckedAndHandedToTheScript() {
        // A file from an earlier run lies in the work folder. The list of unpacked entries further
        // down does not contain it, so the folder has to be emptied before unpacking.
        QVERIFY(QDir().mkpath(workFolder()));
        QVERIFY(
            QFile(workFolder() + QStringLiteral("/left-by-an-earlier-run.dll")).open(QIODevice::WriteOnly));
        const Outcome outcome = run();

        QVERIFY(outcome.started);
        QCOMPARE(outcome.stages,
                 (QStringList{versions(QStringLiteral("1.2")), kDownloading, kUnpacking, kInstalling}));
        // Success does not clear the flag: the launcher is about to exit, and until then no second
        // run may touch the files handed over.
        QVERIFY(UpdateService::isUpdating());
        QVERIFY(!outcome.progress.isEmpty());
        // The last report has to reach the end, with received and total both equal to the
        // archive's length.
        QCOMPARE(outcome.progress.last().received, m_archive.size());
        QCOMPARE(outcome.progress.last().total, m_archive.size());

        // The archive stays under its final name while the .part name is gone, so the download is
        // written beside and renamed when complete.
        QCOMPARE(readAll(updateFolder() + QStringLiteral("/launcher-update.zip")), m_archive);
        QVERIFY(!QFileInfo::exists(updateFolder() + QStringLiteral("/launcher-update.zip.part")));
        // Three entries from three archive members: the DLL went into the folder platforms,
        // although its name in the ZIP is written with a backslash.
        QCOMPARE(QDir(workFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("platforms"), QStringLiteral("veltrana_launcher.exe"),
                              QStringLiteral("version.txt")}));

        const QString scriptPath = updateFolder() + QStringLiteral("/install_update.ps1");
        // The byte-order mark in front matters: Windows PowerShell reads a script without one in
        // the system's code page, which would spoil the Cyrillic letters of the installation path.
        const QByteArray expectedScript =
            "\xef\xbb\xbf" + UpdateService::makeInstallScript(QStringLiteral("veltrana_launcher.exe"),
                                                              QStringLiteral("1.2"),
                                                              QCoreApplication::applicationPid(),
                                                              workFolder(), m_install, QDir::separator())
                                 .toUtf8();
        QCOMPARE(readAll(scriptPath), expectedScript);

        // The script took the launcher's note before the run gave true.
        QVERIFY(QFileInfo::exists(updateFolder() + QStringLiteral("/install.started")));
        QVERIFY(!QFileInfo::exists(updateFolder() + QStringLiteral("/install.pending")));
        const QString args = m_shimFolder + QStringLiteral("/args.txt");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(args), 10000);
        QCOMPARE(QString::fromUtf8(readAll(args)).split(u'\n', Qt::SkipEmptyParts),
                 scriptArguments(scriptPath));

        // Until the process ends, every further run is refused at once.
        const Outcome again = run();
        QVERIFY(!again.started);
        QCOMPARE(again.stages, QStringList{QStringLiteral("Обновление уже выполняется…")});
        QVERIFY(UpdateService::isUpdating());
    }

    // Equal is decided by the numbers in the text, so added zeros or letters around the installed
    // version do not make it newer.
    void noUpdateWritesNothing_data() {
        QTest::addColumn<QString>("available");
        QTest::newRow("the same") << kInstalled;
        QTest::newRow("the same up to trailing zeros") << kInstalled + QStringLiteral(".0.0");
        QTest::newRow("the same but for letters")
            << QStringLiteral("v") + kInstalled + QStringLiteral("-release");
        QTest::newRow("lower") << QStringLiteral("0.9.99");
    }
    void noUpdateWritesNothing() {
        QFETCH(QString, available);
        m_manifestVersion = available;
        const Outcome outcome = run();
        QVERIFY(!outcome.started);
        QCOMPARE(outcome.stages, QStringList{versions(available)});
        QVERIFY(!UpdateService::isUpdating());
        // Not even the update folder is made, so a start without a newer release leaves the
        // installation as it was.
        QCOMPARE(QDir(m_install).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // The check the run makes before it downloads: a file made, written, renamed and removed, with
    // nothing of it left in the folder either way.
    void theWriteCheckLeavesNothingBehind_data() {
        QTest::addColumn<QString>("folder"); // writable, read-only, under a file or missing
        QTest::addColumn<bool>("replaceable");
        QTest::newRow("writable") << QStringLiteral("writable") << true;
        QTest::newRow("read-only") << QStringLiteral("read-only") << false;
        QTest::newRow("under a file") << QStringLiteral("under a file") << false;
        QTest::newRow("missing") << QStringLiteral("missing") << false;
    }
    void theWriteCheckLeavesNothingBehind() {
        QFETCH(QString, folder);
        QFETCH(bool, replaceable);
        // Gives the installation a file the check could disturb; the list of entries afterwards
        // has to name it and nothing else.
        QVERIFY(QFile(m_install + QStringLiteral("/veltrana_launcher.exe")).open(QIODevice::WriteOnly));
        QString checked = m_install;
        if (folder == QLatin1String("missing"))
            checked = m_install + QStringLiteral("/missing");
        else if (folder != QLatin1String("writable") && !protect(folder, checked))
            QSKIP("this user may change a read-only folder");

        // The result has to agree with what the folder allows. A missing folder counts as not
        // replaceable, and the entries compared next show that it is not created for the check.
        QCOMPARE(UpdateServiceProbe::canReplaceFilesIn(checked), replaceable);
        QCOMPARE(entries(m_install), QStringList{QStringLiteral("veltrana_launcher.exe")});
        QCOMPARE(
            entries(m_dir->path()),
            folder == QLatin1String("under a file")
                ? (QStringList{QStringLiteral("bin"), QStringLiteral("occupied"),
                               QStringLiteral("served.zip"), QStringLiteral("Игры")})
                : (QStringList{QStringLiteral("bin"), QStringLiteral("served.zip"), QStringLiteral("Игры")}));
        // The check must not write into the file that stands in the folder's way. In the rows
        // without that file size() gives 0 too, so the line says nothing there.
        QCOMPARE(QFileInfo(m_dir->filePath(QStringLiteral("occupied"))).size(), 0);
    }

    // An installation this user may not change (one under Program Files) could not be replaced by the
    // install script: no start downloads anything for it, whatever the release, until it may be changed.
    // A release that is not newer never gets as far as the check.
    void aProtectedInstallationDownloadsNothing_data() {
        QTest::addColumn<QString>("protection");   // read-only (not for root) or under a file
        QTest::addColumn<QStringList>("releases"); // the one available at each start
        QTest::addColumn<bool>("newer");
        // Two starts per row, so that a second one is seen to behave like the first and a refusal
        // does not depend on the release being new to the launcher.
        const QStringList newer{QStringLiteral("1.2"), QStringLiteral("1.3")};
        const QStringList notNewer{kInstalled, QStringLiteral("0.9")};
        QTest::newRow("read-only, newer releases") << QStringLiteral("read-only") << newer << true;
        QTest::newRow("read-only, no newer release") << QStringLiteral("read-only") << notNewer << false;
        QTest::newRow("under a file, newer releases") << QStringLiteral("under a file") << newer << true;
        QTest::newRow("under a file, no newer release")
            << QStringLiteral("under a file") << notNewer << false;
    }
    void aProtectedInstallationDownloadsNothing() {
        QFETCH(QString, protection);
        QFETCH(QStringList, releases);
        QFETCH(bool, newer);
        // m_install itself is handed over, so for the row under a file every path derived from it
        // moves along. The executable path is a separate setting and is set again below.
        if (!protect(protection, m_install))
            QSKIP("this user may change a read-only folder");
        UpdateService::settings().executablePath = m_install + QStringLiteral("/veltrana_launcher.exe");
        const qsizetype requestsBefore = archiveRequests();

        for (const QString &release : std::as_const(releases)) {
            m_manifestVersion = release;
            // Each offered release comes with a matching archive, so a download, if one were made,
            // would go through. Only the protection keeps it from happening.
            QVERIFY(serveArchive({{"veltrana_launcher.exe", "MZ"}, {"version.txt", release.toUtf8()}}));
            const Outcome outcome = run();
            QVERIFY(!outcome.started);
            QVERIFY(!UpdateService::isUpdating());
            // With a newer release the protection is the second stage. Without one the run ends at
            // the versions and the folder is not mentioned.
            QCOMPARE(outcome.stages,
                     newer ? (QStringList{versions(release), kProtected}) : QStringList{versions(release)});
            QVERIFY(outcome.progress.isEmpty());
            QCOMPARE(archiveRequests(), requestsBefore);
            QCOMPARE(entries(m_install), QStringList());
        }

        // Once the folder may be changed, the next start downloads and hands over as before, and the
        // check's file is gone.
        QVERIFY(unprotect(protection, m_install));
        // The offer is still the last one from the loop, 1.3 or 0.9. The refusals before must not
        // have been remembered against it.
        const Outcome outcome = run();
        QCOMPARE(outcome.started, newer);
        QCOMPARE(archiveRequests(), requestsBefore + (newer ? 1 : 0));
        // The record of the handover lies beside the update folder, not in it, and is written only
        // when something was handed over.
        QCOMPARE(entries(m_install),
                 newer ? (QStringList{QStringLiteral("update"), QStringLiteral("update_handover.json")})
                       : QStringList());
    }

    // With a way to start a program with administrator rights (Windows asks the user), a protected
    // installation is updated by the installed launcher started so: this one downloads into the user's own
    // folder, keeps the manifest it checked there and starts the restart script as this user first. Declined,
    // or not possible, the release is not downloaded again; a newer one asks anew.
    void aProtectedInstallationAsksForAdministratorRights_data() {
        QTest::addColumn<QString>("answer"); // what the elevated start gives
        QTest::newRow("allowed") << QStringLiteral("allowed");
        // Another program of the user's changes the user's folder while Windows asks.
        QTest::newRow("allowed, a script planted meanwhile") << QStringLiteral("planted");
        QTest::newRow("allowed, the archive swapped meanwhile") << QStringLiteral("swapped");
        QTest::newRow("declined") << QStringLiteral("declined");
        QTest::newRow("not possible") << QStringLiteral("not possible");
    }
    void aProtectedInstallationAsksForAdministratorRights() {
        QFETCH(QString, answer);
        const KeyPair signer;
        // With a key in the build the release has to be signed, and only a signed one is installed
        // with administrator rights; aProtectedInstallationNeedsASignedRelease() covers the build
        // without a key.
        UpdateService::settings().updatePublicKey = signer.publicKey;
        signServed(signer, QStringLiteral("1.2"));
        // This way of protecting works for root too, so the test needs no skip.
        QVERIFY(protect(QStringLiteral("under a file"), m_install));
        const QString executable = m_install + QStringLiteral("/veltrana_launcher.exe");
        UpdateService::settings().executablePath = executable;
        const QString userFolder = m_dir->filePath(QStringLiteral("Пользователь/update"));
        UpdateService::settings().userUpdateFolder = userFolder;
        // What launchers before this one left there for the install script is not used again.
        QVERIFY(QDir().mkpath(userFolder + QStringLiteral("/launcher_update_work")));
        QVERIFY(QFile(userFolder + QStringLiteral("/install_update.ps1")).open(QIODevice::WriteOnly));
        const QString installUpdate = m_install + QStringLiteral("/update");

        // Grows by one list per elevated start, the program first. Its length tells whether a
        // later run asked the user again.
        QList<QStringList> asked; // program and arguments of every elevated start
        // The installed launcher's part runs as a coroutine in this same process. Keeping its task
        // out here lets it go on after the function that started it has returned.
        std::optional<QCoro::Task<bool>> elevated;
        QProcess launcherStandIn; // what the installed launcher waits for in place of this process
        // Plays both the Windows prompt and the program started behind it. It refers to locals of
        // this test, and init() empties the setting before the next one.
        UpdateService::settings().startElevated =
            [&](const QString &program,
                const QStringList &arguments) -> std::expected<void, veltrana::platform::ElevationFailure> {
            asked.append(QStringList{program} + arguments);
            // The first field tells a user's refusal from a start that failed. A refusal has a
            // fixed stage text, while a failed start quotes the message given here.
            if (answer == QLatin1String("declined"))
                return std::unexpected(
                    veltrana::platform::ElevationFailure{true, QStringLiteral("отклонён")});
            if (answer == QLatin1String("not possible"))
                return std::unexpected(
                    veltrana::platform::ElevationFailure{false, QStringLiteral("служба не отвечает")});
            // Puts a foreign script and a foreign build where launchers before this one kept
            // theirs. The row still has to end with the signed archive installed.
            if (answer == QLatin1String("planted") &&
                (!veltrana::test::writeFile(userFolder + QStringLiteral("/install_update.ps1"), "Write-Output planted") ||
                 !veltrana::test::writeFile(userFolder + QStringLiteral("/launcher_update_work/veltrana_launcher.exe"),
                                            "MZ planted")))
                return std::unexpected(veltrana::platform::ElevationFailure{false, QStringLiteral("planted")});
            // Overwrites one byte in the middle, leaving the length as it was, so the size cannot
            // give the change away and the digest has to.
            if (answer == QLatin1String("swapped")) {
                QFile archive(userFolder + QStringLiteral("/launcher-update.zip"));
                if (!archive.open(QIODevice::ReadWrite) || !archive.seek(archive.size() / 2) || archive.write("X") != 1)
                    return std::unexpected(veltrana::platform::ElevationFailure{false, QStringLiteral("swapped")});
            }
            // With the rights granted the installation may be changed; the installed launcher runs here.
            if (!unprotect(QStringLiteral("under a file"), m_install))
                return std::unexpected(veltrana::platform::ElevationFailure{false, QStringLiteral("защита")});
            // The arguments are read back the way the real program would read them, which tests
            // what was written along with what is done with it.
            auto run = UpdateService::elevatedRunOf(arguments);
            if (!run)
                return std::unexpected(
                    veltrana::platform::ElevationFailure{false, QStringLiteral("аргументы")});
            // applyElevated() waits for the launcher that asked to end. That is this test process,
            // which cannot end here, so a process sleeping for half a second takes its place.
            launcherStandIn.start(QStringLiteral("sleep"), {QStringLiteral("0.5")});
            if (!launcherStandIn.waitForStarted())
                return std::unexpected(veltrana::platform::ElevationFailure{false, QStringLiteral("sleep")});
            run->launcherPid = launcherStandIn.processId();
            // The task begins here and is waited for further down, once the asking run has
            // returned.
            elevated.emplace(UpdateService::applyElevated(*run));
            return {};
        };
        const QString restartScript = userFolder + QStringLiteral("/restart_launcher.ps1");
        const qsizetype requestsBefore = archiveRequests();

        const Outcome outcome = run();
        QCOMPARE(archiveRequests(), requestsBefore + 1);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].first(), QDir::toNativeSeparators(executable));
        // The run's id is made anew each time, so the expected files below take it from the
        // arguments instead of a fixed text.
        const auto asks = UpdateService::elevatedRunOf(asked[0].mid(1));
        QVERIFY(asks);
        QCOMPARE(asks->userFolder, QDir::toNativeSeparators(userFolder));
        // The process to wait for is the launcher that asks; the number was replaced only in the
        // copy passed to applyElevated().
        QCOMPARE(asks->launcherPid, QCoreApplication::applicationPid());
        QCOMPARE(readAll(restartScript),
                 "\xef\xbb\xbf" +
                     UpdateService::makeRestartScript(QStringLiteral("veltrana_launcher.exe"), userFolder,
                                                      installUpdate, m_install, asks->id,
                                                      QCoreApplication::applicationPid(), QDir::separator())
                         .toUtf8());
        // The record goes into the user's folder in this case, because the installation cannot be
        // written without administrator rights.
        const QJsonObject record =
            QJsonDocument::fromJson(readAll(userFolder + QStringLiteral("/update_handover.json"))).object();
        QCOMPARE(record.value(QLatin1String("version")).toString(), QStringLiteral("1.2"));

        if (answer == QLatin1String("allowed") || answer == QLatin1String("planted") ||
            answer == QLatin1String("swapped")) {
            QVERIFY(outcome.started);
            // There is no unpacking stage: this launcher only downloads, and the elevated one
            // unpacks in the installation's own folder.
            QCOMPARE(outcome.stages,
                     (QStringList{versions(QStringLiteral("1.2")), kDownloading, kInstalling}));
            if (answer == QLatin1String("allowed"))
            QCOMPARE(
                entries(userFolder),
                (QStringList{QStringLiteral("install.pending"), QStringLiteral("launcher-update.zip"),
                             QStringLiteral("restart_launcher.ps1"), QStringLiteral("update-manifest.json"),
                             QStringLiteral("update_handover.json")}));
            QCOMPARE(readAll(userFolder + QStringLiteral("/install.pending")), asks->id.toLatin1());
            // Compared as parsed objects, so the order of keys and the spacing in the file play no
            // part.
            QCOMPARE(QJsonDocument::fromJson(readAll(userFolder + QStringLiteral("/update-manifest.json")))
                         .object(),
                     servedManifest());
            QCOMPARE(record.value(QLatin1String("handed_over")).toInt(), 1);

            // The installed launcher took the run over, and hands its own script to PowerShell.
            QVERIFY(elevated);
            // The task is moved out of the optional because waitFor() takes it over. This is where
            // the elevated part gets the time to finish.
            const bool installs = QCoro::waitFor(std::move(*elevated));
            QCOMPARE(readAll(installUpdate + QStringLiteral("/install.run")), asks->id.toLatin1());
            if (answer == QLatin1String("swapped")) {
                // Nothing is installed; the restart script starts the launcher again.
                QVERIFY(!installs);
                // The ended note in the installation's folder carries the same id the restart
                // script was made with, so the two belong to one run.
                QCOMPARE(readAll(installUpdate + QStringLiteral("/install.ended")), asks->id.toLatin1());
                QTRY_COMPARE_WITH_TIMEOUT(startedScripts(), QStringList{restartScript}, 10000);
                QVERIFY(launcherStandIn.state() == QProcess::NotRunning || launcherStandIn.waitForFinished(5000));
                // Neither the copied archive nor a work folder is left, only the notes and the
                // log.
                QCOMPARE(entries(installUpdate), (QStringList{QStringLiteral("install.ended"),
                                                             QStringLiteral("install.run"), QStringLiteral("updater.log")}));
                QCOMPARE(entries(m_install), QStringList{QStringLiteral("update")});
                return;
            }
            QVERIFY(installs);
            // The restart script comes first: it is started as the ordinary user before the rights
            // are asked for, and the install script follows from the elevated side.
            QCOMPARE(startedScripts(),
                     (QStringList{restartScript, installUpdate + QStringLiteral("/install_update.ps1")}));
            QCOMPARE(readAll(installUpdate + QStringLiteral("/launcher-update.zip")), m_archive);
            // In the planted row the user's folder holds another file of this name, so the content
            // shows which of the two was used.
            QCOMPARE(readAll(installUpdate + QStringLiteral("/launcher_update_work/veltrana_launcher.exe")),
                     QByteArray("MZ new launcher"));
            return;
        }

        const QString refusal =
            answer == QLatin1String("declined")
                ? QStringLiteral(
                      "установка с правами администратора не разрешена; продолжаем с установленной "
                      "версией")
                : QStringLiteral("не удалось запустить установку с правами администратора (служба не "
                                 "отвечает); продолжаем с установленной версией");
        QVERIFY(!outcome.started);
        QVERIFY(!UpdateService::isUpdating());
        // The question is put during the installing stage, so a refusal appears after the download
        // has been made and shown.
        QCOMPARE(outcome.stages, (QStringList{versions(QStringLiteral("1.2")), kDownloading, kInstalling,
                                              kFailed + refusal}));
        // The restart script had already been started when the answer came. It runs as a separate
        // process, hence the wait for its line.
        QTRY_COMPARE_WITH_TIMEOUT(startedScripts(), QStringList{restartScript}, 10000);
        // What the refused release left is gone, and so is the note: the restart script starts nothing.
        QVERIFY(!QFileInfo::exists(m_install));
        QVERIFY(!QFileInfo::exists(userFolder + QStringLiteral("/launcher-update.zip")));
        QVERIFY(!QFileInfo::exists(userFolder + QStringLiteral("/install.pending")));
        // The refusal is kept with the version, and the count is back to 0: an install that did
        // not begin is not one of the two attempts a release gets.
        QCOMPARE(record.value(QLatin1String("refused")).toBool(), true);
        QCOMPARE(record.value(QLatin1String("handed_over")).toInt(), 0);

        // The next start downloads nothing for the same release and does not ask.
        const Outcome next = run();
        QVERIFY(!next.started);
        // The remembered refusal is checked right after the versions, before a download or a new
        // question.
        QCOMPARE(next.stages, (QStringList{versions(QStringLiteral("1.2")),
                                           kFailed + QStringLiteral("установка версии 1.2 с правами "
                                                                    "администратора уже была отклонена; "
                                                                    "продолжаем с установленной версией")}));
        QCOMPARE(archiveRequests(), requestsBefore + 1);
        QCOMPARE(asked.size(), 1);

        // A newer release is downloaded and asks again.
        QVERIFY(serveArchive({{"veltrana_launcher.exe", "MZ"}, {"version.txt", "1.3"}}));
        // Signing comes after serveArchive() because the digest and the size are taken from the
        // archive now being served.
        signServed(signer, QStringLiteral("1.3"));
        const Outcome newer = run();
        QVERIFY(!newer.started);
        QCOMPARE(archiveRequests(), requestsBefore + 2);
        QCOMPARE(asked.size(), 2);
        QCOMPARE(newer.stages.last(), kFailed + refusal);
    }

    // The update is installed by a PowerShell script: on a system without one, the release is not
    // downloaded at all, and the stage says why.
    void withoutPowerShellNothingIsDownloaded_data() {
        QTest::addColumn<bool>("protectedInstallation");
        QTest::newRow("an installation the user may change") << false;
        QTest::newRow("one only administrators may change") << true;
    }
    void withoutPowerShellNothingIsDownloaded() {
        QFETCH(bool, protectedInstallation);
        const KeyPair signer;
        UpdateService::settings().updatePublicKey = signer.publicKey;
        signServed(signer, QStringLiteral("1.2"));
        if (protectedInstallation) {
            QVERIFY(protect(QStringLiteral("under a file"), m_install));
            UpdateService::settings().executablePath = m_install + QStringLiteral("/veltrana_launcher.exe");
            UpdateService::settings().userUpdateFolder = m_dir->filePath(QStringLiteral("user"));
            // The elevated start would succeed, so in the protected row the missing PowerShell is
            // the one thing that can stop the run.
            UpdateService::settings().startElevated =
                [](const QString &, const QStringList &) -> std::expected<void, veltrana::platform::ElevationFailure> {
                return {};
            };
        }
        qputenv("PATH", "/usr/bin:/bin"); // no powershell.exe
        const qsizetype requestsBefore = archiveRequests();
        const Outcome outcome = run();
        QVERIFY(!outcome.started);
        QCOMPARE(outcome.stages,
                 (QStringList{versions(QStringLiteral("1.2")),
                              kFailed + QStringLiteral("программа powershell.exe не найдена; без PowerShell обновление "
                                                       "не установить, поэтому оно не скачивается; продолжаем с "
                                                       "установленной версией")}));
        QCOMPARE(archiveRequests(), requestsBefore);
        // Looking for PowerShell comes before the first folder is made, in the installation and in
        // the user's folder alike.
        QVERIFY(!QFileInfo::exists(updateFolder()));
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("user"))));
    }

    // A build without a key cannot check a release where only administrators could: nothing is downloaded.
    void aProtectedInstallationNeedsASignedRelease() {
        // init() has cleared the build's key, and this test leaves it so. Everything else needed
        // for an elevated install is in place.
        QVERIFY(protect(QStringLiteral("under a file"), m_install));
        UpdateService::settings().executablePath = m_install + QStringLiteral("/veltrana_launcher.exe");
        UpdateService::settings().userUpdateFolder = m_dir->filePath(QStringLiteral("user"));
        bool asked = false;
        UpdateService::settings().startElevated =
            [&](const QString &,
                const QStringList &) -> std::expected<void, veltrana::platform::ElevationFailure> {
            asked = true;
            return {};
        };
        const qsizetype requestsBefore = archiveRequests();
        const Outcome outcome = run();
        QVERIFY(!outcome.started);
        QCOMPARE(outcome.stages.last(),
                 kFailed +
                     QStringLiteral("сборка без ключа проверки обновлений не устанавливает их с правами "
                                    "администратора; продолжаем с установленной версией"));
        QCOMPARE(archiveRequests(), requestsBefore);
        // The run has to stop before the user is asked: a prompt for an install that cannot be
        // checked would be pointless.
        QVERIFY(!asked);
    }

    // Only the arguments the launcher writes start an install with administrator rights.
    void theElevatedInstallTakesOnlyItsOwnArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("taken");
        // Built from the root of the current system, because the folder has to be an absolute path
        // to be accepted.
        const QString folder = QDir::rootPath() + QStringLiteral("Users/Игрок/update");
        const QString id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
        const QStringList good{QStringLiteral("--apply-update"), folder,
                               QStringLiteral("--run"),          id,
                               QStringLiteral("--wait-for"),     QStringLiteral("4242")};
        // Copies the good list and changes one place in it: index 1 is the folder, 3 the run's id,
        // 5 the process number.
        const auto with = [&good](int index, const QString &value) {
            QStringList changed = good;
            changed[index] = value;
            return changed;
        };
        QTest::newRow("as written") << good << true;
        QTest::newRow("a relative folder") << with(1, QStringLiteral("update")) << false;
        QTest::newRow("an id in braces") << with(3, u'{' + id + u'}') << false;
        QTest::newRow("an id in capitals") << with(3, id.toUpper()) << false;
        QTest::newRow("no id") << with(3, QString()) << false;
        QTest::newRow("process 0") << with(5, QStringLiteral("0")) << false;
        QTest::newRow("a negative process") << with(5, QStringLiteral("-1")) << false;
        // QString::toLongLong() would read this as 42. The row demands plain digits, so that one
        // number has one way of being written.
        QTest::newRow("a signed process") << with(5, QStringLiteral("+42")) << false;
        QTest::newRow("a process with letters") << with(5, QStringLiteral("42a")) << false;
        // Puts --wait-for in the place of --run, so the list has the right length and values but
        // the wrong option in the third place.
        QTest::newRow("the options swapped") << with(2, QStringLiteral("--wait-for")) << false;
        QTest::newRow("one more") << (good + QStringList{QStringLiteral("--link")}) << false;
        QTest::newRow("one less") << good.mid(0, 5) << false;
    }
    void theElevatedInstallTakesOnlyItsOwnArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, taken);
        const auto run = UpdateService::elevatedRunOf(arguments);
        QCOMPARE(bool(run), taken);
        if (run)
            QCOMPARE(UpdateService::elevatedArguments(*run), arguments);
    }

    // The installed launcher started with administrator rights takes nothing in the user's folder on trust:
    // it installs its own copy of the signed archive, unpacked and scripted in the installation's own folder,
    // whatever else the user's programs wrote, swapped or linked there while Windows asked.
    void theElevatedInstallChecksWhatTheUserFolderHolds_data() {
        // Names what was changed in the user's folder; the test's branches compare these texts, so
        // a new row needs a branch of its own.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("failure"); // how the log's last line begins; empty: the script starts
        QTest::newRow("nothing") << QString() << QString();
        QTest::newRow("a script and a build planted beside the download")
            << QStringLiteral("planted") << QString();
        QTest::newRow("another build in place of the archive")
            << QStringLiteral("swapped")
            << QStringLiteral("архив в папке пользователя не совпадает с подписанным");
        // Longer and shorter archives have their own messages, apart from the one for a digest
        // that differs at equal length.
        QTest::newRow("the archive made longer")
            << QStringLiteral("longer") << QStringLiteral("архив в папке пользователя длиннее подписанного");
        QTest::newRow("the archive cut short")
            << QStringLiteral("shorter") << QStringLiteral("архив в папке пользователя короче подписанного");
        // The link leads to the very bytes that were signed, and it is refused even so: the file
        // has to be an ordinary one in the user's folder.
        QTest::newRow("the archive a link to the signed one")
            << QStringLiteral("archive link") << QStringLiteral("не удалось открыть");
        QTest::newRow("the manifest a link to the signed one")
            << QStringLiteral("manifest link") << QStringLiteral("не удалось открыть");
        QTest::newRow("no manifest") << QStringLiteral("no manifest") << QStringLiteral("не удалось открыть");
        QTest::newRow("the manifest rewritten for another build")
            << QStringLiteral("rewritten") << QStringLiteral("подпись выпуска не подтверждается");
        // The release is correctly signed but below the installed version, so a good signature
        // alone is not enough.
        QTest::newRow("an older signed release")
            << QStringLiteral("older") << QStringLiteral("версия 0.1 не новее");
        QTest::newRow("an expired release")
            << QStringLiteral("expired") << QStringLiteral("срок подписи истёк");
        QTest::newRow("not a manifest")
            << QStringLiteral("garbage") << QStringLiteral("манифест в папке пользователя не читается");
    }
    void theElevatedInstallChecksWhatTheUserFolderHolds() {
        QFETCH(QString, change);
        QFETCH(QString, failure);
        const KeyPair signer;
        UpdateService::settings().updatePublicKey = signer.publicKey;
        UpdateService::settings().scriptStartTimeout = 3s;
        const QString user = m_dir->filePath(QStringLiteral("Пользователь/update"));
        const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(user) && QDir().mkpath(elsewhere));
        const QString installUpdate = m_install + QStringLiteral("/update");
        // Known content for the installed program, compared again at the end: applyElevated()
        // itself must not replace it, since that is the script's work.
        const QByteArray installed("MZ installed launcher");
        QVERIFY(veltrana::test::writeFile(m_install + QStringLiteral("/veltrana_launcher.exe"), installed));

        // The user's folder as the launcher that asked leaves it, then as another program changed it.
        signServed(signer, change == QLatin1String("older") ? QStringLiteral("0.1") : QStringLiteral("1.2"),
                   change == QLatin1String("expired") ? -60 : 3600);
        // The signed bytes are kept apart from the copy the rows alter, for comparison with what
        // gets installed.
        const QByteArray signedArchive = m_archive;
        QByteArray archive = m_archive;
        QJsonObject manifest = servedManifest();
        QByteArray otherArchive;
        {
            const QString path = m_dir->filePath(QStringLiteral("other.zip"));
            QVERIFY(writeZip(path,
                             {{"veltrana_launcher.exe", "MZ someone else's code"}, {"version.txt", "1.2"}}));
            otherArchive = readAll(path);
        }
        // The exclusive or with a value other than zero is certain to change the byte, and the
        // length stays the same.
        if (change == QLatin1String("swapped")) // as long as the signed one, another byte in the middle
            archive[archive.size() / 2] = char(archive[archive.size() / 2] ^ 0x5A);
        if (change == QLatin1String("longer"))
            archive.append("more");
        if (change == QLatin1String("shorter"))
            archive.chop(1);
        // Digest and size now fit the other archive, so the manifest agrees with the file beside
        // it. The signatures still cover the first archive, and they have to give it away.
        if (change == QLatin1String("rewritten")) {
            archive = otherArchive;
            manifest.insert(QStringLiteral("sha256"), sha256Hex(otherArchive));
            manifest.insert(QStringLiteral("size"), otherArchive.size());
        }
        QByteArray manifestText = QJsonDocument(manifest).toJson();
        // Cut off after a comma, so it is not valid JSON although it begins like a manifest.
        if (change == QLatin1String("garbage"))
            manifestText = "{\"version\": \"1.2\", ";
        // For a link the content goes into another folder under the same name and the user's
        // folder gets only the link, so reading through it would find good data.
        const auto put = [&](const QString &name, const QByteArray &bytes, bool asLink) {
            if (!asLink)
                return veltrana::test::writeFile(user + u'/' + name, bytes);
            return veltrana::test::writeFile(elsewhere + u'/' + name, bytes) &&
                   QFile::link(elsewhere + u'/' + name, user + u'/' + name);
        };
        QVERIFY(put(QStringLiteral("launcher-update.zip"), archive, change == QLatin1String("archive link")));
        if (change != QLatin1String("no manifest"))
            QVERIFY(put(QStringLiteral("update-manifest.json"), manifestText,
                        change == QLatin1String("manifest link")));
        if (change == QLatin1String("planted")) {
            QVERIFY(veltrana::test::writeFile(user + QStringLiteral("/install_update.ps1"),
                                              "Write-Output planted"));
            QVERIFY(veltrana::test::writeFile(
                user + QStringLiteral("/launcher_update_work/veltrana_launcher.exe"), "MZ planted"));
        }

        QProcess launcher; // the launcher that asked, which ends a moment later
        // applyElevated() is given this process to wait for. It lives for 0.2 seconds, so the wait
        // is real but short.
        launcher.start(QStringLiteral("sleep"), {QStringLiteral("0.2")});
        QVERIFY(launcher.waitForStarted());
        // The id is made without braces, the form elevatedRunOf() accepts from the command line.
        const UpdateService::ElevatedRun run{user, QUuid::createUuid().toString(QUuid::WithoutBraces),
                                             launcher.processId()};
        const bool started = QCoro::waitFor(UpdateService::applyElevated(run));
        QVERIFY(launcher.state() == QProcess::NotRunning || launcher.waitForFinished(5000));

        // The run's note is written whether the install goes on or is refused, so each row finds
        // it.
        QCOMPARE(readAll(installUpdate + QStringLiteral("/install.run")), run.id.toLatin1());
        const QStringList log = QString::fromUtf8(readAll(installUpdate + QStringLiteral("/updater.log")))
                                    .split(u'\n', Qt::SkipEmptyParts);
        // Has to come before the log's last line is read below: last() on an empty list is not
        // allowed.
        QVERIFY(!log.isEmpty());
        // Nothing outside the installation's own update folder changed; the launcher is as installed.
        QCOMPARE(entries(m_install),
                 (QStringList{QStringLiteral("update"), QStringLiteral("veltrana_launcher.exe")}));
        QCOMPARE(readAll(m_install + QStringLiteral("/veltrana_launcher.exe")), installed);
        if (failure.isEmpty()) {
            QVERIFY2(started, qPrintable(log.join(u'\n')));
            // One start only. The restart script belongs to the launcher that asks, and that part
            // is not played in this test.
            QCOMPARE(startedScripts(), QStringList{installUpdate + QStringLiteral("/install_update.ps1")});
            // Compared with the ordinary install, the script is made with three more values: the
            // update folder, a flag and the run's id. Its work folder is the installation's own
            // and not the user's.
            QCOMPARE(readAll(installUpdate + QStringLiteral("/install_update.ps1")),
                     "\xef\xbb\xbf" + UpdateService::makeInstallScript(
                                          QStringLiteral("veltrana_launcher.exe"), QStringLiteral("1.2"),
                                          QCoreApplication::applicationPid(),
                                          installUpdate + QStringLiteral("/launcher_update_work"), m_install,
                                          QDir::separator(), installUpdate, false, run.id)
                                          .toUtf8());
            QCOMPARE(readAll(installUpdate + QStringLiteral("/launcher-update.zip")), signedArchive);
            QCOMPARE(readAll(installUpdate + QStringLiteral("/launcher_update_work/veltrana_launcher.exe")),
                     QByteArray("MZ new launcher"));
            // The ended note is written when the elevated run gives up. Here the script has taken
            // over, so there must be none yet.
            QVERIFY(!QFileInfo::exists(installUpdate + QStringLiteral("/install.ended")));
            return;
        }
        QVERIFY(!started);
        // The log line has something ending in a bracket in front of the message, so the text is
        // searched for and not compared from the start.
        QVERIFY2(log.last().contains(QStringLiteral("] Ошибка обновления: ") + failure),
                 qPrintable(log.last()));
        QCOMPARE(startedScripts(), QStringList());
        QCOMPARE(readAll(installUpdate + QStringLiteral("/install.ended")), run.id.toLatin1());
        // A refused archive does not stay in the installation's folder, and no script was written
        // there.
        QCOMPARE(entries(installUpdate),
                 (QStringList{QStringLiteral("install.ended"), QStringLiteral("install.run"),
                              QStringLiteral("updater.log")}));
    }

    void failuresAreReportedInOrder_data() {
        QTest::addColumn<QString>("available");
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<QString>("exeName");
        QTest::addColumn<QStringList>("stages"); // a text ending in "*" is the beginning of one
        const QList<ZipEntry> good{{"veltrana_launcher.exe", "MZ"}, {"version.txt", "1.2"}};
        // The archive's version is trimmed before it is compared and shown, so the message says
        // 1.3 without the space and the line feed.
        QTest::newRow("archive version differs")
            << QStringLiteral("1.2")
            << QList<ZipEntry>{{"veltrana_launcher.exe", "MZ"}, {"version.txt", " 1.3\n"}}
            << QStringLiteral("veltrana_launcher.exe")
            << QStringList{versions(QStringLiteral("1.2")), kDownloading, kUnpacking,
                           kFailed + QStringLiteral("Версия архива 1.3 не совпадает с 1.2")};
        // The program is there, but in a subfolder. It has to lie at the top of the archive.
        QTest::newRow("no launcher in the archive")
            << QStringLiteral("1.2") << QList<ZipEntry>{{"bin/veltrana_launcher.exe", "MZ"}}
            << QStringLiteral("veltrana_launcher.exe")
            << QStringList{versions(QStringLiteral("1.2")), kDownloading, kUnpacking,
                           kFailed + QStringLiteral("В архиве обновления отсутствует veltrana_launcher.exe")};
        // The archive is the good one, but the installed file is called launcher.exe here, and
        // that is the name looked for.
        QTest::newRow("another executable name")
            << QStringLiteral("1.2") << good << QStringLiteral("launcher.exe")
            << QStringList{versions(QStringLiteral("1.2")), kDownloading, kUnpacking,
                           kFailed + QStringLiteral("В архиве обновления отсутствует veltrana_launcher.exe")};
        // Twenty nines do not fit in 64 bits. The version is shown as it came, and the run then
        // ends because it cannot be compared.
        QTest::newRow("a version part beyond 64 bits")
            << QStringLiteral("99999999999999999999.1") << good << QStringLiteral("veltrana_launcher.exe")
            << QStringList{versions(QStringLiteral("99999999999999999999.1")), kFailed + u'*'};
        // The empty list is a mark for the test, which then serves a web page instead of a ZIP.
        QTest::newRow("an archive that is no ZIP")
            << QStringLiteral("1.2") << QList<ZipEntry>() << QStringLiteral("veltrana_launcher.exe")
            << QStringList{versions(QStringLiteral("1.2")), kDownloading, kUnpacking, kFailed + u'*'};
    }
    void failuresAreReportedInOrder() {
        QFETCH(QString, available);
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(QString, exeName);
        QFETCH(QStringList, stages);
        m_manifestVersion = available;
        // Arrives with status 200, and the manifest names no digest, so the download succeeds and
        // unpacking is the first step to notice.
        if (entries.isEmpty())
            m_archive = "<html>a login page</html>";
        else
            QVERIFY(serveArchive(entries));
        UpdateService::settings().executablePath = m_install + u'/' + exeName;

        const Outcome outcome = run();
        QVERIFY(!outcome.started);
        QVERIFY(!UpdateService::isUpdating());
        QCOMPARE(outcome.stages.size(), stages.size());
        for (qsizetype i = 0; i < stages.size(); ++i) {
            // The star counts in the size: for a prefix of n characters the pattern has n + 1, so
            // the reported text needs at least n + 2, that is, two characters of reason.
            if (stages[i].endsWith(u'*'))
                QVERIFY2(outcome.stages[i].startsWith(stages[i].chopped(1)) &&
                             outcome.stages[i].size() > stages[i].size(),
                         qPrintable(outcome.stages[i]));
            else
                QCOMPARE(outcome.stages[i], stages[i]);
        }
        // The script is written only after the archive has passed its checks, and PowerShell was
        // not started.
        QVERIFY(!QFileInfo::exists(updateFolder() + QStringLiteral("/install_update.ps1")));
        QVERIFY(!QFileInfo::exists(m_shimFolder + QStringLiteral("/args.txt")));
    }

    // Whoever shows the run tells its stages apart by their kind alone: each stage says what it is, and a
    // run that a fault stops ends on a failure.
    void everyStageCarriesItsKind_data() {
        using Kind = UpdateStage::Kind;
        QTest::addColumn<QList<UpdateStage::Kind>>("kinds"); // the row's name says how the run goes
        QTest::newRow("handed over") << QList<Kind>{Kind::Versions, Kind::Downloading, Kind::Unpacking,
                                                    Kind::Installing};
        // The busy stage stands alone, since a refused run does not get as far as the versions.
        QTest::newRow("another run under way") << QList<Kind>{Kind::Busy};
        QTest::newRow("no newer release") << QList<Kind>{Kind::Versions};
        // Without a version there is nothing to compare, so the failure comes first and no
        // versions stage precedes it.
        QTest::newRow("a manifest without a version") << QList<Kind>{Kind::Failed};
        QTest::newRow("the archive refused") << QList<Kind>{Kind::Versions, Kind::Downloading, Kind::Failed};
        QTest::newRow("an archive that is no ZIP")
            << QList<Kind>{Kind::Versions, Kind::Downloading, Kind::Unpacking, Kind::Failed};
    }
    void everyStageCarriesItsKind() {
        QFETCH(QList<UpdateStage::Kind>, kinds);
        // The row's name chooses the preparation below, so renaming a row means changing the
        // comparison here as well.
        const QLatin1String how(QTest::currentDataTag());
        // The first run succeeds and leaves the service busy; the run measured below is the
        // second.
        if (how == QLatin1String("another run under way"))
            QVERIFY(run().started);
        else if (how == QLatin1String("no newer release"))
            m_manifestVersion = QStringLiteral("0.9");
        else if (how == QLatin1String("a manifest without a version"))
            m_manifestVersion.clear();
        else if (how == QLatin1String("the archive refused"))
            m_archiveStatus = 404;
        else if (how == QLatin1String("an archive that is no ZIP"))
            m_archive = "<html>a login page</html>";

        const Outcome outcome = run();
        QCOMPARE(outcome.started, how == QLatin1String("handed over"));
        QCOMPARE(outcome.kinds, kinds);
    }

    // A build with a key installs only what the key's holder signed: version, archive digest and length.
    // Without a key, a digest the manifest names is still checked.
    void signedReleases_data() {
        QTest::addColumn<QString>("buildKey");  // none, signer or other
        QTest::addColumn<QString>("version");   // in the manifest; 1.2 was released and signed
        QTest::addColumn<QString>("digest");    // of the released archive: right, wrong or none
        QTest::addColumn<QString>("size");      // of the released archive: right, wrong or none
        QTest::addColumn<QString>("signature"); // good, none, garbled or old (version and digest alone)
        QTest::addColumn<bool>("tampered");     // the host serves other bytes than were released
        QTest::addColumn<QString>("outcome");   // installed, refused (before download) or rejected (after)
        QTest::addColumn<QString>("reason");    // held by the failure's description

        // Takes plain C strings, which Qt Test turns into QString for the columns declared so, and
        // keeps each case on one line of the table.
        const auto row = [](const char *name, const char *buildKey, const char *version, const char *digest,
                            const char *size, const char *signature, bool tampered, const char *outcome,
                            const char *reason) {
            QTest::newRow(name) << buildKey << version << digest << size << signature << tampered << outcome
                                << reason;
        };
        // clang-format off
        //   name                      key       version digest  size     signature  tampered outcome   reason
        row("good signature",          "signer", "1.2", "right", "right", "good",    false, "installed", "");
        // The manifest is right in every field, so the change shows only in the digest of the
        // bytes received: rejected after the download.
        row("tampered archive",        "signer", "1.2", "right", "right", "good",    true,  "rejected",  "контрольн");
        // The signature covers version 1.2. Offering it as 1.3 breaks it, and that is seen before
        // a byte of the archive is fetched.
        row("tampered version",        "signer", "1.3", "right", "right", "good",    false, "refused",   "подпис");
        row("tampered size",           "signer", "1.2", "right", "wrong", "good",    false, "refused",   "подпис");
        row("missing signature",       "signer", "1.2", "right", "right", "none",    false, "refused",   "подпис");
        row("garbled signature",       "signer", "1.2", "right", "right", "garbled", false, "refused",   "подпис");
        // A signature over version and digest alone is valid for what it covers, but it does not
        // cover the size and is not accepted in place of the new one.
        row("only the older signature","signer", "1.2", "right", "right", "old",     false, "refused",   "подпис");
        row("wrong key",               "other",  "1.2", "right", "right", "good",    false, "refused",   "подпис");
        row("key but no digest",       "signer", "1.2", "none",  "right", "none",    false, "refused",   "sha256");
        row("key but no size",         "signer", "1.2", "right", "none",  "none",    false, "refused",   "размер");
        row("no key, digest mismatch", "none",   "1.2", "wrong", "none",  "none",    false, "rejected",  "контрольн");
        // The manifest still carries a signed statement, as in all rows; without a key in the
        // build that neither helps nor hinders.
        row("no key, digest right",    "none",   "1.2", "right", "none",  "none",    false, "installed", "");
        row("no key, no digest",       "none",   "1.2", "none",  "none",  "none",    false, "installed", "");
        // clang-format on
    }
    void signedReleases() {
        QFETCH(QString, buildKey);
        QFETCH(QString, version);
        QFETCH(QString, digest);
        QFETCH(QString, size);
        QFETCH(QString, signature);
        QFETCH(bool, tampered);
        QFETCH(QString, outcome);
        QFETCH(QString, reason);

        const KeyPair signer;
        const KeyPair other;
        UpdateService::settings().updatePublicKey = buildKey == QLatin1String("signer")  ? signer.publicKey
                                                    : buildKey == QLatin1String("other") ? other.publicKey
                                                                                         : QByteArray();
        // Digest and length are taken before the archive is altered, so they describe what was
        // released and not what is served.
        const QString released = sha256Hex(m_archive);
        const qint64 releasedSize = m_archive.size();
        if (tampered) // as long as the release, but not the bytes that were released
            m_archive[m_archive.size() / 2] = char(m_archive[m_archive.size() / 2] ^ 0x5A);
        m_manifestVersion = version;
        m_manifestSha256 = digest == QLatin1String("right")   ? released
                           : digest == QLatin1String("wrong") ? sha256Hex("another archive")
                                                              : QString();
        // One byte more than released; -1 makes the server leave the field out.
        m_manifestSize = size == QLatin1String("right")   ? releasedSize
                         : size == QLatin1String("wrong") ? releasedSize + 1
                                                          : -1;
        // Written by hand and not through releaseSignedText(), which pins the format
        // independently. It says 1.2 whatever the row offers, so the row with 1.3 does not match
        // it.
        const QByteArray signedText =
            "1.2\n" + m_manifestSha256.toLatin1() + '\n' + QByteArray::number(releasedSize);
        if (signature == QLatin1String("good"))
            m_manifestSignature = signer.sign(signedText);
        else if (signature == QLatin1String("garbled"))
            m_manifestSignature = signer.sign(signedText).replace(0, 4, QStringLiteral("AAAA"));
        else if (signature == QLatin1String("old"))
            m_manifestSignature = signer.sign("1.2\n" + m_manifestSha256.toLatin1());
        // The statement is for release 1.2 in every row; just the row offering 1.3 disagrees with
        // it.
        m_release = signer.statement(QStringLiteral("1.2"), released, releasedSize);

        const qsizetype requestsBefore = archiveRequests();
        // The local variable has the name of the member function, so the call needs this-> to
        // reach it.
        const Outcome run = this->run();
        const QString archive = updateFolder() + QStringLiteral("/launcher-update.zip");

        if (outcome == QLatin1String("installed")) {
            QVERIFY(run.started);
            QCOMPARE(run.stages, (QStringList{versions(version), kDownloading, kUnpacking, kInstalling}));
            QCOMPARE(readAll(archive), m_archive);
            return;
        }
        QVERIFY(!run.started);
        QVERIFY(!UpdateService::isUpdating());
        // Refused means stopped by the manifest, after the versions. Rejected means stopped by the
        // archive, so the download stage comes in between, and each is followed by the failure.
        const QStringList before = outcome == QLatin1String("refused")
                                       ? QStringList{versions(version)}
                                       : QStringList{versions(version), kDownloading};
        QCOMPARE(run.stages.size(), before.size() + 1);
        QCOMPARE(run.stages.first(before.size()), before);
        QVERIFY2(run.stages.last().startsWith(kFailed) && run.stages.last().contains(reason),
                 qPrintable(run.stages.last()));
        if (outcome == QLatin1String("refused")) {
            // Refused from the manifest alone: nothing fetched, nothing written.
            QCOMPARE(archiveRequests(), requestsBefore);
            QVERIFY(!QFileInfo::exists(updateFolder()));
        } else {
            // A digest that does not match is named beside the expected one: that of the bytes received.
            if (reason == QStringLiteral("контрольн"))
                QVERIFY2(run.stages.last().contains(sha256Hex(m_archive) + QStringLiteral(" не совпадает")),
                         qPrintable(run.stages.last()));
            QCOMPARE(archiveRequests(), requestsBefore + 1);
            // The archive was received in full and then removed, under both its names, so a later
            // start cannot pick it up.
            QVERIFY(!QFileInfo::exists(archive));
            QVERIFY(!QFileInfo::exists(archive + QStringLiteral(".part")));
            QVERIFY(!QFileInfo::exists(workFolder()));
        }
        QVERIFY(!QFileInfo::exists(m_shimFolder + QStringLiteral("/args.txt")));
    }

    // The length the manifest gives bounds the download: an answer that announces another length ends at
    // its head, and one that brings more than that ends as soon as the extra bytes arrive.
    void theDownloadStopsAtTheSignedSize_data() {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("announced length differs") << false;
        QTest::newRow("no announced length") << true;
    }
    void theDownloadStopsAtTheSignedSize() {
        QFETCH(bool, chunked);
        const KeyPair signer;
        UpdateService::settings().updatePublicKey = signer.publicKey;
        // Digest, size and signatures are taken from the real archive, before the extra bytes are
        // added below.
        m_manifestSha256 = sha256Hex(m_archive);
        m_manifestSize = m_archive.size();
        m_manifestSignature =
            signer.sign("1.2\n" + m_manifestSha256.toLatin1() + '\n' + QByteArray::number(m_manifestSize));
        m_release = signer.statement(QStringLiteral("1.2"), m_manifestSha256, m_manifestSize);
        // Eight MiB go out in 32 KiB pieces, about 256 of them, so a download that did not stop
        // early would be seen in the progress reports.
        m_archive.append(QByteArray(8 * 1024 * 1024, 'x')); // far more than was signed
        // Decides how the surplus can be noticed: from the announced length, or by counting the
        // bytes that arrive.
        m_archiveChunked = chunked;

        const Outcome outcome = run();
        QVERIFY(!outcome.started);
        QCOMPARE(outcome.stages.size(), 3);
        QCOMPARE(outcome.stages.first(2), (QStringList{versions(QStringLiteral("1.2")), kDownloading}));
        // Failures of the transfer have a prefix of their own, not the general one for a failed
        // update.
        QVERIFY2(outcome.stages[2].startsWith(QStringLiteral("Ошибка скачивания: ")),
                 qPrintable(outcome.stages[2]));
        // No report may go beyond the signed size, so the surplus is neither counted nor shown.
        for (const UpdateProgress &progress : outcome.progress)
            QVERIFY(progress.received <= m_manifestSize);
        QVERIFY(!QFileInfo::exists(updateFolder() + QStringLiteral("/launcher-update.zip")));
        QVERIFY(!QFileInfo::exists(updateFolder() + QStringLiteral("/launcher-update.zip.part")));
    }

    // The statement decides before the versions do: one older than the release taken before, one past its
    // expiry (also when it names the installed version, which would otherwise say nothing), or one whose
    // serial was changed after signing installs nothing and fetches no archive. Only a statement that holds
    // up moves the serial kept.
    void staleReleases_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("serialStep"); // from the serial taken before
        QTest::addColumn<qint64>("validSeconds");
        QTest::addColumn<bool>("serialChanged");
        QTest::addColumn<QString>("outcome");
        // clang-format off
        QTest::newRow("newer serial")         << "1.2"      << qint64(1)  << qint64(3600) << false << "installed";
        // A serial equal to the one kept is accepted: the same release may be offered again, for
        // instance when its install did not succeed.
        QTest::newRow("same serial again")    << "1.2"      << qint64(0)  << qint64(3600) << false << "installed";
        QTest::newRow("older serial")         << "1.2"      << qint64(-1) << qint64(3600) << false << "replayed";
        QTest::newRow("expired")              << "1.2"      << qint64(1)  << qint64(-60)  << false << "expired";
        // The expiry is looked at before the versions are compared. Otherwise this row would end
        // silently, like a start without a newer release.
        QTest::newRow("expired, not newer")   << kInstalled << qint64(1)  << qint64(-60)  << false << "expired";
        QTest::newRow("serial changed")       << "1.2"      << qint64(1)  << qint64(3600) << true  << "forged";
        QTest::newRow("no statement")         << "1.2"      << qint64(1)  << qint64(3600) << false << "missing";
        // clang-format on
    }
    void staleReleases() {
        QFETCH(QString, version);
        QFETCH(qint64, serialStep);
        QFETCH(qint64, validSeconds);
        QFETCH(bool, serialChanged);
        QFETCH(QString, outcome);

        const KeyPair signer;
        UpdateService::settings().updatePublicKey = signer.publicKey;
        const QString key = QStringLiteral("update.highest_serial");
        const qint64 taken = veltrana::test::nextSerial() + 10;
        // init() has just cleared the stored serials, so this value stands for the release taken
        // before. It is kept as decimal text.
        m_preferences.set(key, QString::number(taken));
        m_manifestVersion = version;
        m_manifestSha256 = sha256Hex(m_archive);
        m_manifestSize = m_archive.size();
        // The older signature is good in every row, so what stops the refused ones is the
        // statement.
        m_manifestSignature =
            signer.sign(version.toUtf8() + '\n' + m_manifestSha256.toLatin1() + '\n' + QByteArray::number(m_manifestSize));
        m_release = signer.statement(version, m_manifestSha256, m_manifestSize, taken + serialStep, validSeconds);
        // The serial is raised by one after signing. It would pass as newer, so the statement's
        // signature is what has to catch it.
        if (serialChanged)
            m_release.insert(QStringLiteral("serial"), double(taken + serialStep + 1));
        if (outcome == QLatin1String("missing"))
            m_release = {};

        const qsizetype requestsBefore = archiveRequests();
        const Outcome run = this->run();
        if (outcome == QLatin1String("installed")) {
            QVERIFY2(run.started, qPrintable(run.stages.join(u'\n')));
            // The kept serial becomes that of the accepted release: one higher in the first row,
            // unchanged in the second.
            QCOMPARE(m_preferences.get(key), QString::number(taken + serialStep));
            return;
        }
        QVERIFY(!run.started);
        QVERIFY(!UpdateService::isUpdating());
        QCOMPARE(archiveRequests(), requestsBefore);
        QVERIFY(!QFileInfo::exists(updateFolder()));
        // A refused statement must not move the kept serial; otherwise a forged high number could
        // shut out the real releases after it.
        QCOMPARE(m_preferences.get(key), QString::number(taken));
        QCOMPARE(run.stages.size(), 2);
        QCOMPARE(run.stages.first(), versions(version));
        if (outcome == QLatin1String("expired")) {
            // An expired release has its own kind and its own whole text, without the general
            // prefix, so it can be shown differently from a failure.
            QCOMPARE(run.kinds.last(), UpdateStage::Kind::Expired);
            QCOMPARE(run.stages.last(), QStringLiteral("Обновление устарело: срок подписи истёк"));
            return;
        }
        QCOMPARE(run.kinds.last(), UpdateStage::Kind::Failed);
        // The last branch is the forged row, where the signature of the release does not hold.
        const QString reason = outcome == QLatin1String("replayed")  ? QStringLiteral("старый выпуск")
                               : outcome == QLatin1String("missing") ? QStringLiteral("нет подписанной отметки")
                                                                     : QStringLiteral("подпись выпуска");
        QVERIFY2(run.stages.last().startsWith(kFailed) && run.stages.last().contains(reason),
                 qPrintable(run.stages.last()));
    }

    // A build with a root key takes a release signed by whichever key the root certified, also one it
    // was not built with; not one whose certificate is older than one taken before (its key revoked),
    // expired, made by another root, changed, or missing.
    void releaseKeys_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("reason"); // empty: installed
        QTest::newRow("new key certified") << "certified" << "";
        QTest::newRow("revoked") << "older" << "ключ выпуска отозван";
        QTest::newRow("expired") << "expired" << "срок заверения ключа выпуска истёк";
        QTest::newRow("another root") << "another root" << "не заверен корневым ключом";
        QTest::newRow("serial changed") << "changed" << "не заверен корневым ключом";
        QTest::newRow("of another key") << "another key" << "выпуск подписан другим ключом";
        QTest::newRow("none") << "none" << "ключ выпуска не заверен";
    }
    void releaseKeys() {
        QFETCH(QString, certificate);
        QFETCH(QString, reason);

        const veltrana::test::SigningKey root;
        const veltrana::test::SigningKey otherRoot;
        // Every row runs with this key in the build while the release is signed by another, so a
        // success can come only through the certificate.
        const KeyPair builtWith; // the release key the launcher was built with: not the one that signs
        const KeyPair signer;
        UpdateService::settings().updatePublicKey = builtWith.publicKey;
        UpdateService::settings().rootPublicKey = root.publicKey;
        // Certificates have a kept serial of their own, apart from the one for releases, so the
        // two are counted separately.
        const QString kept = QStringLiteral("release_key.highest_serial");
        const qint64 taken = veltrana::test::nextSerial() + 10;
        m_preferences.set(kept, QString::number(taken));

        m_manifestSha256 = sha256Hex(m_archive);
        m_manifestSize = m_archive.size();
        m_manifestSignature =
            signer.sign("1.2\n" + m_manifestSha256.toLatin1() + '\n' + QByteArray::number(m_manifestSize));
        // The release is correctly signed in every row; only the certificate changes, and with it
        // the result.
        m_release = signer.statement(QStringLiteral("1.2"), m_manifestSha256, m_manifestSize);
        const QDateTime inAYear = QDateTime::currentDateTimeUtc().addDays(365);
        // Good values are root, the signer's key, a serial one above the kept one and an expiry in
        // a year. Each special row replaces one of the four.
        QJsonObject issued = veltrana::test::certificateOf(
            certificate == QLatin1String("another root") ? otherRoot : root,
            certificate == QLatin1String("another key") ? builtWith.publicKey : signer.publicKey,
            certificate == QLatin1String("older") ? taken - 1 : taken + 1,
            certificate == QLatin1String("expired") ? QDateTime::currentDateTimeUtc().addSecs(-60) : inAYear);
        // Signed with the serial taken + 1 and sent with taken + 2: higher than the kept one, yet
        // no longer what the root signed.
        if (certificate == QLatin1String("changed"))
            issued.insert(QStringLiteral("serial"), double(taken + 2));
        // Added to the statement after it was signed. The first row is accepted even so, because
        // the certificate brings a signature of its own.
        if (certificate != QLatin1String("none"))
            m_release.insert(QStringLiteral("certificate"), issued);

        const qsizetype requestsBefore = archiveRequests();
        const Outcome run = this->run();
        if (reason.isEmpty()) {
            QVERIFY2(run.started, qPrintable(run.stages.join(u'\n')));
            // Accepting the certificate raises the kept serial to its own, and an older
            // certificate is refused from then on, as the revoked row shows.
            QCOMPARE(m_preferences.get(kept), QString::number(taken + 1));
            return;
        }
        QVERIFY(!run.started);
        QCOMPARE(archiveRequests(), requestsBefore);
        // A refused certificate leaves the kept serial alone, as a refused release does with its
        // own.
        QCOMPARE(m_preferences.get(kept), QString::number(taken));
        QCOMPARE(run.stages.size(), 2);
        QVERIFY2(run.stages.last().startsWith(kFailed) && run.stages.last().contains(reason),
                 qPrintable(run.stages.last()));
    }

    // A release whose build keeps reporting an older version than it was released as would be installed
    // at every start. It is handed to the install script twice in a row at most; then start-up goes on
    // with the installed build, until another release comes.
    void aReleaseIsHandedOverTwiceAtMost() {
        const QString record = m_install + QStringLiteral("/update_handover.json");
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const Outcome outcome = run();
            QVERIFY2(outcome.started, qPrintable(outcome.stages.join(u'\n')));
            QCOMPARE(
                QJsonDocument::fromJson(readAll(record)).object().value(QLatin1String("handed_over")).toInt(),
                attempt);
            // Clears the running flag but not the record on disk, which is why the count reaches 2
            // in the second round.
            QCoro::waitFor(UpdateService::initialize()); // the launcher starts again
        }
        const qsizetype requestsBefore = archiveRequests();
        const Outcome third = run();
        QVERIFY(!third.started);
        QVERIFY(!UpdateService::isUpdating());
        // Only the versions and the failure: the limit is checked before the download.
        QCOMPARE(third.stages.size(), 2);
        QCOMPARE(third.stages[0], versions(QStringLiteral("1.2")));
        QVERIFY2(third.stages[1].startsWith(kFailed) && third.stages[1].contains(QLatin1String("1.2")),
                 qPrintable(third.stages[1]));
        QCOMPARE(archiveRequests(), requestsBefore);

        // Another release is tried afresh.
        m_manifestVersion = QStringLiteral("1.3");
        QVERIFY(serveArchive({{"veltrana_launcher.exe", "MZ"}, {"version.txt", "1.3"}}));
        const Outcome next = run();
        QVERIFY2(next.started, qPrintable(next.stages.join(u'\n')));
        // The record holds one release at a time. With another version the count begins at 1
        // again, although 1.2 had reached its limit.
        const QJsonObject written = QJsonDocument::fromJson(readAll(record)).object();
        QCOMPARE(written.value(QLatin1String("version")).toString(), QStringLiteral("1.3"));
        QCOMPARE(written.value(QLatin1String("handed_over")).toInt(), 1);
    }

    // A script that never says it runs (PowerShell refused by a policy, or ending at once): the launcher
    // does not exit, and the script, should it start late, finds nothing to take.
    void aScriptThatDoesNotStartEndsTheRun() {
        QVERIFY(QFile(m_shimFolder + QStringLiteral("/silent")).open(QIODevice::WriteOnly));
        UpdateService::settings().scriptStartTimeout = 300ms;
        const Outcome outcome = run();
        QVERIFY(!outcome.started);
        QVERIFY(!UpdateService::isUpdating());
        // The four stages of a normal run come first, because everything up to the start of the
        // script succeeded; the fifth is the failure.
        QCOMPARE(outcome.stages.size(), 5);
        QCOMPARE(outcome.stages[3], kInstalling);
        // The limit of 300 ms appears in the text as 0.3.
        QVERIFY2(outcome.stages[4].startsWith(kFailed) && outcome.stages[4].contains(QLatin1String("0.3")),
                 qPrintable(outcome.stages[4]));
        QVERIFY(!QFileInfo::exists(updateFolder() + QStringLiteral("/install.pending")));
        QVERIFY(!QFileInfo::exists(updateFolder() + QStringLiteral("/install.started")));
    }

    void tooLittleRoomStopsTheRunBeforeTheDownload() {
        // 2 to the power of 60 bytes is 2 to the power of 30 gigabytes of 1024³ bytes, the
        // 1073741824.0 in the expected text. The small archive added to it vanishes in the
        // rounding to one decimal.
        UpdateService::settings().freeSpaceMargin = qint64(1) << 60;
        const qsizetype requestsBefore = archiveRequests();
        const Outcome outcome = run();
        QVERIFY(!outcome.started);
        QCOMPARE(outcome.stages.size(), 2);
        // Both sizes as every size in the launcher is written.
        const QRegularExpression text(QRegularExpression::escape(kFailed) +
                                      QStringLiteral("недостаточно места на диске: нужно 1073741824\\.0 ГБ, "
                                                     "свободно (0 Б|\\d+\\.\\d (Б|КБ|МБ|ГБ))$"));
        QVERIFY2(text.match(outcome.stages[1]).hasMatch(), qPrintable(outcome.stages[1]));
        QCOMPARE(archiveRequests(), requestsBefore);
        QVERIFY(!QFileInfo::exists(updateFolder() + QStringLiteral("/launcher-update.zip")));
    }

    void anotherExecutableNameIsWhatTheArchiveMustHold() {
        // This archive has no version.txt and is accepted all the same; the version is compared
        // only when the file is there.
        QVERIFY(serveArchive({{"launcher.exe", "MZ"}}));
        UpdateService::settings().executablePath = m_install + QStringLiteral("/launcher.exe");
        const Outcome outcome = run();
        QVERIFY(outcome.started);
        // The script receives the installed file's own name, in single quotes, and not a fixed
        // one.
        QVERIFY(readAll(updateFolder() + QStringLiteral("/install_update.ps1"))
                    .contains("$exeName = 'launcher.exe'"));
    }

    void manifestAndDownloadFailuresEndTheRun() {
        m_archiveStatus = 404;
        Outcome outcome = run();
        QVERIFY(!outcome.started);
        QCOMPARE(outcome.stages, (QStringList{versions(QStringLiteral("1.2")), kDownloading,
                                              QStringLiteral("Скачивание вернуло HTTP 404")}));
        // The failed run has to give the flag back, or the second run below would be refused as
        // busy.
        QVERIFY(!UpdateService::isUpdating());
        QVERIFY(!QFileInfo::exists(workFolder()));

        // The server has no such path and answers it like a request for the archive. The status
        // set above is still 404, so the manifest is refused with it.
        UpdateService::settings().manifestUrl = m_server.url(QStringLiteral("/launcher/missing.json"));
        outcome = run();
        // init() does not restore this address. It is put back before the checks, so a failing one
        // does not carry the wrong address into later tests.
        UpdateService::settings().manifestUrl = m_server.url(QStringLiteral("/launcher/version.json"));
        QVERIFY(!outcome.started);
        QCOMPARE(outcome.stages, QStringList{QStringLiteral("Манифест обновления вернул HTTP 404")});
        QVERIFY(!UpdateService::isUpdating());
    }

    void unpackingPastItsLimitStopsTheRun() {
        // Zeros pack into a small archive that downloads quickly, while writing out 64 MiB takes
        // far longer than the 1 ms allowed. The program comes after them in the archive.
        QVERIFY(serveArchive(
            {{"zeros.bin", QByteArray(64 * 1024 * 1024, '\0')}, {"veltrana_launcher.exe", "MZ"}}));
        UpdateService::settings().unpackTimeout = 1ms;
        const Outcome outcome = run();
        QVERIFY(!outcome.started);
        QCOMPARE(
            outcome.stages,
            (QStringList{versions(QStringLiteral("1.2")), kDownloading, kUnpacking,
                         QStringLiteral(
                             "Обновление остановлено по таймауту: Распаковка заняла больше 0.001 секунды")}));
        QVERIFY(!UpdateService::isUpdating());
        // The worker is told to stop and takes back what it wrote; the launcher never reaches the folder.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(workFolder()).isEmpty(), 30000);
        // Time for a worker that was still writing to show itself; the folder has to be empty
        // afterwards as well, not just for a moment.
        QTest::qWait(2000);
        QVERIFY(!QFileInfo::exists(workFolder() + QStringLiteral("/veltrana_launcher.exe")));
        QVERIFY(QDir(workFolder()).isEmpty());
    }

    void aSecondCallWhileOneRunsIsRefusedAtOnce() {
        QStringList firstStages;
        bool firstDone = false;
        bool firstStarted = false;
        // The coroutine reads its captures through the lambda object, so that object needs a name
        // and has to live until the coroutine ends. A temporary would be gone after the first
        // suspension.
        auto first = [&]() -> QCoro::Task<> {
            firstStarted = co_await UpdateService::checkAndUpdate(
                [&](const UpdateStage &stage) { firstStages.append(stage.text); },
                [](const UpdateProgress &) {});
            firstDone = true;
        };
        // The call runs until its first wait and then returns, so the flag is already set on the
        // next line although nothing has been downloaded.
        auto task = first();
        QVERIFY(UpdateService::isUpdating());

        QStringList secondStages;
        const bool second = QCoro::waitFor(
            UpdateService::checkAndUpdate([&](const UpdateStage &stage) { secondStages.append(stage.text); },
                                          [](const UpdateProgress &) {}));
        QVERIFY(!second);
        QCOMPARE(secondStages, QStringList{QStringLiteral("Обновление уже выполняется…")});
        // The second call came back while the first was still under way, so the refusal does not
        // wait for the first run to end.
        QVERIFY(!firstDone);

        // The event loop turns inside this macro, and that is what carries the first run to its
        // end.
        QTRY_VERIFY_WITH_TIMEOUT(firstDone, 20000);
        QVERIFY(firstStarted);
        // The first run finishes as if it had been alone; the refused call has not disturbed it.
        QCOMPARE(firstStages.last(), kInstalling);
    }
};

QTEST_GUILESS_MAIN(TestUpdateRun)
#include "tst_update_run.moc"
