// Unpacking of update archives made on the spot, the version file, and the install script's text.
#include "update_service_probe.h"
#include "zip_fixture.h"

#include <QCoroTask>
#include <QFileSystemWatcher>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <filesystem>

using veltrana::test::setDeclaredSize;
using veltrana::test::writeZip;
using veltrana::test::ZipEntry;
using namespace std::chrono_literals;

namespace {

// Every file and link below `folder`, as "relative/path=contents" or "relative/path->target".
QStringList tree(const QString &folder) {
    namespace fs = std::filesystem;
    // Names go through Qt's file-name encoding in both directions, so that a name outside ASCII
    // comes back in the form the expected lists spell it.
    const fs::path root(QFile::encodeName(folder).toStdString());
    const auto text = [](const fs::path &path) {
        return QFile::decodeName(QByteArray::fromStdString(path.string()));
    };
    QStringList found;
    // The iterator does not descend into linked folders, so a link that loops shows up as a single
    // line instead of making the walk endless. It throws when the folder is missing, so the
    // unpacking must have made it first.
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root)) {
        const QString relative = text(entry.path().lexically_relative(root));
        // The link test has to come first: is_directory() looks through a link, so a link to a
        // folder would drop out of the list and a link to a file would be read as that file.
        if (entry.is_symlink()) {
            found.append(relative + QStringLiteral("->") + text(fs::read_symlink(entry.path())));
        } else if (!entry.is_directory()) {
            // A file that cannot be opened stays in the list as "name=?", so it shows in a failed
            // comparison instead of vanishing.
            QFile file(text(entry.path()));
            found.append(
                relative + u'=' +
                (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("?")));
        }
    }
    // Directory order is unspecified. Lists compared with this result must be in the same QString
    // order, which is why several tests sort theirs first.
    found.sort();
    return found;
}

ZipEntry file(const QByteArray &name, const QByteArray &data) {
    return ZipEntry{name, data};
}
// The third member marks the entry as a link, and its data is then the target's text.
ZipEntry linkEntry(const QByteArray &name, const QByteArray &target) {
    return ZipEntry{name, target, true};
}

// Entries written as tree() shows them: "name=contents" for a file, "name->target" for a link.
QList<ZipEntry> entriesOf(const QStringList &lines) {
    QList<ZipEntry> entries;
    for (const QString &line : lines) {
        // The arrow is looked for before the equals sign, so file contents given to this helper
        // must not hold "->". For example "a/b/loop->../b" becomes the link a/b/loop with the
        // target "../b".
        const qsizetype arrow = line.indexOf(QLatin1String("->"));
        if (arrow >= 0) {
            entries.append(linkEntry(line.left(arrow).toUtf8(), line.mid(arrow + 2).toUtf8()));
        } else {
            // The split is at the first equals sign, so the contents may hold more of them, but
            // the name may not.
            const qsizetype equals = line.indexOf(u'=');
            entries.append(file(line.left(equals).toUtf8(), line.mid(equals + 1).toUtf8()));
        }
    }
    return entries;
}

// Changes one byte in the middle of `stored`, an entry kept uncompressed in the archive at `path`, so
// that its checksum no longer matches. False when the entry's bytes are not found.
bool damageStored(const QString &path, const QByteArray &stored) {
    // The file is opened for reading and writing without truncation, because the changed bytes go
    // back over the old ones.
    QFile archive(path);
    if (!archive.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = archive.readAll();
    const qsizetype at = bytes.indexOf(stored);
    // Position 0 counts as a failure too, since an entry's data in a ZIP comes after its local
    // header.
    if (at <= 0)
        return false;
    // One byte is overwritten and nothing is inserted, so the offsets and sizes in the archive
    // stay right and just the checksum is wrong. The byte must not be 'q' already: the 5031-byte
    // payload of the checksum test has a 'p' at its middle, offset 2515.
    bytes[at + stored.size() / 2] = 'q';
    // readAll() left the position at the end, so without the seek the changed copy would be
    // appended instead of replacing the original.
    return archive.seek(0) && archive.write(bytes) == bytes.size();
}

// The folder itself must exist, because a missing one would also give an empty list. Hidden and
// System are asked for so that dot files and dangling links count as leftovers.
bool isEmptyFolder(const QString &folder) {
    return QFileInfo(folder).isDir() &&
           QDir(folder)
               .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
               .isEmpty();
}

// Whether this process holds the file open, as far as the system shows it (Linux: /proc/self/fd);
// elsewhere always false.
bool isOpenHere(const QString &path) {
#ifdef Q_OS_LINUX
    // The links under /proc/self/fd hold resolved paths, so the path is resolved too before
    // comparing. Otherwise a temporary folder reached through a link would not match.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &descriptor : descriptors.entryList(QDir::Files | QDir::System))
        if (QFileInfo(descriptors.filePath(descriptor)).symLinkTarget() == canonical)
            return true;
#else
    // With a constant false, a caller that waits for the archive to be let go of relies on its
    // other conditions alone.
    Q_UNUSED(path)
#endif
    return false;
}

} // namespace

