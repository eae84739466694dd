// The install folder screen through its real page: a folder whose name holds markup and a
// right-to-left override is shown as the characters it holds, without the override, and stored as the
// chooser gave it.
#include "game/install_folder.h"
#include "game/install_folder_screen.h"
#include "page_harness.h"

#include <QDir>
#include <QtTest>

using namespace veltrana::test;

class TestOutsideTextEntry : public QObject {
    Q_OBJECT

    PageEnvironment m_env;
    // Lives as long as the test object, so the chosen folder still exists when the screen
    // continues and stores it.
    QTemporaryDir m_folders;

private slots:
    void init() {
        m_env.reset();
        // Gives the same answer to every request, whatever its path.
        m_env.api().setHandler(
            [](const TlsTestServer::Request &) { return TlsTestServer::json(200, R"({"valid":true})"); });
    }

    void installFolderShowsTheCharactersOfItsName() {
        // The tags are left unclosed because a slash would make mkpath() create two nested
        // folders.
        const QString name = QStringLiteral("<img src=x.png><i>Игры\u202Etxt.exe");
        QVERIFY(QDir(m_folders.path()).mkpath(name));
        const QString folder = QDir::toNativeSeparators(QDir(m_folders.path()).filePath(name));
        const QString shown = QDir::toNativeSeparators(
            QDir(m_folders.path()).filePath(QStringLiteral("<img src=x.png><i>Игрыtxt.exe")));

        PageWindow frame(QStringLiteral("/home"));
        auto *state = frame.state<InstallFolderScreenState>();
        QVERIFY(state);
        // The choice is made only after loading has ended, so the screen's own start cannot
        // interfere with it.
        QTRY_VERIFY(!state->isLoading());
        state->directoryChosen(QUrl::fromLocalFile(folder));
        QQuickItem *text = frame.item(QStringLiteral("folderText"));
        QVERIFY(text);
        QCOMPARE(text->property("text").toString(), shown);
        QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
        // Screen readers get the cleaned form too.
        QCOMPARE(accessibleName(frame.item(QStringLiteral("folderBox"))), shown);

        frame.click(QStringLiteral("continueButton"));
        QTRY_COMPARE(frame.screens(), QStringList({"serverListScreen"}));
        const QString stored = m_env.preferences().get(InstallFolder::kInstallDirectoryKey);
        QCOMPARE(stored, InstallFolder::normalizePath(folder));
        // Needed besides the comparison above: if normalizePath() dropped the override, both sides
        // would lose it and still be equal.
        QVERIFY(stored.contains(QChar(0x202E)));
    }
};

QTEST_MAIN(TestOutsideTextEntry)
#include "tst_outside_text_entry.moc"
