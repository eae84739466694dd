// The game's release tool (tools/release/game_release.sh) and the stand-in game
// (tools/release/standin_game.sh) run as a publisher runs them: the manifest against the files it
// names, its signature checked by openssl against the public half of a key pair made here, the files
// stored once by their digest across releases, and the game folders refused with the release folder left
// exactly as it was.
#include "release_tool_command.h"
#include "test_files.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using veltrana::test::describe;
using veltrana::test::Finished;
using veltrana::test::readAll;
using veltrana::test::run;
using veltrana::test::writeFile;

namespace {

Finished gameRelease(const QString &game, const QString &version, const QString &out,
                     const QString &key = {}, const QStringList &extra = {}) {
    QStringList arguments{QStringLiteral(VELTRANA_GAME_RELEASE_TOOL),
                          QStringLiteral("--game"),
                          game,
                          QStringLiteral("--version"),
                          version,
                          QStringLiteral("--out"),
                          out};
    if (!key.isEmpty())
        arguments << QStringLiteral("--sign-key") << key;
    return run(QStringLiteral("bash"), arguments + extra);
}

QByteArray sha256(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Every file under `folder` by its relative path, with its bytes.
QMap<QString, QByteArray> filesIn(const QString &folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readAll(path));
    }
    return files;
}

// The game of the first release: a launcher-started script, data in nested folders, two files with the
// same bytes (stored once) and an empty one.
const std::pair<QString, QByteArray> kGame[] = {
    {QStringLiteral("Kestrune.exe"), "#!/bin/sh\nexit 0\n"},
    {QStringLiteral("data/maps/north.map"), QByteArray(70000, 'n')},
    {QStringLiteral("data/maps/copy of north.map"), QByteArray(70000, 'n')},
    {QStringLiteral("data/textures/ui/Ёлка.tex"), "texture"},
    {QStringLiteral("data/empty.txt"), QByteArray()},
    {QStringLiteral("readme.txt"), "Kestrune\n"},
};

} // namespace