// Most tests write an archive to m_archive, have UpdateServiceProbe unpack it into m_work and then
// compare what is on disk. Qt Test calls init() before each test function and each of its data
// rows, so they share nothing but the large archive. The last tests check the version file and the
// text of the install script without any archive.
class TestUpdateUnpack : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_archive;
    // init() sets this path but does not create the folder. The unpacker has to make both levels,
    // except in tests that call mkpath() themselves.
    QString m_work;
    // Lives as long as the test object, unlike m_dir, so the large archive survives from one row
    // to the next.
    QTemporaryDir m_shared;
    QString m_large;

    // A small first file, then 256 MB of zeros in four entries: far longer to write out than anything
    // the tests wait for before they stop it. Written once for the tests that need it.
    QString largeArchive() {
        // m_large is set after a successful write alone, so a failure returns an empty string,
        // which the callers check, and the next call tries again.
        if (m_large.isEmpty()) {
            const QByteArray zeros(64 * 1024 * 1024, '\0');
            const QString path = m_shared.filePath(QStringLiteral("large.zip"));
            if (writeZip(path, {file("first.txt", "first"), file("zeros/1.bin", zeros),
                                file("zeros/2.bin", zeros), file("zeros/3.bin", zeros),
                                file("zeros/4.bin", zeros), file("veltrana_launcher.exe", "MZ")}))
                m_large = path;
        }
        return m_large;
    }

    // Packs the entries, unpacks them and reduces a failure to its description. Tests that look at
    // timedOut, or that must alter the archive between writing and unpacking, call the probe
    // directly.
    UpdateService::Result<void> unpack(const QList<ZipEntry> &entries) {
        if (!writeZip(m_archive, entries))
            return std::unexpected(QStringLiteral("the fixture could not be written"));
        // waitFor() runs an event loop until the task ends, so the test can stay an ordinary
        // function while the work goes on in the background.
        const auto done = QCoro::waitFor(UpdateServiceProbe::extractInBackground(m_archive, m_work));
        if (!done)
            return std::unexpected(done.error().description);
        return {};
    }

