// The release tool (tools/release/release.sh) run as a publisher runs it: the versions it takes, the
// builds it refuses because the launcher in them would call itself another version than the one released
// (and would then install the same release at every start), and the manifest it writes: the archive's
// size and the two signatures, checked by openssl against the public half of a key pair made here.
// Beside them it writes the Windows installer, and nothing at all when makensis fails (installing it
// is the Wine test tests/windows/installer.sh).
#include "release_tool_command.h"
#include "test_files.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

using veltrana::test::describe;
using veltrana::test::Finished;
using veltrana::test::readAll;
using veltrana::test::run;
using veltrana::test::writeFile;

namespace {

const QString kBaseUrl = QStringLiteral("https://updates.example/launcher");
// The name the build helpers write the launcher under, and the one productVersion() expects in the
// refusal. Only installer() passes a name of its own, with --exe.
const QString kLauncher = QStringLiteral("veltrana_launcher.exe");

// Runs the tool through bash and returns its result unchecked, so that a test can expect success
// or refusal. `extra` goes after the usual arguments. Without a `signingKey` the manifest is
// expected to hold no signatures, which versions() checks.
Finished release(const QString &build, const QString &version, const QString &out,
                 const QString &signingKey = {}, const QStringList &extra = {}) {
    return run(QStringLiteral("bash"),
               veltrana::test::releaseToolArguments(QStringLiteral(VELTRANA_RELEASE_TOOL), build, version,
                                                    kBaseUrl, out, signingKey) +
                   extra);
}

// A build whose launcher is a shell script: no version resource to read.
bool writeScriptBuild(const QString &build) {
    return writeFile(build + u'/' + kLauncher, "#!/bin/sh\nexit 0\n", true) &&
           writeFile(build + QStringLiteral("/qml/Veltrana/Main.qml"), "import QtQuick\n");
}

// Text that is no JSON object gives an empty object, so a caller comparing the version fails there
// with a readable difference. signedManifest() parses for itself where it wants the parser's error
// text.
QJsonObject manifestIn(const QString &out) {
    return QJsonDocument::fromJson(readAll(out + QStringLiteral("/version.json"))).object();
}

} // namespace

// Qt Test calls each private slot as a test, once for every row of its _data slot where there is
// one, with init() before each call. The tests share no state but the temporary folder. They
// create the build folder in it but leave "out" to the tool, so a missing "out" after a refusal
// proves that nothing was written.
class TestReleaseTool : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir; // a new one for each test

    // Joins the name to the temporary folder and creates nothing.
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Returns the result instead of asserting it, because the tests need both answers: a signature
    // must fit its own text and must not fit a neighbouring one.
    bool verifies(const QString &publicKey, const QString &signature, const QByteArray &text) {
        return veltrana::test::signatureVerifies(m_dir->path(), publicKey, signature.toLatin1(), text);
    }

    // A Windows launcher built by the mingw-w64 tools: with the project's resources
    // (windows/veltrana_launcher.rc) and `productVersion` as their version text, with the resources of
    // the file `rcFile` when one is given, or without resources when neither is.
    void writeWindowsLauncher(const QString &build, const QString &productVersion, const QString &rcFile) {
        if (QStringLiteral(VELTRANA_MINGW_WINDRES).isEmpty() || QStringLiteral(VELTRANA_MINGW_GCC).isEmpty())
            QSKIP("the mingw-w64 tools x86_64-w64-mingw32-windres and -gcc are missing (Debian package "
                  "mingw-w64)");
        const QString work = path(QStringLiteral("windows-build"));
        QVERIFY(writeFile(work + QStringLiteral("/main.c"), "int main(void) { return 0; }\n"));
        // The link arguments for gcc. The resource object is appended below only when there is a
        // resource script, so a launcher without one is linked from main.c alone.
        QStringList linked{QStringLiteral("-o"), build + u'/' + kLauncher, work + QStringLiteral("/main.c")};
        QString rc = rcFile;
        // A version text wins over `rcFile`: when both are given, the project's own resource
        // script is compiled.
        if (!productVersion.isEmpty()) {
            rc = QStringLiteral(VELTRANA_SOURCE_DIR "/windows/veltrana_launcher.rc");
            // The header is written to the work folder, which windres searches first. The numeric
            // version stays 1,2,3,0 whatever the text says, so a row's outcome hangs on the text:
            // "1.2.4" stands beside the numbers 1,2,3,0 and a release of 1.2.3 must still be
            // refused.
            QVERIFY(writeFile(work + QStringLiteral("/veltrana_version.h"),
                              "#pragma once\n#define VELTRANA_RC_VERSION_NUMBERS 1,2,3,0\n"
                              "#define VELTRANA_RC_VERSION_TEXT \"" +
                                  productVersion.toUtf8() + "\"\n"));
        }
        if (!rc.isEmpty()) {
            const QString object = work + QStringLiteral("/resources.o");
            // COFF output is an object file that gcc can link like any other, which is how the
            // resources get into the launcher.
            const Finished windres =
                run(QStringLiteral(VELTRANA_MINGW_WINDRES),
                    {QStringLiteral("-I"), work, QStringLiteral("-I"),
                     QStringLiteral(VELTRANA_SOURCE_DIR "/windows"), rc, QStringLiteral("-O"),
                     QStringLiteral("coff"), QStringLiteral("-o"), object});
            QVERIFY2(windres.ran && windres.exitCode == 0, qPrintable(describe(windres)));
            linked << object;
        }
        const Finished gcc = run(QStringLiteral(VELTRANA_MINGW_GCC), linked);
        QVERIFY2(gcc.ran && gcc.exitCode == 0, qPrintable(describe(gcc)));
    }