class TestGameRelease : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir; // a new one for each test

    QString path(const QString &name) const { return m_dir->filePath(name); }

    bool writeGame(const QString &game) {
        for (const auto &[name, bytes] : kGame)
            if (!writeFile(game + u'/' + name, bytes, name == QLatin1String("Kestrune.exe")))
                return false;
        return true;
    }

    QString makeKeyPair(QString &publicKey) { return veltrana::test::makeKeyPair(m_dir->path(), publicKey); }
    bool verifies(const QString &publicKey, const QByteArray &signature, const QByteArray &text) {
        return veltrana::test::signatureVerifies(m_dir->path(), publicKey, signature, text);
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // Each entry names a file of the game by its size and digest, and files/ holds exactly those bytes.
    void signedRelease() {
        QString publicKey;
        const QString secretKey = makeKeyPair(publicKey);
        QVERIFY(!secretKey.isEmpty());
        const QString game = path(QStringLiteral("game"));
        const QString out = path(QStringLiteral("out"));
        QVERIFY(writeGame(game));
        QVERIFY(QDir().mkpath(game + QStringLiteral("/data/sounds"))); // empty: named, not released

        const Finished finished = gameRelease(game, QStringLiteral("2024.12.16.7"), out, secretKey);
        QVERIFY2(finished.ran && finished.exitCode == 0, qPrintable(describe(finished)));
        QVERIFY2(finished.output.contains(QStringLiteral("data/sounds")), qPrintable(finished.output));

        const QByteArray manifestBytes = readAll(out + QStringLiteral("/manifest.json"));
        QJsonParseError error;
        const QJsonObject manifest = QJsonDocument::fromJson(manifestBytes, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QCOMPARE(manifest.value(QStringLiteral("version")).toString(), QStringLiteral("2024.12.16.7"));

        QStringList expectedPaths;
        QSet<QByteArray> digests;
        for (const auto &[name, bytes] : kGame) {
            expectedPaths << name;
            digests.insert(sha256(bytes));
        }
        std::sort(expectedPaths.begin(), expectedPaths.end(),
                  [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
        QStringList paths;
        for (const QJsonValue &value : manifest.value(QStringLiteral("files")).toArray()) {
            const QJsonObject entry = value.toObject();
            const QString name = entry.value(QStringLiteral("path")).toString();
            paths << name;
            const QByteArray bytes = readAll(game + u'/' + name);
            QCOMPARE(entry.value(QStringLiteral("sha256")).toString().toLatin1(), sha256(bytes));
            QVERIFY(entry.value(QStringLiteral("size")).isDouble());
            QCOMPARE(entry.value(QStringLiteral("size")).toInteger(), bytes.size());
            const bool executable = name == QLatin1String("Kestrune.exe");
            QCOMPARE(entry.contains(QStringLiteral("executable")), executable);
            if (executable)
                QCOMPARE(entry.value(QStringLiteral("executable")), QJsonValue(true));
        }
        QCOMPARE(paths, expectedPaths);

        // Each distinct content once, under its own digest.
        const QMap<QString, QByteArray> stored = filesIn(out + QStringLiteral("/files"));
        QCOMPARE(stored.size(), digests.size());
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            QVERIFY2(digests.contains(it.key().toLatin1()), qPrintable(it.key()));
            QCOMPARE(sha256(it.value()), it.key().toLatin1());
        }
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                 (QStringList{QStringLiteral("files"), QStringLiteral("manifest.json"),
                              QStringLiteral("manifest.json.sig"), QStringLiteral("release.json")}));

        // One line without a line feed, over the manifest's exact bytes and nothing else.
        const QByteArray signature = readAll(out + QStringLiteral("/manifest.json.sig"));
        QVERIFY(!signature.contains('\n'));
        QVERIFY(verifies(publicKey, signature, manifestBytes));
        QVERIFY(!verifies(publicKey, signature, manifestBytes + '\n'));
        QVERIFY(!verifies(publicKey, signature, manifestBytes.chopped(1)));

        // The statement over the manifest's digest and length, its serial, its expiry and its key.
        const QJsonObject statement = QJsonDocument::fromJson(readAll(out + QStringLiteral("/release.json"))).object();
        const qint64 serial = statement.value(QStringLiteral("serial")).toInteger();
        QVERIFY(qAbs(serial - QDateTime::currentSecsSinceEpoch()) < 120);
        const QString expires = statement.value(QStringLiteral("expires")).toString();
        const QDateTime expiry = QDateTime::fromString(expires, Qt::ISODate);
        QVERIFY2(expires.endsWith(u'Z') && qAbs(QDateTime::currentDateTimeUtc().addDays(30).secsTo(expiry)) < 120,
                 qPrintable(expires));
        const QByteArray keyId = veltrana::test::keyIdOf(m_dir->path(), publicKey);
        QCOMPARE(statement.value(QStringLiteral("key_id")).toString().toLatin1(), keyId);
        const QByteArray text = "veltrana-release\ngame\n2024.12.16.7\n" + sha256(manifestBytes) + '\n' +
                                QByteArray::number(manifestBytes.size()) + '\n' + QByteArray::number(serial) +
                                '\n' + expires.toLatin1() + '\n' + keyId;
        const QByteArray statementSignature = statement.value(QStringLiteral("signature")).toString().toLatin1();
        QVERIFY(verifies(publicKey, statementSignature, text));
        QVERIFY(!verifies(publicKey, statementSignature, QByteArray(text).replace("\ngame\n", "\nlauncher\n")));
    }

    // Every signed release gets a higher serial than the one the folder holds: one asked for that is not
    // higher is refused with the folder as it was. The expiry is as many days away as asked.
    void statementSerials() {
        QString publicKey;
        const QString secretKey = makeKeyPair(publicKey);
        QVERIFY(!secretKey.isEmpty());
        const QString game = path(QStringLiteral("game"));
        const QString out = path(QStringLiteral("out"));
        QVERIFY(writeGame(game));
        const auto statement = [&out] {
            return QJsonDocument::fromJson(readAll(out + QStringLiteral("/release.json"))).object();
        };
        const qint64 ahead = QDateTime::currentSecsSinceEpoch() + 1000;
        const Finished first = gameRelease(game, QStringLiteral("1.0"), out, secretKey,
                                           {QStringLiteral("--serial"), QString::number(ahead)});
        QVERIFY2(first.succeeded(), qPrintable(describe(first)));
        QCOMPARE(statement().value(QStringLiteral("serial")).toInteger(), ahead);

        // The time is behind the serial held: one more than that.
        const Finished second = gameRelease(game, QStringLiteral("1.1"), out, secretKey,
                                            {QStringLiteral("--expires-in"), QStringLiteral("2")});
        QVERIFY2(second.succeeded(), qPrintable(describe(second)));
        QCOMPARE(statement().value(QStringLiteral("serial")).toInteger(), ahead + 1);
        const QDateTime expiry =
            QDateTime::fromString(statement().value(QStringLiteral("expires")).toString(), Qt::ISODate);
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().addDays(2).secsTo(expiry)) < 120);

        const QMap<QString, QByteArray> before = filesIn(out);
        for (const QString &serial : {QString::number(ahead + 1), QString::number(ahead), QStringLiteral("0"),
                                      QStringLiteral("x")}) {
            const Finished refused = gameRelease(game, QStringLiteral("1.2"), out, secretKey,
                                                 {QStringLiteral("--serial"), serial});
            QVERIFY2(refused.ran && refused.exitCode != 0, qPrintable(describe(refused)));
        }
        QCOMPARE(filesIn(out), before);
    }

    // A release over an earlier one stores only what changed, rewrites no stored file, and leaves no
    // signature of the earlier manifest behind when it is not signed.
    void nextRelease() {
        QString publicKey;
        const QString secretKey = makeKeyPair(publicKey);
        QVERIFY(!secretKey.isEmpty());
        const QString game = path(QStringLiteral("game"));
        const QString out = path(QStringLiteral("out"));
        QVERIFY(writeGame(game));
        const Finished first = gameRelease(game, QStringLiteral("1.0"), out, secretKey);
        QVERIFY2(first.ran && first.exitCode == 0, qPrintable(describe(first)));
        const QString files = out + QStringLiteral("/files");
        const QMap<QString, QByteArray> before = filesIn(files);
        // A stored file dated back: a rewrite would date it anew.
        const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-3);
        for (const QString &name : before.keys()) {
            QFile blob(files + u'/' + name);
            QVERIFY(blob.open(QIODevice::ReadWrite));
            QVERIFY(blob.setFileTime(past, QFileDevice::FileModificationTime));
        }

        const QByteArray changed = "texture, second version";
        QVERIFY(writeFile(game + QStringLiteral("/data/textures/ui/Ёлка.tex"), changed));
        const Finished second = gameRelease(game, QStringLiteral("1.1"), out);
        QVERIFY2(second.ran && second.exitCode == 0, qPrintable(describe(second)));

        QMap<QString, QByteArray> after = filesIn(files);
        QCOMPARE(after.size(), before.size() + 1);
        QCOMPARE(after.take(QString::fromLatin1(sha256(changed))), changed);
        QCOMPARE(after, before);
        for (const QString &name : before.keys())
            QCOMPARE(QFileInfo(files + u'/' + name).lastModified().toUTC(), past);
        QVERIFY(!QFileInfo::exists(out + QStringLiteral("/manifest.json.sig")));
        QVERIFY(!QFileInfo::exists(out + QStringLiteral("/release.json")));
        const QJsonObject manifest =
            QJsonDocument::fromJson(readAll(out + QStringLiteral("/manifest.json"))).object();
        QCOMPARE(manifest.value(QStringLiteral("version")).toString(), QStringLiteral("1.1"));
        QVERIFY(QJsonDocument(manifest).toJson().contains(sha256(changed)));
    }

    // A game the launcher could not install as it is: nothing of the new release is written.
    void refused_data() {
        QTest::addColumn<QString>("name");   // made in the game folder beside the first release's files
        QTest::addColumn<bool>("link");      // as a symbolic link to Kestrune.exe instead of a file
        QTest::addColumn<QString>("reason"); // part of what the tool says
        QTest::addColumn<QString>("version");
        const QString ok = QStringLiteral("1.1");
        QTest::newRow("dots only") << QStringLiteral("data/...") << false << QStringLiteral("ending in a dot")
                                   << ok;
        QTest::newRow("device name with extension")
            << QStringLiteral("data/CON.txt") << false << QStringLiteral("device name CON") << ok;
        QTest::newRow("device name, lower case, blank before the extension")
            << QStringLiteral("lpt1 .log") << false << QStringLiteral("device name lpt1") << ok;
        QTest::newRow("device name as a folder")
            << QStringLiteral("data/aux/a.txt") << false << QStringLiteral("device name aux") << ok;
        QTest::newRow("trailing dot")
            << QStringLiteral("a.") << false << QStringLiteral("ending in a dot") << ok;
        QTest::newRow("trailing blank")
            << QStringLiteral("data/maps/b ") << false << QStringLiteral("ending in a blank") << ok;
        QTest::newRow("folder with trailing blank")
            << QStringLiteral("data /b.txt") << false << QStringLiteral("ending in a blank") << ok;
        QTest::newRow("colon") << QStringLiteral("a:b") << false << QStringLiteral("character of") << ok;
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false << QStringLiteral("character of") << ok;
        QTest::newRow("control character")
            << QStringLiteral("a\x01.txt") << false << QStringLiteral("control character") << ok;
        QTest::newRow("letter case only")
            << QStringLiteral("DATA/maps/north.map") << false << QStringLiteral("letter case only") << ok;
        QTest::newRow("symbolic link")
            << QStringLiteral("data/start.exe") << true << QStringLiteral("symbolic link") << ok;
        QTest::newRow("version with build metadata")
            << QStringLiteral("data/new.txt") << false << QStringLiteral("digits joined by single dots")
            << QStringLiteral("1.1+7");
    }
    void refused() {
        QFETCH(QString, name);
        QFETCH(bool, link);
        QFETCH(QString, reason);
        QFETCH(QString, version);
        const QString game = path(QStringLiteral("game"));
        const QString out = path(QStringLiteral("out"));
        QVERIFY(writeGame(game));
        const Finished first = gameRelease(game, QStringLiteral("1.0"), out);
        QVERIFY2(first.ran && first.exitCode == 0, qPrintable(describe(first)));
        const QMap<QString, QByteArray> before = filesIn(out);
        const QStringList entriesBefore =
            QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        if (link) {
            QVERIFY(QFile::link(QStringLiteral("../Kestrune.exe"), game + u'/' + name));
        } else {
            QVERIFY(writeFile(game + u'/' + name, "new file " + name.toUtf8()));
        }
        const Finished refused = gameRelease(game, version, out);
        QVERIFY2(refused.ran && refused.exitCode == 1, qPrintable(describe(refused)));
        QVERIFY2(refused.output.startsWith(QStringLiteral("game_release: ")), qPrintable(refused.output));
        QVERIFY2(refused.output.contains(reason), qPrintable(refused.output));
        QCOMPARE(filesIn(out), before);
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entriesBefore);
    }

    // The stand-in game: a script that notes its arguments, and data files of the size asked for that
    // the release tool takes as they are.
    void standinGame() {
        const QString game = path(QStringLiteral("standin"));
        const Finished made = run(QStringLiteral("bash"), {QStringLiteral(VELTRANA_STANDIN_GAME_TOOL), game,
                                                           QStringLiteral("--megabytes"), QStringLiteral("3"),
                                                           QStringLiteral("--files"), QStringLiteral("17")});
        QVERIFY2(made.ran && made.exitCode == 0, qPrintable(describe(made)));

        const QString exe = game + QStringLiteral("/Kestrune.exe");
        const QFile::Permissions mode = QFileInfo(exe).permissions();
        QCOMPARE(mode & (QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup |
                         QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                         QFile::ExeOther),
                 QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup |
                     QFile::ReadOther | QFile::ExeOther);
        QMap<QString, QByteArray> files = filesIn(game);
        files.remove(QStringLiteral("Kestrune.exe"));
        QCOMPARE(files.size(), 17);
        qint64 total = 0;
        QSet<QString> folders;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QVERIFY2(it.key().startsWith(QLatin1String("data/")), qPrintable(it.key()));
            total += it.value().size();
            folders.insert(QFileInfo(it.key()).path());
        }
        QCOMPARE(total, qint64(3) * 1024 * 1024);
        QVERIFY(folders.size() >= 4);

        // Started twice from elsewhere: every argument on a line of its own, appended.
        const QString record = path(QStringLiteral("arguments.txt"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELTRANA_STANDIN_ARGS_FILE"), record);
        const Finished once =
            run(exe, {QStringLiteral("+connect"), QStringLiteral("192.0.2.1:7777 x")}, environment);
        const Finished twice = run(exe, {QStringLiteral("--name=Ёж")}, environment);
        QVERIFY2(once.ran && once.exitCode == 0 && twice.ran && twice.exitCode == 0,
                 qPrintable(describe(twice)));
        QCOMPARE(readAll(record), QByteArray("+connect\n192.0.2.1:7777 x\n--name=Ёж\n"));
        environment.remove(QStringLiteral("VELTRANA_STANDIN_ARGS_FILE"));
        const Finished beside = run(exe, {QStringLiteral("-windowed")}, environment);
        QVERIFY2(beside.ran && beside.exitCode == 0, qPrintable(describe(beside)));
        QCOMPARE(readAll(game + QStringLiteral("/last_arguments.txt")), QByteArray("-windowed\n"));

        const Finished released = gameRelease(game, QStringLiteral("1.0.0"), path(QStringLiteral("out")));
        QVERIFY2(released.ran && released.exitCode == 0, qPrintable(describe(released)));
    }
};

QTEST_GUILESS_MAIN(TestGameRelease)
#include "tst_game_release.moc"