private slots:
    void init() {
        // Replacing the pointer deletes the previous QTemporaryDir and with it the files of the
        // test before, so a worker from that test must have finished by now.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_archive = m_dir->filePath(QStringLiteral("launcher-update.zip"));
        m_work = m_dir->filePath(QStringLiteral("update/launcher_update_work"));
    }

    void entriesLandAtTheirPaths() {
        // The odd 17 bytes make the size no multiple of 1024, so the last read is a partial one
        // and a lost or padded tail would show.
        const QByteArray large(3 * 1024 * 1024 + 17, 'x'); // more than one read of the worker
        QVERIFY(unpack({file("veltrana_launcher.exe", "MZ new"), file("version.txt", "1.2.0\n"),
                        file("platforms\\qwindows.dll", "dll"), file("qml/Veltrana/Main.qml", "qml"),
                        file("docs/", ""), file("data/big.bin", large), file(".hidden", "h"),
                        file("Лаунчер/ресурсы.txt", "ру")}));
        // Listed in entry order with the backslash already turned into a slash, then sorted to
        // match tree(). The "docs/" entry has no counterpart here.
        QStringList expected{QStringLiteral("veltrana_launcher.exe=MZ new"),
                             QStringLiteral("version.txt=1.2.0\n"),
                             QStringLiteral("platforms/qwindows.dll=dll"),
                             QStringLiteral("qml/Veltrana/Main.qml=qml"),
                             QStringLiteral("data/big.bin=") + QString::fromLatin1(large),
                             QStringLiteral(".hidden=h"),
                             QStringLiteral("Лаунчер/ресурсы.txt=ру")};
        expected.sort();
        QCOMPARE(tree(m_work), expected);
        // tree() does not list folders, so an empty docs folder would slip past the comparison
        // above.
        QVERIFY(!QFileInfo::exists(m_work + QStringLiteral("/docs"))); // folder entries make nothing
    }

    void backslashesAndSlashesGiveTheSameFolders() {
        // On a system where the backslash is an ordinary character, an unconverted "a\b\c.txt"
        // would become one oddly named file at the top instead of joining d.txt in a/b.
        QVERIFY(unpack({file("a\\b\\c.txt", "1"), file("a/b/d.txt", "2"), file("a\\b/e.txt", "3")}));
        QCOMPARE(tree(m_work), (QStringList{QStringLiteral("a/b/c.txt=1"), QStringLiteral("a/b/d.txt=2"),
                                            QStringLiteral("a/b/e.txt=3")}));
    }

    // A bad name is no failure: unpack() must succeed with the entry left out. What counts is
    // where the name leads, not whether it holds dots: "a/../kept.txt" comes down to kept.txt and
    // "./b/./kept.txt" to b/kept.txt, so both are written, while "a/.." comes down to the work
    // folder itself and names no file.
    void namesThatLeadOutAreSkipped() {
        QVERIFY(unpack({
            file("../escaped.txt", "x"),
            file("..\\escaped.txt", "x"),
            file("a/../../escaped.txt", "x"),
            file("/tmp/absolute.txt", "x"),
            file("\\absolute.txt", "x"),
            file("C:\\Windows\\drive.txt", "x"),
            file("C:drive-relative.txt", "x"),
            file("c:/drive.txt", "x"),
            file("\\\\server\\share\\unc.txt", "x"),
            file("//server/share/unc.txt", "x"),
            file("\\\\.\\C:\\device.txt", "x"),
            file("\\\\?\\C:\\verbatim.txt", "x"),
            file(".. \\trailing-space.txt", "x"),
            file("...\\dots.txt", "x"),
            file("CON", "x"),
            file("sub/aux.txt", "x"),
            file("LPT1.log", "x"),
            file("file.txt:stream", "x"),
            file("a/..", "x"),
            file("a/../kept.txt", "kept"),
            file("./b/./kept.txt", "kept"),
        }));
        QCOMPARE(tree(m_work),
                 (QStringList{QStringLiteral("b/kept.txt=kept"), QStringLiteral("kept.txt=kept")}));
        // Nothing beside the work folder either.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("launcher-update.zip"), QStringLiteral("update")}));
        // One level up from the work folder is "update", which is where "../escaped.txt" and
        // "a/../../escaped.txt" would have landed, so it is listed separately.
        QCOMPARE(QDir(m_dir->filePath(QStringLiteral("update")))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("launcher_update_work")});
    }

    // Targets are counted from the folder that holds the link. "../lib/v2/core.dll" in bin climbs
    // to the top and goes down again, so it stays; "..\..\.." in lib/deep reaches the top after
    // two steps and leaves with the third. A rejected link is skipped and the unpacking still
    // succeeds.
    void linksStayInsideOrAreSkipped() {
        QVERIFY(unpack({
            file("lib/v2/core.dll", "core"),
            linkEntry("lib/current", "v2"),
            linkEntry("bin/core.dll", "../lib/v2/core.dll"),
            linkEntry("out", "../outside"),
            linkEntry("absolute", "/etc/passwd"),
            linkEntry("drive", "C:\\Windows"),
            linkEntry("lib/deep/up", "..\\..\\.."),
            // Each is inside by its text; together c/e/l leads out: c/e/d is the folder y at the top,
            // and three levels above that is outside.
            file("y/kept.txt", "y"),
            linkEntry("c/e/l", "d/../../../w"),
            linkEntry("c/e/d", "../../y"),
            // Never written through a link.
            file("lib/current/through.dll", "x"),
            // A file replaces a link of the same name.
            linkEntry("replaced", "lib/v2/core.dll"),
            file("replaced", "file"),
        }));
        // c/e/l comes before c/e/d in the archive and yet is the one that goes, so a link's place
        // in the list does not save it from a later link that changes where it leads.
        QCOMPARE(
            tree(m_work),
            (QStringList{QStringLiteral("bin/core.dll->../lib/v2/core.dll"), QStringLiteral("c/e/d->../../y"),
                         QStringLiteral("lib/current->v2"), QStringLiteral("lib/v2/core.dll=core"),
                         QStringLiteral("replaced=file"), QStringLiteral("y/kept.txt=y")}));
        // lib/current leads to lib/v2, so this is where through.dll would be if it had been
        // written through the link.
        QVERIFY(!QFileInfo::exists(m_work + QStringLiteral("/lib/v2/through.dll")));
    }

    // A link into its own folder or one above it makes a tree without end for whoever walks it (the
    // install script copies the work folder recursively): it is skipped, alone or together with others.
    void linksThatLoopAreSkipped_data() {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("expected");
        // These entries go into every row and must survive. The link "../c" in a/b leads to the
        // sibling a/c, which shows that climbing alone does not get a link rejected, just arriving
        // at its own folder or one above it.
        const QStringList kept{QStringLiteral("a/b/file.txt=f"), QStringLiteral("a/b/to-file->file.txt"),
                               QStringLiteral("a/c/x=x"), QStringLiteral("a/b/to-sibling->../c")};
        // For rows where all of the added links must go: what is expected is exactly the kept
        // entries.
        const auto row = [&](const char *name, const QStringList &loops) {
            QTest::newRow(name) << (kept + loops) << kept;
        };
        row(".", {QStringLiteral("a/b/loop->.")});
        row("./", {QStringLiteral("a/b/loop->./")});
        row("./.", {QStringLiteral("a/b/loop->./.")});
        row(".\\", {QStringLiteral("a/b/loop->.\\")});
        row("..", {QStringLiteral("a/b/loop->..")});
        // From a/b this is the top of the work folder: not outside, but above the link, so it is a
        // loop all the same.
        row("../..", {QStringLiteral("a/b/loop->../..")});
        // Up from a/b to a, then down into b again, which is the folder the link sits in.
        row("own name from above", {QStringLiteral("a/b/loop->../b")});
        row("a parent by its name", {QStringLiteral("a/b/loop->../../a")});
        row("the top from the top", {QStringLiteral("loop->.")});
        // The folder "sub" does not exist. By the text the path goes a/b/sub, a/b, a and then the
        // top, so the target has to be worked out without relying on the disk.
        row("the top from below", {QStringLiteral("a/b/loop->sub/../../..")});
        // Each inside and no loop by its text; on disk the first leads through a/s back to a/b, while
        // a/s itself leads to a sibling folder and stays.
        QTest::newRow("through another link made after it")
            << (kept + QStringList{QStringLiteral("a/b/c/l->../../s"), QStringLiteral("a/s->b")})
            << (kept + QStringList{QStringLiteral("a/s->b")});
        // Here both links stand ahead of the files. "../s" from a/b is a/s, which leads to a/b,
        // the folder that holds l, so l goes and a/s stays.
        QTest::newRow("through another link made before it")
            << (QStringList{QStringLiteral("a/s->b"), QStringLiteral("a/b/l->../s")} + kept)
            << (QStringList{QStringLiteral("a/s->b")} + kept);
        // Two folders that lead into each other: the first link stays, the one closing the circle goes.
        QTest::newRow("two folders into each other")
            << (QStringList{QStringLiteral("x/f=1"), QStringLiteral("y/g=2"), QStringLiteral("x/l->../y"),
                            QStringLiteral("y/m->../x")} +
                kept)
            << (QStringList{QStringLiteral("x/f=1"), QStringLiteral("y/g=2"), QStringLiteral("x/l->../y")} +
                kept);
    }
    // A skipped link must not fail the unpacking, so success is checked before the tree.
    void linksThatLoopAreSkipped() {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, expected);
        const auto done = unpack(entriesOf(entries));
        // The message may be evaluated even when the check passes, and error() may be called on a
        // failed result alone, hence the conditional.
        QVERIFY2(done, done ? "" : qPrintable(done.error()));
        expected.sort();
        QCOMPARE(tree(m_work), expected);
    }

    void executablesStayExecutable() {
#ifdef Q_OS_WIN
        // QSKIP leaves the function, so the checks below do not run there.
        QSKIP("Windows keeps no executable bit");
#endif
        // The 0755 is the mode stored for the entry, while plain.txt takes the fixture's default.
        // Checking both shows that the bit comes from the archive and is not given to every file.
        QVERIFY(unpack({ZipEntry{"veltrana_launcher", "#!/bin/sh\n", false, 0755}, file("plain.txt", "p")}));
        QVERIFY(QFileInfo(m_work + QStringLiteral("/veltrana_launcher")).isExecutable());
        QVERIFY(!QFileInfo(m_work + QStringLiteral("/plain.txt")).isExecutable());
    }

    // The damaged entry sits between two good ones, so the test covers files written before it as
    // well as those after it.
    void aChecksumMismatchLeavesNothing() {
        // The entry is stored uncompressed (the last member is true), so that damageStored() can
        // find these very bytes in the archive.
        const QByteArray payload = "payload-that-the-test-corrupts-" + QByteArray(5000, 'p');
        QVERIFY(writeZip(m_archive, {file("first/ok.txt", "written before the bad entry"),
                                     ZipEntry{"second/bad.bin", payload, false, 0644, true},
                                     file("third.txt", "after it")}));
        QVERIFY(damageStored(m_archive, payload));

        const auto done = QCoro::waitFor(UpdateServiceProbe::extractInBackground(m_archive, m_work));
        QVERIFY(!done);
        // timedOut tells a wait that reached its limit from an unpacking that failed by itself,
        // which is the case here.
        QVERIFY(!done.error().timedOut);
        QVERIFY2(done.error().description.contains(QLatin1String("second/bad.bin")),
                 qPrintable(done.error().description));
        QVERIFY(QDir(m_work).exists());
        QCOMPARE(QDir(m_work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // Two entries for one file ("\\" and "/" name the same folders): the later one's content is what
    // stays, and the earlier one is still read and checked, even though its content is not kept.
    void aLaterEntryOfTheSameFileReplacesTheEarlier_data() {
        QTest::addColumn<bool>("earlierDamaged");
        QTest::newRow("both intact") << false;
        QTest::newRow("the earlier damaged") << true;
    }
    void aLaterEntryOfTheSameFileReplacesTheEarlier() {
        QFETCH(bool, earlierDamaged);
        const QByteArray earlier = "the-earlier-content-" + QByteArray(5000, 'e');
        const QByteArray later = "the-later-content-" + QByteArray(3000, 'l');
        // Both versions are stored uncompressed and begin with different text, so damageStored()
        // finds the earlier one and leaves the later one intact.
        QList<ZipEntry> entries{ZipEntry{"data\\file.bin", earlier, false, 0644, true}};
        // Sizes run from 0 to 140000 bytes, so an empty file is among them.
        for (int i = 0; i < 8; ++i) // more files than threads, so that both run at once
            entries.append(file("other/" + QByteArray::number(i) + ".txt", QByteArray(20000 * i, 'o')));
        entries.append(ZipEntry{"data/file.bin", later, false, 0644, true});
        QVERIFY(writeZip(m_archive, entries));
        if (earlierDamaged)
            QVERIFY(damageStored(m_archive, earlier));

        const auto done = QCoro::waitFor(UpdateServiceProbe::extractInBackground(m_archive, m_work));
        if (earlierDamaged) {
            QVERIFY(!done);
            // The error must give the name as this entry spells it. The backslash shows that the
            // earlier entry was the one that failed, since the later one is "data/file.bin".
            QVERIFY2(done.error().description.contains(QLatin1String("data\\file.bin")),
                     qPrintable(done.error().description));
            // The intact later entry does not rescue the result: one bad checksum fails the whole
            // archive.
            QVERIFY(isEmptyFolder(m_work));
            return;
        }
        QVERIFY2(done, qPrintable(done ? QString() : done.error().description));
        QFile kept(m_work + QStringLiteral("/data/file.bin"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // Comparing the full contents also catches a mix: the later text is 2000-odd bytes
        // shorter, so a file overwritten without truncation would keep a tail of the earlier one.
        QCOMPARE(kept.readAll(), later);
        QCOMPARE(QDir(m_work + QStringLiteral("/other")).count(), 8u + 2u); // with . and ..
    }

    void aWriteFailureLeavesNothing() {
        // "x" is a file, so the folder that "x/y.txt" needs cannot be made.
        const auto done = unpack({file("a/first.txt", "1"), file("x", "file"), file("x/y.txt", "2")});
        QVERIFY(!done);
        // a/first.txt has nothing to do with the conflict over "x", but it must be gone too, along
        // with its folder.
        QCOMPARE(QDir(m_work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    void unreadableArchivesFail_data() {
        QTest::addColumn<QByteArray>("bytes"); // null: no file at all
        // A null array, unlike the empty one two rows down: here no file is written, there a file
        // of zero bytes is.
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not a ZIP") << QByteArray("<html>not found</html>");
        QTest::newRow("empty") << QByteArray("");
    }
    void unreadableArchivesFail() {
        QFETCH(QByteArray, bytes);
        if (!bytes.isNull()) {
            // The block ends before the unpacking starts, so the file is closed and its bytes are
            // flushed by then.
            QFile archive(m_archive);
            QVERIFY(archive.open(QIODevice::WriteOnly));
            archive.write(bytes);
        }
        const auto done = QCoro::waitFor(UpdateServiceProbe::extractInBackground(m_archive, m_work));
        QVERIFY(!done);
        QVERIFY(!done.error().timedOut);
        QVERIFY(!done.error().description.isEmpty());
        // The size query must turn these archives down as well, not just the unpacking.
        QVERIFY(!UpdateServiceProbe::declaredUnpackedSize(m_archive));
    }

    // The limit is inclusive: 10005 declared bytes pass a limit of 10005 and fail one of 10004. A
    // negative value means no limit, whereas 0 is a real limit that any declared byte exceeds.
    void unpackedSizeLimit_data() {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("unpacks");
        // The entries declare 3000 + 7000 + 5 (the link's target) bytes.
        QTest::newRow("no limit") << qint64(-1) << true;
        QTest::newRow("exactly the declared total") << qint64(10005) << true;
        QTest::newRow("one byte short") << qint64(10004) << false;
        QTest::newRow("nothing allowed") << qint64(0) << false;
    }
    void unpackedSizeLimit() {
        QFETCH(qint64, limit);
        QFETCH(bool, unpacks);
        QVERIFY(writeZip(m_archive, {file("a.txt", QByteArray(3000, 'a')), file("docs/", ""),
                                     file("sub/b.bin", QByteArray(7000, 'b')), linkEntry("l", "a.txt")}));
        // The folder entry "docs/" adds nothing, while the link counts with its target: "a.txt" is
        // 5 bytes, which makes 3000 + 7000 + 5.
        QCOMPARE(UpdateServiceProbe::declaredUnpackedSize(m_archive), qint64(10005));

        const auto done =
            QCoro::waitFor(UpdateServiceProbe::extractInBackground(m_archive, m_work, -1ms, limit));
        if (unpacks) {
            QVERIFY2(done, done ? "" : qPrintable(done.error().description));
            QCOMPARE(tree(m_work),
                     (QStringList{QStringLiteral("a.txt=") + QString(3000, u'a'), QStringLiteral("l->a.txt"),
                                  QStringLiteral("sub/b.bin=") + QString(7000, u'b')}));
        } else {
            QVERIFY(!done);
            QVERIFY(!done.error().timedOut);
            // The message gives both the declared total and the limit. The text is compared in
            // full, so changing the wording in the service means changing it here.
            QCOMPARE(done.error().description,
                     QStringLiteral("архив распаковывается в 10005 байт, больше допустимых %1").arg(limit));
            // Unlike a failure halfway, which leaves an empty work folder, this refusal comes so
            // early that the folder is not even made.
            QVERIFY(!QFileInfo::exists(m_work)); // refused before anything is written
        }
    }

    // An entry whose data gives more than the size it declares (a deflated stream of zeros, or stored
    // bytes past the size) fails the unpacking, with or without a limit, and takes back what came first.
    void entriesLargerThanTheyDeclareLeaveNothing_data() {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("deflated, no limit") << false << qint64(-1);
        // The limit of 1048576 is far above the declared total of 1015 bytes, so the check made
        // beforehand lets the archive through and the excess has to be noticed while unpacking.
        QTest::newRow("deflated, limit above the declared total") << false << qint64(1024 * 1024);
        QTest::newRow("stored, no limit") << true << qint64(-1);
        QTest::newRow("stored, limit above the declared total") << true << qint64(1024 * 1024);
    }
    void entriesLargerThanTheyDeclareLeaveNothing() {
        QFETCH(bool, stored);
        QFETCH(qint64, limit);
        QVERIFY(
            writeZip(m_archive, {file("first/ok.txt", "written before"),
                                 ZipEntry{"bomb.bin", QByteArray(4 * 1024 * 1024, '\0'), false, 0644, stored},
                                 file("after.txt", "x")}));
        // The entry really holds 4 MB of zeros but now claims 1000 bytes.
        QVERIFY(setDeclaredSize(m_archive, "bomb.bin", 1000));
        // Confirms that the altered size is the one being read: 14 bytes of first/ok.txt, the
        // claimed 1000 and 1 byte of after.txt.
        QCOMPARE(UpdateServiceProbe::declaredUnpackedSize(m_archive), qint64(14 + 1000 + 1));

        const auto done =
            QCoro::waitFor(UpdateServiceProbe::extractInBackground(m_archive, m_work, -1ms, limit));
        QVERIFY(!done);
        QVERIFY(!done.error().timedOut);
        QVERIFY2(done.error().description.contains(QLatin1String("bomb.bin")),
                 qPrintable(done.error().description));
        QVERIFY(isEmptyFolder(m_work));
    }

    // Told to stop before it starts or while it writes, the unpacking fails and takes back what it wrote.
    void aCancelStopsTheUnpacking_data() {
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("before it starts") << true;
        QTest::newRow("once the first file is there") << false;
    }
    void aCancelStopsTheUnpacking() {
        QFETCH(bool, atOnce);
        const QString archive = largeArchive();
        QVERIFY(!archive.isEmpty());
        // The folder has to exist before the watcher can watch it. It also means that a cancel
        // before the start still ends with an empty folder rather than a missing one.
        QVERIFY(QDir().mkpath(m_work));
        QFileSystemWatcher watcher({m_work});
        QSignalSpy changed(&watcher, &QFileSystemWatcher::directoryChanged);

        std::atomic<bool> cancel = atOnce;
        // The worker thread writes this and the test reads it after wait() has returned, so it
        // needs no lock.
        UpdateService::Result<void> outcome;
        // Calls the blocking unpack() on a thread of its own instead of extractInBackground(), so
        // that the test holds the cancel flag.
        std::unique_ptr<QThread> worker(
            QThread::create([&] { outcome = UpdateServiceProbe::unpack(archive, m_work, -1, &cancel); }));
        worker->start();
        // Also when a check below fails: the worker uses this frame until it ends.
        const auto join = qScopeGuard([&] {
            cancel = true;
            worker->wait();
        });
        if (!atOnce) {
            // Waiting on the spy runs the event loop, which the watcher needs to report the
            // change. The signal means that something has appeared in the work folder, so the
            // cancel falls in the middle of the writing.
            QVERIFY(changed.wait(30000));
            cancel = true;
        }
        // Bounded, so that a worker that ignores the flag fails the test here. The guard above
        // then still waits for it to end.
        QVERIFY(worker->wait(QDeadlineTimer(60000)));

        QVERIFY(!outcome);
        QCOMPARE(outcome.error(), QStringLiteral("распаковка прервана"));
        QVERIFY(isEmptyFolder(m_work));
    }

    // When the wait's limit passes, the wait ends at once and the worker, told to stop, soon ends too
    // and takes back what it wrote.
    void theWaitEndsAtItsLimitAndTheWorkerStops() {
        const QString archive = largeArchive();
        QVERIFY(!archive.isEmpty());
        // One millisecond is far too short for writing 256 MB, so the limit passes while the
        // worker is still busy.
        const auto done = QCoro::waitFor(UpdateServiceProbe::extractInBackground(archive, m_work, 1ms));
        QVERIFY(!done);
        // The worker may still be running at this point, using both the archive and the work
        // folder. The polling below also keeps init() from removing the folder under it.
        QVERIFY(done.error().timedOut);
        // Once the worker has let go of the archive, the work folder it made holds nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!isOpenHere(archive) && isEmptyFolder(m_work), 30000);
    }

    void extractedVersion_data() {
        QTest::addColumn<QByteArray>("contents"); // null: no version.txt
        QTest::addColumn<QString>("version");     // null: nothing
        // The literal is split after the BOM because a hex escape takes in all the hex digits that
        // follow: in one piece, "\xbf1" would swallow the 1 of the version.
        QTest::newRow("BOM, version, CRLF") << QByteArray("\xef\xbb\xbf"
                                                          "1.2.3\r\n")
                                            << QStringLiteral("1.2.3");
        QTest::newRow("spaces around") << QByteArray("  2.0 \n") << QStringLiteral("2.0");
        // White space alone counts as no version, the same as an empty or a missing file, and not
        // as an empty version string.
        QTest::newRow("only white space") << QByteArray("  \r\n\t\n") << QString();
        QTest::newRow("empty") << QByteArray("") << QString();
        QTest::newRow("missing") << QByteArray() << QString();
    }
    void extractedVersion() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, version);
        QVERIFY(QDir().mkpath(m_work));
        if (!contents.isNull()) {
            QFile file(m_work + QStringLiteral("/version.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        const auto found = QCoro::waitFor(UpdateServiceProbe::getExtractedVersion(m_work));
        QVERIFY(found);
        // There are two layers: the outer result says whether the reading worked, the inner
        // optional whether there was a version. A missing file is a success without a value. A
        // null QString in the row stands for that case.
        QCOMPARE(found->has_value(), !version.isNull());
        if (found->has_value())
            QCOMPARE(**found, version);
    }

    void versionFileThatIsNoUtf8IsAFailure() {
        QVERIFY(QDir().mkpath(m_work));
        QFile file(m_work + QStringLiteral("/version.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The byte 0xff cannot occur in UTF-8, so the file as a whole is not valid text, although
        // it starts like a version.
        file.write("1.2\xff");
        // Closed by hand, because the object is still in scope when the file is read and the bytes
        // might otherwise sit in its buffer.
        file.close();
        // Here the outer result fails, unlike for a missing or blank file, so a caller can tell a
        // broken version file from none.
        QVERIFY(!QCoro::waitFor(UpdateServiceProbe::getExtractedVersion(m_work)));
    }

    // The insertions of a usual installation, each where the script reads it, and nothing else left of
    // the markers. PowerShell itself runs and parses the text in the install script's own tests.
    void installScriptText() {
        const QString script = UpdateService::makeInstallScript(
            QStringLiteral("veltrana_launcher.exe"), QStringLiteral("2.4.1"), 4242,
            QStringLiteral("C:\\Games\\Veltrana\\update\\launcher_update_work"),
            QStringLiteral("C:\\Games\\Veltrana"));
        QVERIFY(script.startsWith(QStringLiteral("$ErrorActionPreference = 'Stop'\n"
                                                 "$logPath = 'C:\\Games\\Veltrana\\update\\updater.log'\n")));
        QVERIFY(script.endsWith(u'\n'));
        QVERIFY(!script.contains(u'\r'));
        // None of the values passed here holds "{{", so any that is found would be a marker left
        // unfilled. The rows of installScriptInsertions insert such text on purpose, so that test
        // has no check like this.
        QVERIFY(!script.contains(QLatin1String("{{")));
        const QStringList lines = script.split(u'\n');
        // Each search starts after the line found before, so the lines must come in this order as
        // well as exist. Whole lines are compared, so the two leading spaces before $launcher
        // matter.
        qsizetype from = 0;
        for (const QString &line :
             {QStringLiteral("$updateFolder = 'C:\\Games\\Veltrana\\update'"),
              QStringLiteral("$source = 'C:\\Games\\Veltrana\\update\\launcher_update_work'"),
              QStringLiteral("$target = 'C:\\Games\\Veltrana'"),
              QStringLiteral("$exeName = 'veltrana_launcher.exe'"), QStringLiteral("$version = '2.4.1'"),
              QStringLiteral("$archive = 'C:\\Games\\Veltrana\\update\\launcher-update.zip'"),
              QStringLiteral("  $launcher = Get-Process -Id 4242 -ErrorAction SilentlyContinue")}) {
            const qsizetype at = lines.indexOf(line, from);
            QVERIFY2(at >= 0, qPrintable(line));
            from = at + 1;
        }
    }

    void installScriptInsertions_data() {
        QTest::addColumn<QString>("exeName");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("lines"); // lines the script must hold, in order
        // In a single-quoted PowerShell string an apostrophe is written twice. So "2.0 'beta'"
        // ends in three: two for the apostrophe after beta and one that closes the string.
        QTest::newRow("apostrophes doubled")
            << QStringLiteral("O'Neil.exe") << QStringLiteral("2.0 'beta'")
            << QStringLiteral("D:\\Games\\Player's Launcher\\update\\launcher_update_work")
            << QStringLiteral("D:\\Games\\Player's Launcher")
            << QStringList{
                   QStringLiteral("$logPath = 'D:\\Games\\Player''s Launcher\\update\\updater.log'"),
                   QStringLiteral("$updateFolder = 'D:\\Games\\Player''s Launcher\\update'"),
                   QStringLiteral("$source = 'D:\\Games\\Player''s Launcher\\update\\launcher_update_work'"),
                   QStringLiteral("$target = 'D:\\Games\\Player''s Launcher'"),
                   QStringLiteral("$exeName = 'O''Neil.exe'"),
                   QStringLiteral("$version = '2.0 ''beta'''"),
                   QStringLiteral("$archive = 'D:\\Games\\Player''s Launcher\\update\\launcher-update.zip'")};
        // PowerShell takes these typographic marks for single quotes as well, so left as they are
        // they would end the string early. Each is doubled as itself, not turned into a plain
        // apostrophe.
        QTest::newRow("typographic quotes doubled")
            << QStringLiteral("l.exe") << QStringLiteral("1.0") << QStringLiteral("E:\\‘a’‚b‛")
            << QStringLiteral("E:\\Player’s")
            << QStringList{QStringLiteral("$source = 'E:\\‘‘a’’‚‚b‛‛'"),
                           QStringLiteral("$target = 'E:\\Player’’s'")};
        QTest::newRow("drive root, markers and dollars kept as text")
            << QStringLiteral("{{PID}}.exe") << QStringLiteral("{{EXE_NAME}}$(1)")
            << QStringLiteral("C:\\{{TARGET_DIR}}\\$env:TEMP") << QStringLiteral("C:\\")
            << QStringList{QStringLiteral("$logPath = 'C:\\update\\updater.log'"),
                           QStringLiteral("$updateFolder = 'C:\\update'"),
                           QStringLiteral("$source = 'C:\\{{TARGET_DIR}}\\$env:TEMP'"),
                           QStringLiteral("$target = 'C:\\'"),
                           QStringLiteral("$exeName = '{{PID}}.exe'"),
                           QStringLiteral("$version = '{{EXE_NAME}}$(1)'"),
                           QStringLiteral("$archive = 'C:\\update\\launcher-update.zip'"),
                           QStringLiteral("  $launcher = Get-Process -Id 7 -ErrorAction SilentlyContinue")};
        // The two leading backslashes of the share must come through unchanged, both in values
        // passed in and in paths made from the target.
        QTest::newRow("UNC share, Cyrillic")
            << QStringLiteral("лаунчер.exe") << QStringLiteral("1.0")
            << QStringLiteral("\\\\nas\\игры\\update\\launcher_update_work")
            << QStringLiteral("\\\\nas\\игры")
            << QStringList{QStringLiteral("$logPath = '\\\\nas\\игры\\update\\updater.log'"),
                           QStringLiteral("$exeName = 'лаунчер.exe'")};
    }
    void installScriptInsertions() {
        QFETCH(QString, exeName);
        QFETCH(QString, version);
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QStringList, lines);
        // The process id is 7 in all rows; the drive root row expects it in its Get-Process line.
        const QStringList script =
            UpdateService::makeInstallScript(exeName, version, 7, source, target).split(u'\n');
        qsizetype from = 0;
        for (const QString &line : lines) {
            const qsizetype at = script.indexOf(line, from);
            QVERIFY2(at >= 0, qPrintable(line));
            from = at + 1;
        }
    }

    void escapePowerShell() {
        QCOMPARE(UpdateService::escapePowerShell(u"it's"), QStringLiteral("it''s"));
        // Every apostrophe is doubled without regard to its neighbours, so text that looks escaped
        // already grows from two to four. Escaping must therefore be done once per value.
        QCOMPARE(UpdateService::escapePowerShell(u"''"), QStringLiteral("''''"));
        // Double quotes, backticks and dollar signs have no special meaning inside single quotes,
        // so changing them would alter the value.
        QCOMPARE(UpdateService::escapePowerShell(u"a\"b`c$d"), QStringLiteral("a\"b`c$d"));
        QCOMPARE(UpdateService::escapePowerShell(u""), QString());
    }
};

// Gives the tests a QCoreApplication, whose event loop support waitFor(), the file watcher and the
// spy depend on, without needing a display.
QTEST_GUILESS_MAIN(TestUpdateUnpack)
#include "tst_update_unpack.moc"