private slots:
    // Runs before every test and every data row. Assigning the new folder destroys the old one
    // with its contents, so an "out" left by an earlier row can't be taken for this row's. When
    // the check fails, Qt Test doesn't run the test itself.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // The rule behind the rows: one or more parts of ASCII digits, joined by single dots, with at
    // most 18 digits in a part, and nothing before or after.
    void versions_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("one number") << QStringLiteral("1") << true;
        QTest::newRow("three parts") << QStringLiteral("1.0.3") << true;
        QTest::newRow("date and build") << QStringLiteral("2024.12.16.7") << true;
        // Leading zeros are kept, not normalised: versions() expects "007.1" unchanged in the
        // manifest and in the archive's name.
        QTest::newRow("leading zeros") << QStringLiteral("007.1") << true;
        // The largest part allowed. Any 18-digit number fits a signed 64-bit integer, whose
        // maximum, 9223372036854775807, has 19 digits.
        QTest::newRow("18-digit part") << QStringLiteral("1.999999999999999999") << true;
        QTest::newRow("build metadata") << QStringLiteral("1.0.3+7") << false;
        QTest::newRow("pre-release") << QStringLiteral("1.0.3-rc1") << false;
        QTest::newRow("letter prefix") << QStringLiteral("v1.0") << false;
        QTest::newRow("double dot") << QStringLiteral("1..2") << false;
        QTest::newRow("leading dot") << QStringLiteral(".1") << false;
        QTest::newRow("trailing dot") << QStringLiteral("1.") << false;
        QTest::newRow("trailing blank") << QStringLiteral("1.0 ") << false;
        QTest::newRow("leading blank") << QStringLiteral(" 1.0") << false;
        QTest::newRow("line feed after") << QStringLiteral("1.0\n") << false;
        // Each line is a valid version by itself, so a check that works line by line would let
        // this through. The version has to be matched as one whole text.
        QTest::newRow("line feed between") << QStringLiteral("1.0\n2") << false;
        QTest::newRow("empty") << QString() << false;
        // This number would still fit 64 bits. It is refused for its count of digits, which is
        // simpler to check than the value and leaves no 19-digit number that could overflow.
        QTest::newRow("19-digit part") << QStringLiteral("1.1000000000000000000") << false;
        QTest::newRow("comma") << QStringLiteral("1,0") << false;
        // The last character is U+0417, which looks like the digit 3 but is a letter.
        QTest::newRow("Cyrillic ze for three") << QStringLiteral("1.0.З") << false;
        // Unicode counts the characters in this row and the next two as decimal digits, so a test
        // for "any digit" is too wide: only 0 to 9 may pass.
        QTest::newRow("Arabic-Indic digits") << QStringLiteral("١.٢") << false;
        QTest::newRow("Devanagari digits") << QStringLiteral("१.२") << false;
        QTest::newRow("full-width digits") << QStringLiteral("１.０") << false;
    }
    // The launcher is a script and there is no version.txt, so nothing in the build can contradict
    // the version and the outcome depends on its form alone.
    void versions() {
        QFETCH(QString, version);
        QFETCH(bool, accepted);
        const QString build = path(QStringLiteral("build"));
        const QString out = path(QStringLiteral("out"));
        QVERIFY(writeScriptBuild(build));

        const Finished finished = release(build, version, out);
        QVERIFY2(finished.ran, qPrintable(describe(finished)));
        if (!accepted) {
            QVERIFY2(finished.exitCode == 1, qPrintable(describe(finished)));
            // The message must be the first thing printed and must quote the version exactly as
            // given, blanks and line feeds included.
            QVERIFY2(finished.output.startsWith(QStringLiteral("release: version '") + version + u'\''),
                     qPrintable(finished.output));
            QVERIFY2(finished.output.contains(QStringLiteral("digits joined by single dots")),
                     qPrintable(finished.output));
            // The version has to be checked before the output folder is made, since even an empty
            // folder fails here.
            QVERIFY(!QFileInfo::exists(out));
            return;
        }
        QVERIFY2(finished.exitCode == 0, qPrintable(describe(finished)));
        const QString archive = out + QStringLiteral("/launcher-") + version + QStringLiteral(".zip");
        const QJsonObject manifest = manifestIn(out);
        QCOMPARE(manifest.value(QStringLiteral("version")).toString(), version);
        QCOMPARE(manifest.value(QStringLiteral("url")).toString(),
                 kBaseUrl + QStringLiteral("/launcher-") + version + QStringLiteral(".zip"));
        // Tells a JSON number from a string holding digits. toInteger() gives 0 for a string, so
        // without this line a wrong type would show up only as a wrong size.
        QVERIFY(manifest.value(QStringLiteral("size")).isDouble());
        QCOMPARE(manifest.value(QStringLiteral("size")).toInteger(), QFileInfo(archive).size());
        // No key was passed, so both fields must be absent: an empty signature would fail here
        // too.
        QVERIFY(!manifest.contains(QStringLiteral("signature")));
        QVERIFY(!manifest.contains(QStringLiteral("release_signature")));
    }

    // The build's own version.txt, where it says something, is the version released.
    void versionText_data() {
        // Every row is released as 1.2.3. Blanks, line ends and a byte-order mark around the text
        // don't count; what remains must equal the version character for character, or be empty.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("same") << QByteArray("1.2.3\n") << true;
        // The blank after \xBF also ends the hex escape. Written without it, the digit 1 would be
        // read as part of the escape and the version would lose its first character.
        QTest::newRow("byte-order mark and CR LF") << QByteArray("\xEF\xBB\xBF 1.2.3\r\n") << true;
        QTest::newRow("blank") << QByteArray(" \n\t\n") << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("another version") << QByteArray("1.2.4\n") << false;
        // Unlike a ProductVersion, this text isn't cut at the "+": "1.2.3+9" is refused here and
        // accepted in productVersion_data().
        QTest::newRow("build metadata") << QByteArray("1.2.3+9\n") << false;
        // Compared as text, not part by part as numbers, so a trailing ".0" makes it another
        // version.
        QTest::newRow("extra part") << QByteArray("1.2.3.0") << false;
        // The first line alone would match, so the tool may not stop reading there.
        QTest::newRow("two lines") << QByteArray("1.2.3\n1.2.4\n") << false;
    }
    // The launcher is a script without a version resource, which leaves version.txt as the only
    // thing in the build that can disagree with 1.2.3.
    void versionText() {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        const QString build = path(QStringLiteral("build"));
        const QString out = path(QStringLiteral("out"));
        QVERIFY(writeScriptBuild(build));
        QVERIFY(writeFile(build + QStringLiteral("/version.txt"), text));

        const Finished finished = release(build, QStringLiteral("1.2.3"), out);
        QVERIFY2(finished.ran, qPrintable(describe(finished)));
        if (accepted) {
            QVERIFY2(finished.exitCode == 0, qPrintable(describe(finished)));
            QCOMPARE(manifestIn(out).value(QStringLiteral("version")).toString(), QStringLiteral("1.2.3"));
            return;
        }
        QVERIFY2(finished.exitCode == 1, qPrintable(describe(finished)));
        QVERIFY2(finished.output.startsWith(QStringLiteral("release: the build's version.txt says '")),
                 qPrintable(finished.output));
        QVERIFY(!QFileInfo::exists(out));
    }

    // The ProductVersion of the launcher's version resource, up to its first "+", is the version
    // released: that is what the installed launcher compares with the manifest's.
    void productVersion_data() {
        // Each row sets `productVersion` or `rcFile` or neither, never both, as
        // writeWindowsLauncher() would ignore the file beside a version text.
        QTest::addColumn<QString>("productVersion");
        QTest::addColumn<QString>("rcFile");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("accepted");
        const QString none;
        const QString neutral =
            QStringLiteral(VELTRANA_SOURCE_DIR "/tests/windows/fixtures/version_neutral.rc");
        QTest::newRow("build metadata after +")
            << QStringLiteral("1.2.3+9") << none << QStringLiteral("1.2.3") << true;
        QTest::newRow("same") << QStringLiteral("1.2.3") << none << QStringLiteral("1.2.3") << true;
        QTest::newRow("another version")
            << QStringLiteral("1.2.4") << none << QStringLiteral("1.2.3") << false;
        QTest::newRow("pre-release") << QStringLiteral("1.2.3-rc1") << none << QStringLiteral("1.2.3")
                                     << false;
        QTest::newRow("extra part") << QStringLiteral("1.2.3.0") << none << QStringLiteral("1.2.3") << false;
        QTest::newRow("metadata as a part")
            << QStringLiteral("1.2.3+9") << none << QStringLiteral("1.2.3.9") << false;
        // This row and the next belong together. A tool that found no version in the fixture would
        // accept any release, as in the last row; refusing 3.1.1 shows that 3.1.0 was really read.
        QTest::newRow("blank table, then the neutral one")
            << none << neutral << QStringLiteral("3.1.0") << true;
        QTest::newRow("neutral table differs") << none << neutral << QStringLiteral("3.1.1") << false;
        // Nothing in the launcher contradicts the release, so any well-formed version is accepted.
        QTest::newRow("no version resource") << none << none << QStringLiteral("9.9.9") << true;
    }
    void productVersion() {
        QFETCH(QString, productVersion);
        QFETCH(QString, rcFile);
        QFETCH(QString, version);
        QFETCH(bool, accepted);
        const QString build = path(QStringLiteral("build"));
        const QString out = path(QStringLiteral("out"));
        // gcc writes the launcher straight into this folder and doesn't create folders itself, so
        // it must exist before the link.
        QVERIFY(QDir().mkpath(build));
        writeWindowsLauncher(build, productVersion, rcFile);
        if (QTest::currentTestFailed())
            return;

        const Finished finished = release(build, version, out);
        QVERIFY2(finished.ran, qPrintable(describe(finished)));
        if (accepted) {
            QVERIFY2(finished.exitCode == 0, qPrintable(describe(finished)));
            QCOMPARE(manifestIn(out).value(QStringLiteral("version")).toString(), version);
            return;
        }
        QVERIFY2(finished.exitCode == 1, qPrintable(describe(finished)));
        QVERIFY2(finished.output.startsWith(QStringLiteral("release: ") + kLauncher +
                                            QStringLiteral(" has ProductVersion '")),
                 qPrintable(finished.output));
        // As in versions(), the refusal has to come before the output folder is made.
        QVERIFY(!QFileInfo::exists(out));
    }

    // The installer is written unless --no-installer asks otherwise, only for a launcher name that can
    // stand in its shortcuts and commands as it is, and never in part: a makensis that fails after
    // writing some of its output leaves the host folder untouched.
    void installer_data() {
        QTest::addColumn<QString>("launcher");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("makensis"); // a script put in its place, or empty for the real one
        QTest::addColumn<QString>("refusal");     // what the tool says when it writes nothing
        QTest::addColumn<bool>("installer");
        const QStringList none;
        const QStringList noInstaller{QStringLiteral("--no-installer")};
        const QByteArray real;
        // The script goes through its arguments, strips "-DOUTFILE=" from the one that has it,
        // writes "MZpart" to the path that is left, and then exits with 1. Given
        // -DOUTFILE=/x/setup.exe, it leaves six bytes in /x/setup.exe, the partial installer that
        // must not reach the output folder.
        const QByteArray failing =
            "#!/bin/sh\nfor a; do case \"$a\" in -DOUTFILE=*) printf MZpart > "
            "\"${a#-DOUTFILE=}\" ;; esac; done\necho 'Error: out of disk' >&2\nexit 1\n";
        // Reports success but leaves no file, so the tool can't go by the exit status alone and
        // has to look for the output.
        const QByteArray silent = "#!/bin/sh\nexit 0\n";
        const QString spaced = QStringLiteral("veltrana launcher.exe");
        QTest::newRow("default") << kLauncher << none << real << QString() << true;
        QTest::newRow("--no-installer") << kLauncher << noInstaller << real << QString() << false;
        QTest::newRow("makensis fails after writing")
            << kLauncher << none << failing << QStringLiteral("release: makensis failed") << false;
        QTest::newRow("makensis writes nothing")
            << kLauncher << none << silent << QStringLiteral("release: makensis wrote no installer") << false;
        // With --no-installer a broken makensis must not matter: the archive and the manifest are
        // still written.
        QTest::newRow("failing makensis not asked for")
            << kLauncher << noInstaller << failing << QString() << false;
        QTest::newRow("name with a blank")
            << spaced << none << real << QStringLiteral("release: the installer needs a launcher name")
            << false;
        // The blank is a problem for the installer only, so the same name is accepted when none is
        // asked for.
        QTest::newRow("name with a blank, no installer")
            << spaced << noInstaller << real << QString() << false;
    }
    void installer() {
        QFETCH(QString, launcher);
        QFETCH(QStringList, options);
        QFETCH(QByteArray, makensis);
        QFETCH(QString, refusal);
        QFETCH(bool, installer);
        const QString build = path(QStringLiteral("build"));
        const QString out = path(QStringLiteral("out"));
        // Written here and not by writeScriptBuild(), which knows only the usual launcher name.
        QVERIFY(writeFile(build + u'/' + launcher, "#!/bin/sh\nexit 0\n", true));
        QVERIFY(writeFile(build + QStringLiteral("/qml/Veltrana/Main.qml"), "import QtQuick\n"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!makensis.isEmpty()) {
            const QString tools = path(QStringLiteral("tools"));
            QVERIFY(writeFile(tools + QStringLiteral("/makensis"), makensis, true));
            environment.insert(QStringLiteral("PATH"),
                               tools + u':' + environment.value(QStringLiteral("PATH")));
        } else if (QStandardPaths::findExecutable(QStringLiteral("makensis")).isEmpty()) {
            QSKIP("makensis is missing (Debian package nsis)");
        }

        // The arguments are put together here because release() has no way to pass a changed
        // environment.
        QStringList arguments = veltrana::test::releaseToolArguments(
            QStringLiteral(VELTRANA_RELEASE_TOOL), build, QStringLiteral("1.2.3"), kBaseUrl, out);
        arguments << QStringLiteral("--exe") << launcher << options;
        const Finished finished = run(QStringLiteral("bash"), arguments, environment);
        QVERIFY2(finished.ran, qPrintable(describe(finished)));
        if (!refusal.isEmpty()) {
            QVERIFY2(finished.exitCode == 1, qPrintable(describe(finished)));
            // Searched for anywhere in the output, not just at its start, which leaves room for
            // what makensis prints itself, such as the failing script's "Error: out of disk".
            QVERIFY2(finished.output.contains(refusal), qPrintable(finished.output));
            QVERIFY(!QFileInfo::exists(out));
            return;
        }
        QVERIFY2(finished.exitCode == 0, qPrintable(describe(finished)));
        // The folder must hold exactly these files. Hidden entries are listed too, so a temporary
        // file left behind fails the comparison.
        QStringList written{QStringLiteral("launcher-1.2.3.zip"), QStringLiteral("version.json")};
        if (installer)
            written << QStringLiteral("VeltranaSetup-1.2.3.exe");
        // The listing comes sorted by name, so the expected names must be as well. The order is
        // case-sensitive: "VeltranaSetup" comes before "launcher", although it was appended last.
        written.sort();
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                 written);
        QCOMPARE(manifestIn(out).value(QStringLiteral("version")).toString(), QStringLiteral("1.2.3"));
        if (installer) {
            // A 64-bit Windows program: "MZ", then at the offset in 0x3C the "PE" header for x86-64.
            const QByteArray setup = readAll(out + QStringLiteral("/VeltranaSetup-1.2.3.exe"));
            QVERIFY(setup.startsWith("MZ"));
            // The offset is read from bytes 0x3C to 0x3F, so the file must reach past them before
            // the next line touches them.
            QVERIFY(setup.size() > 0x40);
            const auto header = qFromLittleEndian<quint32>(setup.constData() + 0x3C);
            // Six bytes are compared: four of the "PE" signature and two of the machine type.
            QVERIFY(header + 6 <= quint32(setup.size()));
            // The length is given because the text holds zero bytes; without it the array would
            // end after "PE". The bytes 64 86 are 0x8664, x86-64, in little-endian order.
            QCOMPARE(setup.mid(header, 6), QByteArray("PE\0\0\x64\x86", 6));
        }
    }

    // "signature" stays what launchers released so far check; "release_signature" covers the size too.
    void signedManifest() {
        QString publicKey;
        QString failure;
        // Made in the test's temporary folder, so the key pair disappears with it.
        const QString secretKey = veltrana::test::makeKeyPair(m_dir->path(), publicKey, &failure);
        QVERIFY2(!secretKey.isEmpty(), qPrintable(failure));

        const QString build = path(QStringLiteral("build"));
        const QString out = path(QStringLiteral("out"));
        QVERIFY(writeScriptBuild(build));
        const Finished finished = release(build, QStringLiteral("2024.12.16.7"), out, secretKey);
        QVERIFY2(finished.ran && finished.exitCode == 0, qPrintable(describe(finished)));

        QJsonParseError error;
        const QJsonDocument document =
            QJsonDocument::fromJson(readAll(out + QStringLiteral("/version.json")), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        const QJsonObject manifest = document.object();
        const QByteArray archive = readAll(out + QStringLiteral("/launcher-2024.12.16.7.zip"));
        QVERIFY(!archive.isEmpty());
        // Computed from the archive on disk, not taken from the manifest, and used in every signed
        // text below. A wrong "sha256" field can therefore not confirm itself.
        const QByteArray digest = QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex();
        QCOMPARE(manifest.value(QStringLiteral("sha256")).toString().toLatin1(), digest);
        QVERIFY(manifest.value(QStringLiteral("size")).isDouble());
        QCOMPARE(manifest.value(QStringLiteral("size")).toInteger(), archive.size());

        const QByteArray size = QByteArray::number(archive.size());
        const QString signature = manifest.value(QStringLiteral("signature")).toString();
        const QString releaseSignature = manifest.value(QStringLiteral("release_signature")).toString();
        // The signed texts are lines joined by line feeds with none at the end. For an archive of
        // 5000 bytes, "signature" covers the version and the digest, and "release_signature"
        // covers the version, the digest and "5000". These two checks come first because the
        // refusals below mean something only for signatures that do fit their own text.
        QVERIFY(verifies(publicKey, signature, "2024.12.16.7\n" + digest));
        QVERIFY(verifies(publicKey, releaseSignature, "2024.12.16.7\n" + digest + '\n' + size));
        // Each over its own text exactly: not the other's, not with a final line feed.
        QVERIFY(!verifies(publicKey, signature, "2024.12.16.7\n" + digest + '\n' + size));
        QVERIFY(!verifies(publicKey, releaseSignature, "2024.12.16.7\n" + digest));
        QVERIFY(!verifies(publicKey, releaseSignature, "2024.12.16.7\n" + digest + '\n' + size + '\n'));

        // The statement of the launcher release: the archive's digest and size, a serial, an expiry
        // and the key. A second release into the folder gets a higher serial.
        const QJsonObject statement = manifest.value(QStringLiteral("release")).toObject();
        const qint64 serial = statement.value(QStringLiteral("serial")).toInteger();
        // The serial follows the clock, in seconds since 1970. The two minutes allow for the time
        // between the tool's run and this line.
        QVERIFY(qAbs(serial - QDateTime::currentSecsSinceEpoch()) < 120);
        const QString expires = statement.value(QStringLiteral("expires")).toString();
        // No lifetime was passed, so this is the tool's default of 30 days.
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().addDays(30).secsTo(QDateTime::fromString(expires, Qt::ISODate))) <
                120);
        const QByteArray keyId = veltrana::test::keyIdOf(m_dir->path(), publicKey);
        QCOMPARE(statement.value(QStringLiteral("key_id")).toString().toLatin1(), keyId);
        // Eight lines: two fixed words, the version, the digest, the size, the serial, the expiry
        // and the key's id, with no line feed after the last. The serial and expiry are taken from
        // the statement itself, so the signature is checked against the values a reader of the
        // manifest would see.
        const QByteArray text = "veltrana-release\nlauncher\n2024.12.16.7\n" + digest + '\n' + size + '\n' +
                                QByteArray::number(serial) + '\n' + expires.toLatin1() + '\n' + keyId;
        QVERIFY(verifies(publicKey, statement.value(QStringLiteral("signature")).toString(), text));
        QVERIFY(!verifies(publicKey, statement.value(QStringLiteral("signature")).toString(), text + '\n'));

        // The same version into the same folder, likely within the same second. The clock alone
        // could then give an equal serial, but the new one must be strictly higher.
        const Finished again = release(build, QStringLiteral("2024.12.16.7"), out, secretKey);
        QVERIFY2(again.succeeded(), qPrintable(describe(again)));
        const QJsonObject next =
            QJsonDocument::fromJson(readAll(out + QStringLiteral("/version.json"))).object().value(QStringLiteral("release")).toObject();
        QVERIFY(next.value(QStringLiteral("serial")).toInteger() > serial);
    }

    // The root's certificate of a release key (certify_key.sh) is signed over the key, its serial and its
    // expiry, and goes into the statement as it is: named with --certificate, or found beside the
    // signing key. One of another key is refused with nothing written.
    void certifiedKey() {
        // Each key pair gets a folder of its own, as the secret key has a fixed file name,
        // secret.pem. It also keeps the certificate copied beside the first key below away from
        // the stranger's key.
        const QString keys = path(QStringLiteral("keys"));
        const QString roots = path(QStringLiteral("root"));
        const QString strangers = path(QStringLiteral("stranger"));
        QVERIFY(QDir().mkpath(keys) && QDir().mkpath(roots) && QDir().mkpath(strangers));
        QString publicKey, rootPublic, strangerPublic;
        const QString secretKey = veltrana::test::makeKeyPair(keys, publicKey);
        const QString rootSecret = veltrana::test::makeKeyPair(roots, rootPublic);
        QVERIFY(!secretKey.isEmpty() && !rootSecret.isEmpty() &&
                !veltrana::test::makeKeyPair(strangers, strangerPublic).isEmpty());
        const QString certify = QStringLiteral(VELTRANA_SOURCE_DIR "/tools/release/certify_key.sh");
        const QString certificateFile = path(QStringLiteral("certificate.json"));
        // The serial 5 and the 10 days differ from what a release statement gets by default, a
        // serial from the clock and 30 days, so the values checked below can only come from these
        // options.
        const Finished certified =
            run(QStringLiteral("bash"), {certify, QStringLiteral("--root-key"), rootSecret, QStringLiteral("--key"),
                                         publicKey, QStringLiteral("--out"), certificateFile, QStringLiteral("--serial"),
                                         QStringLiteral("5"), QStringLiteral("--expires-in"), QStringLiteral("10")});
        QVERIFY2(certified.succeeded(), qPrintable(describe(certified)));
        const QByteArray certificateLine = readAll(certificateFile).trimmed();
        const QJsonObject certificate = QJsonDocument::fromJson(certificateLine).object();
        const QByteArray raw = veltrana::test::rawPublicKey(m_dir->path(), publicKey);
        QCOMPARE(QByteArray::fromBase64(certificate.value(QStringLiteral("key")).toString().toLatin1()), raw);
        QCOMPARE(certificate.value(QStringLiteral("serial")).toInteger(), 5);
        const QString expires = certificate.value(QStringLiteral("expires")).toString();
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().addDays(10).secsTo(QDateTime::fromString(expires, Qt::ISODate))) <
                120);
        // Four lines without a final line feed: a fixed word, the raw key in hex, the serial and
        // the expiry. In the certificate the same key is written in base64.
        const QByteArray text = "veltrana-release-key\n" + raw.toHex() + "\n5\n" + expires.toLatin1();
        const QString rootSignature = certificate.value(QStringLiteral("signature")).toString();
        QVERIFY(verifies(rootPublic, rootSignature, text));
        // The root vouches for the release key, so the signature must not verify with the release
        // key itself.
        QVERIFY(!verifies(publicKey, rootSignature, text));

        const QString build = path(QStringLiteral("build"));
        QVERIFY(writeScriptBuild(build));
        // Returns the value as found. A missing statement or certificate gives an undefined value,
        // which never equals the expected object, so the comparisons below fail instead of passing
        // on two empty ones.
        const auto embedded = [](const QString &out) {
            return QJsonDocument::fromJson(readAll(out + QStringLiteral("/version.json")))
                .object()
                .value(QStringLiteral("release"))
                .toObject()
                .value(QStringLiteral("certificate"));
        };
        // At this point no certificate lies beside the signing key, so the one in the manifest can
        // only have come from --certificate.
        const QString named = path(QStringLiteral("named"));
        const Finished withCertificate =
            release(build, QStringLiteral("1.1"), named, secretKey, {QStringLiteral("--certificate"), certificateFile});
        QVERIFY2(withCertificate.succeeded(), qPrintable(describe(withCertificate)));
        // Compared as JSON values, so the order of the fields and the blanks between them don't
        // matter.
        QCOMPARE(embedded(named), QJsonValue(certificate));

        const QString beside = path(QStringLiteral("beside"));
        // Copied only after the release above, which would otherwise find this file by itself. The
        // next release gets no --certificate and has to pick it up from the signing key's folder.
        QVERIFY(QFile::copy(certificateFile, keys + QStringLiteral("/release-key.json")));
        const Finished found = release(build, QStringLiteral("1.1"), beside, secretKey);
        QVERIFY2(found.succeeded(), qPrintable(describe(found)));
        QCOMPARE(embedded(beside), QJsonValue(certificate));

        const QString refused = path(QStringLiteral("refused"));
        // Signs with the stranger's key but names the certificate of the first key. The two don't
        // belong together, and the message has to say so.
        const Finished stranger = release(build, QStringLiteral("1.1"), refused,
                                          strangers + QStringLiteral("/secret.pem"),
                                          {QStringLiteral("--certificate"), certificateFile});
        QVERIFY2(stranger.ran && stranger.exitCode != 0 && stranger.output.contains(QStringLiteral("another key")),
                 qPrintable(describe(stranger)));
        QVERIFY(!QFileInfo::exists(refused + QStringLiteral("/version.json")));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestReleaseTool)
#include "tst_release_tool.moc"
