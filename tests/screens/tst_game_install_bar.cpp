#include "game/install_folder.h"
#include "game/install_texts.h"
#include "game_host.h"
#include "page_harness.h"
#include "settings_guard.h"
#include "test_files.h"

#include "game/game_client.h"
#include "game/game_installer.h"
#include "settings/settings_dialog.h"
#include "utils/byte_size.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using veltrana::test::gameArguments;
using veltrana::test::GameFiles;
using veltrana::test::GameHost;
using veltrana::test::gameStarts;
using veltrana::test::holdGame;
using veltrana::test::installGame;
using veltrana::test::MainWindowHarness;
using veltrana::test::pointAt;
using veltrana::test::randomBytes;
using veltrana::test::readAll;
using veltrana::test::releaseGame;
using veltrana::test::SettingsGuard;
using namespace std::chrono_literals;

namespace {

using Phase = GameInstaller::Phase;

QString phaseName(Phase phase) {
    return QString::fromLatin1(QMetaEnum::fromType<Phase>().valueToKey(int(phase)));
}

bool busy(Phase phase) {
    return phase == Phase::Checking || phase == Phase::Downloading || phase == Phase::Verifying;
}

const QString kWorld = QStringLiteral("data/world.pak");

} // namespace

// The game's installation as the main window shows it: the bar above the master list in every phase
// that the installer really reaches against a game host in the test process, the play buttons that wait
// for the game, and the check of the game's files in the settings dialog.
class TestGameInstallBar : public QObject {
    Q_OBJECT

    GameHost m_host;
    QByteArray m_client; // the stand-in game client's script
    std::optional<SettingsGuard> m_seams;
    std::unique_ptr<MainWindowHarness> m;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder; // the install folder the player chose

    static GameInstaller &installer() { return GameInstaller::instance(); }

    // The stand-in client and 3 MiB of data.
    GameFiles release(quint32 seed = 1, qsizetype dataSize = 3 * 1024 * 1024) const {
        return {{InstallFolder::kGameExecutable, m_client}, {kWorld, randomBytes(dataSize, seed)}};
    }
    void publish(const QString &version, const GameFiles &files) {
        m_host.publish(version, files, {InstallFolder::kGameExecutable});
    }
    // Installs what the host publishes into the install folder, without the window.
    bool installNow() {
        QCoro::waitFor(installer().refresh());
        QCoro::waitFor(installer().install());
        return installer().phase() == Phase::Ready;
    }
    // Opens the window on one online server and waits until the installer has looked at the folder.
    bool openLooked() {
        m->serve(QJsonArray{MainWindowHarness::serverObject(QStringLiteral("Север"), 7001)});
        return m->open() && QTest::qWaitFor([&] { return m->item("playButton") != nullptr; }, 10000) &&
               QTest::qWaitFor([] { return !busy(installer().phase()); }, 10000) && m->settled();
    }
    // The reason over the play button, as the pointer on it shows it ("" when none shows).
    QString playToolTip() {
        QQuickItem *play = m->item("playButton");
        QTest::mouseMove(m->window(),
                         play->mapToScene(QPointF(play->width() / 2, play->height() / 2)).toPoint());
        QObject *tip = m->find("playBlockedToolTip");
        const bool opened = QTest::qWaitFor([&] { return tip->property("opened").toBool(); }, 1500);
        return opened ? tip->property("text").toString() : QString();
    }
    bool fileDamaged(const QString &path) {
        const QDateTime modified = QFileInfo(path).lastModified();
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite) || !file.seek(1000) || file.write("XXXX") != 4 || !file.flush())
            return false;
        return file.setFileTime(modified, QFileDevice::FileModificationTime);
    }
private slots:
    void initTestCase() {
        VeltranaApp::prepareApplication();
        QVERIFY(m_host.start());
        QTemporaryDir scratch;
        QVERIFY(installGame(scratch.path()));
        m_client = readAll(QDir(scratch.path()).filePath(InstallFolder::kGameExecutable));
        QVERIFY(!m_client.isEmpty());
    }
    void init() {
        m_seams.emplace();
        ServerListScreenState::settings().pollInterval = 1h;
        m = std::make_unique<MainWindowHarness>();
        m_dir = std::make_unique<QTemporaryDir>();
        m_folder = m_dir->filePath(QStringLiteral("Veltrana"));
        QVERIFY(QDir().mkpath(m_folder));
        m->preferences().set(InstallFolder::kInstallDirectoryKey, m_folder);
        m_host.store.clear();
        m_host.tampered.clear();
        m_host.pieceSize = 0;
        m_host.pieceDelay = 0ms;
        m_host.manifestDelay = 0ms;
        m_host.validSeconds = 30 * 24 * 3600;
        m_host.tagsManifest = true;
        pointAt(m_host, QString()); // the folder the player chose
        publish(QStringLiteral("1.0.0"), release());
    }
    void cleanup() {
        // So does the game client.
        releaseGame(m_folder);
        QTRY_VERIFY_WITH_TIMEOUT(!GameClient::instance().isRunning(), 10000);
        // The installer outlives the window: whatever it still does ends before the next case.
        if (busy(installer().phase()))
            installer().cancel();
        QTRY_VERIFY_WITH_TIMEOUT(!busy(installer().phase()), 20000);
        m.reset();
        m_dir.reset();
        m_seams.reset();
    }

    // Times left as the bar writes them, rounded up (its sizes: tst_byte_size).
    void timesLeft_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("seconds") << 39.2 << "40 с";
        QTest::newRow("a minute and a second") << 61.0 << "2 мин";
        QTest::newRow("an hour") << 3600.0 << "1 ч";
        QTest::newRow("hours and minutes") << 3900.0 << "1 ч 5 мин";
    }
    void timesLeft() {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(installtext::timeLeft(seconds), text);
    }

    // How far a download is: done of total, the percentage rounded down so that 100 % is every byte.
    void doneOfTotal_data() {
        constexpr qint64 kMega = 1024 * 1024;
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing yet") << qint64(0) << 1024 * kMega << "0 Б из 1.0 ГБ (0 %)";
        QTest::newRow("858 of 1024 MiB") << 858 * kMega << 1024 * kMega << "858.0 МБ из 1.0 ГБ (83 %)";
        QTest::newRow("a byte short") << 1024 * kMega - 1 << 1024 * kMega << "1024.0 МБ из 1.0 ГБ (99 %)";
        QTest::newRow("every byte") << 3 * kMega << 3 * kMega << "3.0 МБ из 3.0 МБ (100 %)";
        QTest::newRow("nothing to download") << qint64(0) << qint64(0) << "0 Б из 0 Б (0 %)";
    }
    void doneOfTotal() {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(QString, text);
        QCOMPARE(installtext::doneOfTotal(done, total), text);
    }

    // Play waits for the game: disabled with the reason while it is missing (and refused in C++ when
    // asked all the same), then enabled once "Установить игру" has installed it, and it starts the
    // client that came from the host.
    void playWaitsForTheInstallation() {
        QVERIFY(openLooked());
        QCOMPARE(installer().phase(), Phase::Missing);
        QVERIFY(m->shows("gameInstallBar"));
        QVERIFY(!m->item("playButton")->isEnabled());
        QCOMPARE(playToolTip(), QStringLiteral("Игра не установлена"));

        m->screen()->launch(0); // Enter on the card, or a join link
        QTRY_COMPARE(m->note(), QStringLiteral("Игра не установлена"));
        QVERIFY(!m->screen()->isLaunching());

        m->click("installButton");
        QTRY_COMPARE_WITH_TIMEOUT(installer().phase(), Phase::Ready, 20000);
        QVERIFY(m->settled());
        QVERIFY(!m->shows("gameInstallBar"));
        QVERIFY(m->item("playButton")->isEnabled());
        QCOMPARE(playToolTip(), QString());

        m->click("playButton");
        QTRY_COMPARE(gameStarts(m_folder).size(), 1);
        const QStringList arguments = gameArguments(QDir(m_folder).filePath(gameStarts(m_folder).first()));
        QCOMPARE(arguments.mid(0, 3),
                 (QStringList{"-server=192.0.2.1", "-port=7001", QStringLiteral("-serverName=Север")}));
    }

    // A folder the launcher cannot write fails the installation for that reason, before anything is
    // fetched or made there.
    void anUnwritableFolderIsSaidSo_data() {
        QTest::addColumn<QString>("folder"); // below m_dir, where "plain" is a file
        QTest::newRow("below a file") << "plain/Veltrana";
        QTest::newRow("a file in its place") << "plain";
    }
    void anUnwritableFolderIsSaidSo() {
        QFETCH(QString, folder);
        const QString plain = m_dir->filePath(QStringLiteral("plain"));
        QVERIFY(veltrana::test::writeFile(plain, "mine"));
        m->preferences().set(InstallFolder::kInstallDirectoryKey, m_dir->filePath(folder));
        QVERIFY(openLooked());
        QCOMPARE(installer().phase(), Phase::Missing);
        const QStringList fetched = m_host.fetched();
        m->click("installButton");
        QTRY_COMPARE(installer().phase(), Phase::Failed);
        QCOMPARE(m->text("installTitle"), GameInstaller::kFolderNotWritable);
        QCOMPARE(m_host.fetched(), fetched);
        QCOMPARE(readAll(plain), QByteArray("mine"));
    }

    // A release whose signature is out of date: one line in the bar, no button, and the game as
    // installed is played.
    void aStaleReleaseIsSaidAndPlayGoesOn() {
        QVERIFY(installNow());
        m_host.validSeconds = -60;
        publish(QStringLiteral("1.1.0"), release(2, 1024 * 1024));
        QVERIFY(openLooked());
        QCOMPARE(installer().phase(), Phase::Unavailable);
        QVERIFY(m->shows("gameInstallBar"));
        QCOMPARE(m->text("installTitle"), QStringLiteral("Обновление игры устарело: срок подписи истёк"));
        for (const char *name :
             {"installButton", "pauseButton", "continueButton", "cancelInstallButton", "retryInstallButton"})
            QVERIFY2(!m->shows(QString::fromLatin1(name)), name);
        QVERIFY(m->item("playButton")->isEnabled());
        QCOMPARE(playToolTip(), QString());
        m->click("playButton");
        QTRY_COMPARE(gameStarts(m_folder).size(), 1);
        QCOMPARE(readAll(QDir(m_folder).filePath(kWorld)), release().value(kWorld));
    }

    // Each phase the bar shows, reached for real: its texts, its buttons and the play button; then
    // its first button, and where that leads.
    void barFollowsTheInstallation_data() {
        QTest::addColumn<QString>("reach");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("details"); // a pattern
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("blocked");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("after"); // the phase then

        QTest::newRow("missing") << "missing"
                                 << "Missing"
                                 << "Игра не установлена"
                                 << "^Размер загрузки: 3\\.0 МБ$" << QStringList{"installButton"}
                                 << "Игра не установлена"
                                 << "installButton"
                                 << "Ready";
        QTest::newRow("outdated") << "outdated"
                                  << "Outdated"
                                  << "Доступна версия 1.1.0"
                                  << "^Размер загрузки: 1\\.0 МБ$" << QStringList{"installButton"} << ""
                                  << "installButton"
                                  << "Ready";
        QTest::newRow("downloading")
            << "downloading"
            << "Downloading"
            << "Устанавливаем игру"
            << "^(0 Б|\\d+\\.\\d (Б|КБ|МБ)) из 3\\.0 МБ \\(\\d+ %\\) · (0 Б|\\d+\\.\\d (Б|КБ|МБ))/с · "
               "осталось \\d+ (с|мин)$"
            << QStringList{"cancelInstallButton", "pauseButton"}
            << "Игра устанавливается"
            // The client has landed already: the unfinished file goes, and the game is offered anew
            // (play stays refused while the installation is unfinished).
            << "cancelInstallButton"
            << "Missing";
        QTest::newRow("paused") << "paused"
                                << "Paused"
                                << "Пауза"
                                << "^(0 Б|\\d+\\.\\d (Б|КБ|МБ)) из 3\\.0 МБ \\(\\d+ %\\)$"
                                << QStringList{"cancelInstallButton", "continueButton"}
                                << "Установка не завершена"
                                << "continueButton"
                                << "Ready";
        QTest::newRow("failed") << "failed"
                                << "Failed"
                                << "Файл data/world.pak пришёл повреждённым: контрольная сумма не совпадает"
                                << "^$" << QStringList{"retryInstallButton"} << "Установка не завершена"
                                << "retryInstallButton"
                                << "Ready";
    }
    void barFollowsTheInstallation() {
        QFETCH(QString, reach);
        QFETCH(QString, phase);
        QFETCH(QString, title);
        QFETCH(QString, details);
        QFETCH(QStringList, buttons);
        QFETCH(QString, blocked);
        QFETCH(QString, press);
        QFETCH(QString, after);

        if (reach == QLatin1String("outdated")) {
            QVERIFY(installNow());
            publish(QStringLiteral("1.1.0"), release(2, 1024 * 1024));
        }
        if (reach == QLatin1String("downloading") || reach == QLatin1String("paused")) {
            m_host.pieceSize = 16 * 1024;
            m_host.pieceDelay = 50ms;
        }
        if (reach == QLatin1String("failed"))
            m_host.tampered.insert(veltrana::test::sha256(release().value(kWorld)).toHex());
        QVERIFY(openLooked());
        if (reach != QLatin1String("missing") && reach != QLatin1String("outdated")) {
            m->click("installButton");
            if (reach == QLatin1String("failed"))
                QTRY_COMPARE_WITH_TIMEOUT(installer().phase(), Phase::Failed, 20000);
            else // until the speed is known
                QTRY_VERIFY_WITH_TIMEOUT(
                    installer().phase() == Phase::Downloading && installer().bytesPerSecond() > 0, 10000);
        }
        if (reach == QLatin1String("paused")) {
            m->click("pauseButton");
            QTRY_COMPARE_WITH_TIMEOUT(installer().phase(), Phase::Paused, 10000);
        }
        QVERIFY(m->settled());

        QCOMPARE(phaseName(installer().phase()), phase);
        QVERIFY(m->shows("gameInstallBar"));
        QCOMPARE(m->text("installTitle"), title);
        const QString shownDetails = m->shows("installDetails") ? m->text("installDetails") : QString();
        QVERIFY2(QRegularExpression(details).match(shownDetails).hasMatch(), qPrintable(shownDetails));
        QStringList shownButtons;
        for (const char *name :
             {"installButton", "pauseButton", "continueButton", "cancelInstallButton", "retryInstallButton"})
            if (m->shows(QString::fromLatin1(name)))
                shownButtons.append(QString::fromLatin1(name));
        shownButtons.sort();
        QCOMPARE(shownButtons, buttons);
        if (reach == QLatin1String("outdated"))
            QCOMPARE(m->text("installButton"), QStringLiteral("Обновить игру"));
        QCOMPARE(m->item("installProgress")->isVisible(),
                 reach == QLatin1String("downloading") || reach == QLatin1String("paused"));
        QCOMPARE(m->item("playButton")->isEnabled(), blocked.isEmpty());
        QCOMPARE(playToolTip(), blocked);

        // A button, at full speed and with the file whole again.
        m_host.pieceSize = 0;
        m_host.tampered.clear();
        m->click(press);
        // From the press on, before any file is under way (the phase still as it was), Play waits.
        QVERIFY(!m->item("playButton")->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(phaseName(installer().phase()), after, 20000);
        QVERIFY(m->settled());
        const bool ready = after == QLatin1String("Ready");
        QCOMPARE(m->shows("gameInstallBar"), !ready);
        QCOMPARE(m->item("playButton")->isEnabled(), ready);
        if (ready) {
            QCOMPARE(readAll(QDir(m_folder).filePath(kWorld)), reach == QLatin1String("outdated")
                                                                   ? release(2, 1024 * 1024).value(kWorld)
                                                                   : release().value(kWorld));
        } else { // cancelled: the unfinished file is gone and the game is offered again
            QCOMPARE(m->text("installTitle"), QStringLiteral("Игра не установлена"));
            QCOMPARE(playToolTip(), QStringLiteral("Игра не установлена"));
            QVERIFY(!QFileInfo::exists(QDir(m_folder).filePath(kWorld)));
            QVERIFY(!QFileInfo::exists(game::downloadsFolder(m_folder)));
        }
    }

    // Play in the phases the bar does not show, or that it shows without saying why Play waits: disabled
    // with the reason while the folder is looked at, after an installation that failed before it
    // changed anything, and without a manifest unless the executable is there. Enter on the card says
    // the reason; where Play is enabled it starts the client.
    void playFollowsTheInstaller_data() {
        QTest::addColumn<QString>("reach");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("blocked"); // "": Play is enabled
        QTest::newRow("looked at") << "checking"
                                   << "Checking"
                                   << "Проверяем установку игры";
        QTest::newRow("failed before any file") << "no space"
                                                << "Failed"
                                                << "Установка не удалась";
        QTest::newRow("no manifest, no client")
            << "no manifest"
            << "Unavailable"
            << "Файлы игры не найдены. Проверьте папку установки в настройках.";
        QTest::newRow("no manifest, client there") << "no manifest, client"
                                                   << "Unavailable"
                                                   << "";
    }
    void playFollowsTheInstaller() {
        QFETCH(QString, reach);
        QFETCH(QString, phase);
        QFETCH(QString, blocked);
        if (reach.startsWith(u"no manifest"))
            m_host.manifest.clear();
        if (reach == u"no manifest, client")
            QVERIFY(installGame(m_folder));
        if (reach == u"checking") {
            m_host.manifestDelay = 3000ms;
            m->serve(QJsonArray{MainWindowHarness::serverObject(QStringLiteral("Север"), 7001)});
            QVERIFY(m->open());
            QTRY_VERIFY(m->item("playButton") && m->settled());
        } else {
            QVERIFY(openLooked());
        }
        if (reach == u"no space") {
            QCOMPARE(installer().phase(), Phase::Missing);
            GameInstaller::settings().freeSpaceMargin = qint64(1) << 60;
            m->click("installButton");
            QTRY_COMPARE_WITH_TIMEOUT(installer().phase(), Phase::Failed, 10000);
            QVERIFY(m->text("installTitle").startsWith(QStringLiteral("Недостаточно места на диске")));
            QCOMPARE(game::loadState(m_folder).installing, QString()); // nothing was changed
            QVERIFY(m->settled());
        }
        QCOMPARE(phaseName(installer().phase()), phase);
        QCOMPARE(m->item("playButton")->isEnabled(), blocked.isEmpty());
        QCOMPARE(playToolTip(), blocked);
        m->screen()->launch(0);
        if (blocked.isEmpty()) {
            QTRY_COMPARE(gameStarts(m_folder).size(), 1);
            return;
        }
        QTRY_COMPARE(m->note(), blocked);
        QTest::qWait(300);
        QVERIFY(gameStarts(m_folder).isEmpty());
    }

    // While the game runs nothing replaces its files: the bar's update and the check in the settings
    // wait with the reason, and asked all the same they do nothing. Once it has ended both may run.
    void nothingChangesUnderTheRunningGame() {
        QVERIFY(installNow());
        publish(QStringLiteral("1.1.0"), release(2, 1024 * 1024));
        QVERIFY(openLooked());
        QCOMPARE(installer().phase(), Phase::Outdated);
        QVERIFY(m->item("installButton")->isEnabled());
        QVERIFY(!m->shows("installBlocked"));
        QVERIFY(holdGame(m_folder));
        m->click("playButton");
        QTRY_VERIFY(GameClient::instance().isRunning());
        QVERIFY(m->settled());

        const QString closeGame = QStringLiteral("Закройте игру, чтобы изменить её файлы");
        QVERIFY(!m->item("installButton")->isEnabled());
        QVERIFY(m->shows("installBlocked"));
        QCOMPARE(m->text("installBlocked"), closeGame);
        const int requests = int(m_host.server.requests().size());
        QCoro::waitFor(installer().install());
        SettingsDialogState *dialog = m->openSettings();
        QVERIFY(dialog);
        QVERIFY(!m->item("checkFilesButton")->isEnabled());
        QCOMPARE(m->text("checkText"), closeGame);
        QCoro::waitFor(installer().verify());
        QCOMPARE(installer().phase(), Phase::Outdated);
        QCOMPARE(int(m_host.server.requests().size()), requests);
        QCOMPARE(readAll(QDir(m_folder).filePath(kWorld)), release().value(kWorld));

        QVERIFY(releaseGame(m_folder));
        QTRY_VERIFY(m->item("checkFilesButton")->isEnabled());
        QCOMPARE(m->text("checkText"), QStringLiteral("Заменит повреждённые файлы"));
        m->click("cancelButton");
        QTRY_VERIFY_WITH_TIMEOUT(!m->find("settingsDialog"), 10000);
        QVERIFY(m->item("installButton")->isEnabled());
        QVERIFY(!m->shows("installBlocked"));
        m->click("installButton");
        QTRY_COMPARE_WITH_TIMEOUT(installer().phase(), Phase::Ready, 20000);
        QCOMPARE(readAll(QDir(m_folder).filePath(kWorld)), release(2, 1024 * 1024).value(kWorld));
    }

    // "Проверить файлы игры" finds a file damaged in place (same size and time) and fetches it again;
    // while it hashes, the bar says so, the button waits and so does Play. A second check finds all well.
    void theCheckInSettingsRepairsADamagedFile() {
        QVERIFY(installNow());
        QVERIFY(fileDamaged(QDir(m_folder).filePath(kWorld)));
        QVERIFY(openLooked());
        QCOMPARE(installer().phase(), Phase::Ready); // size and time tell nothing
        QVERIFY(!m->shows("gameInstallBar"));
        SettingsDialogState *dialog = m->openSettings();
        QVERIFY(dialog);
        QVERIFY(m->item("checkFilesButton")->isEnabled());

        // What the window shows at the moment the installer starts hashing.
        QStringList whileHashing;
        const auto watch = connect(&installer(), &GameInstaller::changed, this, [&] {
            if (installer().phase() == Phase::Verifying)
                whileHashing << m->text("installTitle") << m->text("checkText")
                             << (m->item("checkFilesButton")->isEnabled() ? "check enabled"
                                                                          : "check disabled")
                             << (m->item("playButton")->isEnabled() ? "play enabled" : "play disabled");
        });
        // And its progress as the check polls it: the bytes hashed of all, ending with every byte.
        QStringList progress;
        const auto follow = connect(&installer(), &GameInstaller::progressChanged, this, [&] {
            if (installer().phase() == Phase::Verifying && installer().bytesTotal() > 0)
                progress = {m->text("checkText"), m->text("installDetails"),
                            m->item("checkProgress")->property("indeterminate").toBool() ? "indeterminate"
                                                                                         : "determinate",
                            m->item("installProgress")->property("indeterminate").toBool() ? "indeterminate"
                                                                                           : "determinate",
                            QString::number(m->item("checkProgress")->property("value").toDouble())};
        });
        m->click("checkFilesButton");
        QTRY_COMPARE_WITH_TIMEOUT(m->text("checkText"), QStringLiteral("Исправлено файлов: 1"), 20000);
        disconnect(watch);
        disconnect(follow);
        QCOMPARE(whileHashing, (QStringList{"Проверяем файлы игры…", "Проверяем файлы игры…",
                                            "check disabled", "play disabled"}));
        QCOMPARE(progress, (QStringList{"Проверяем файлы игры… 3.0 МБ из 3.0 МБ", "3.0 МБ из 3.0 МБ",
                                        "determinate", "determinate", "1"}));
        QCOMPARE(readAll(QDir(m_folder).filePath(kWorld)), release().value(kWorld));
        QVERIFY(m->item("checkFilesButton")->isEnabled());
        QVERIFY(m->item("playButton")->isEnabled());

        m->click("checkFilesButton");
        QTRY_COMPARE_WITH_TIMEOUT(m->text("checkText"), QStringLiteral("Файлы игры в порядке"), 20000);
    }

    // Another install folder saved in the settings is looked at at once, whatever the installer was
    // doing there: an empty one offers the installation and Play waits. A download under way stops as a
    // pause stops it, and going back to its folder continues it from where it stopped.
    void anotherFolderIsLookedAt_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("the game ready") << "ready";
        QTest::newRow("a download") << "download";
    }
    void anotherFolderIsLookedAt() {
        QFETCH(QString, during);
        const bool downloading = during == QLatin1String("download");
        const QString downloaded = game::downloadPath(m_folder, veltrana::test::sha256(release().value(kWorld)));
        if (downloading) {
            m_host.pieceSize = 16 * 1024;
            m_host.pieceDelay = 50ms;
        } else {
            QVERIFY(installNow());
        }
        QVERIFY(openLooked());
        if (downloading) {
            m->click("installButton");
            QTRY_VERIFY_WITH_TIMEOUT(installer().phase() == Phase::Downloading && QFileInfo(downloaded).size() > 0,
                                     10000);
        }
        SettingsDialogState *dialog = m->openSettings();
        QVERIFY(dialog);
        const QString other = m_dir->filePath(QStringLiteral("Другая папка"));
        QVERIFY(QDir().mkpath(other));
        dialog->chooseFolder(QUrl::fromLocalFile(other));
        m->click("saveButton");
        // Saved, the dialog closes: until it has gone, its scrim takes every click on the window.
        QTRY_VERIFY_WITH_TIMEOUT(!m->find("settingsDialog"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(installer().phase(), Phase::Missing, 10000);
        QVERIFY(m->settled());
        QVERIFY(m->shows("gameInstallBar"));
        QCOMPARE(m->text("installTitle"), QStringLiteral("Игра не установлена"));
        QVERIFY(!m->item("playButton")->isEnabled());
        QCOMPARE(QDir(other).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        if (!downloading)
            return;

        // The stopped download stays in its folder, and nothing more comes into it.
        const qint64 kept = QFileInfo(downloaded).size();
        QVERIFY(kept > 0 && kept < release().value(kWorld).size());
        QTest::qWait(300);
        QCOMPARE(QFileInfo(downloaded).size(), kept);
        QCOMPARE(game::loadState(m_folder).installing, QStringLiteral("1.0.0"));

        m_host.pieceSize = 0;
        dialog = m->openSettings();
        QVERIFY(dialog);
        dialog->chooseFolder(QUrl::fromLocalFile(m_folder));
        m->click("saveButton");
        QTRY_VERIFY_WITH_TIMEOUT(!m->find("settingsDialog"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(installer().phase(), Phase::Paused, 10000);
        QVERIFY(m->settled());
        QCOMPARE(m->text("installTitle"), QStringLiteral("Установка прервана"));
        m->click("continueButton");
        QTRY_COMPARE_WITH_TIMEOUT(installer().phase(), Phase::Ready, 20000);
        QCOMPARE(m_host.server.requests().last().header("Range"), "bytes=" + QByteArray::number(kept) + '-');
        QCOMPARE(readAll(QDir(m_folder).filePath(kWorld)), release().value(kWorld));
    }

    // The figures of a download agree with each other: the release's whole download, done of total with
    // its percentage, the same while it runs, paused, after a restart of the launcher and continued.
    void progressCountsTheWholeRelease() {
        // One file after another, dripping: paused with the client and the first file in place and the
        // second half-way.
        GameInstaller::settings().connections = 1;
        const QString first = QStringLiteral("data/a.pak");
        const QString second = QStringLiteral("data/b.pak");
        const GameFiles files{{InstallFolder::kGameExecutable, m_client},
                              {first, randomBytes(1024 * 1024, 3)},
                              {second, randomBytes(2 * 1024 * 1024, 4)}};
        publish(QStringLiteral("1.0.0"), files);
        qint64 whole = 0;
        for (const QByteArray &content : files)
            whole += content.size();
        m_host.pieceSize = 16 * 1024;
        m_host.pieceDelay = 20ms;
        QVERIFY(openLooked());
        QCOMPARE(m->text("installDetails"), QStringLiteral("Размер загрузки: 3.0 МБ"));

        m->click("installButton");
        const QString unfinished = game::downloadPath(m_folder, veltrana::test::sha256(files.value(second)));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(unfinished).size() >= 256 * 1024, 20000);
        QCOMPARE(installer().bytesTotal(), whole);
        QVERIFY2(m->text("installDetails").contains(QStringLiteral(" из 3.0 МБ (")),
                 qPrintable(m->text("installDetails")));
        m->click("pauseButton");
        QTRY_COMPARE_WITH_TIMEOUT(installer().phase(), Phase::Paused, 10000);
        QVERIFY(m->settled());
        const qint64 done = installer().bytesDone();
        QCOMPARE(installer().bytesTotal(), whole);
        QCOMPARE(done, m_client.size() + files.value(first).size() + QFileInfo(unfinished).size());
        const QString paused = m->text("installDetails");
        QCOMPARE(paused, bytesize::text(done) + QStringLiteral(" из 3.0 МБ (%1 %)").arg(done * 100 / whole));

        // Started again, the launcher counts the same from the folder and its record.
        {
            GameInstaller restarted;
            QCoro::waitFor(restarted.refresh());
            QCOMPARE(restarted.phase(), Phase::Paused);
            QCOMPARE(restarted.bytesDone(), done);
            QCOMPARE(restarted.bytesTotal(), whole);
        }
        m->close();
        QVERIFY(openLooked());
        QCOMPARE(m->text("installTitle"), QStringLiteral("Установка прервана"));
        QCOMPARE(m->text("installDetails"), paused);
        QVERIFY(m->item("installProgress")->isVisible());

        // Continued, it goes on from there towards the same total.
        QList<std::pair<qint64, qint64>> shown; // (done, total) as the download showed them
        QObject following;                      // goes before `shown`, however the test ends
        connect(&installer(), &GameInstaller::progressChanged, &following, [&] {
            if (installer().phase() == Phase::Downloading)
                shown.append({installer().bytesDone(), installer().bytesTotal()});
        });
        m->click("continueButton");
        QTRY_COMPARE_WITH_TIMEOUT(installer().phase(), Phase::Ready, 20000);
        QVERIFY(shown.size() >= 2);
        QCOMPARE(shown.first(), std::pair(done, whole));
        QCOMPARE(shown.last(), std::pair(whole, whole));
        for (qsizetype i = 1; i < shown.size(); ++i) {
            QCOMPARE(shown[i].second, whole);
            QVERIFY(shown[i].first >= shown[i - 1].first);
        }
        QCOMPARE(readAll(QDir(m_folder).filePath(second)), files.value(second));
    }

    // While the window is shown, the host is asked every few minutes whether a newer release came out:
    // while none did, by one request for the manifest (conditional where the host tags it, answered
    // 304) and nothing else; a new release is offered as at the start, without a check shown meanwhile.
    // Closed, the window asks no more.
    void aNewReleaseIsSeenWhileTheWindowStays_data() {
        QTest::addColumn<bool>("tagged");
        QTest::newRow("a host that tags the manifest") << true;
        QTest::newRow("a host without tags") << false;
    }
    void aNewReleaseIsSeenWhileTheWindowStays() {
        QFETCH(bool, tagged);
        m_host.tagsManifest = tagged;
        QVERIFY(installNow());
        ServerListScreenState::settings().releaseCheckInterval = 200ms;
        QVERIFY(openLooked());
        QCOMPARE(installer().phase(), Phase::Ready);
        QStringList phases; // every phase the window was told of from here on
        QObject watching;   // goes before `phases`, however the test ends
        connect(&installer(), &GameInstaller::changed, &watching,
                [&] { phases << phaseName(installer().phase()); });
        const auto &requests = m_host.server.requests();
        // Every request since `from` is a look at the manifest alone, by the tag of the one taken.
        const auto onlyLooks = [&](qsizetype from) {
            for (const auto &request : requests.mid(from))
                if (request.target != "/game/manifest.json" ||
                    request.header("If-None-Match") != (tagged ? m_host.manifestTag() : QByteArray()))
                    return false;
            return true;
        };

        const qsizetype before = requests.size();
        const int notModified = m_host.notModified;
        QTRY_VERIFY_WITH_TIMEOUT(requests.size() >= before + 3, 10000);
        QVERIFY(onlyLooks(before));
        QCOMPARE(m_host.notModified - notModified, tagged ? int(requests.size() - before) : 0);
        QCOMPARE(phases, QStringList());
        QVERIFY(!m->shows("gameInstallBar"));

        const QStringList fetched = m_host.fetched();
        publish(QStringLiteral("1.1.0"), release(2, 1024 * 1024));
        QTRY_COMPARE_WITH_TIMEOUT(installer().phase(), Phase::Outdated, 10000);
        QVERIFY(m->settled());
        QCOMPARE(phases, QStringList{QStringLiteral("Outdated")});
        QVERIFY(m->shows("gameInstallBar"));
        QCOMPARE(m->text("installTitle"), QStringLiteral("Доступна версия 1.1.0"));
        QCOMPARE(m->text("installDetails"), QStringLiteral("Размер загрузки: 1.0 МБ"));
        QVERIFY(m->item("playButton")->isEnabled());
        QCOMPARE(m_host.fetched(), fetched); // offered, not downloaded

        // The new release is then looked at by its own tag.
        const qsizetype offered = requests.size();
        QTRY_VERIFY_WITH_TIMEOUT(requests.size() >= offered + 2, 10000);
        QVERIFY(onlyLooks(offered));
        QCOMPARE(installer().phase(), Phase::Outdated);

        m->close();
        QTest::qWait(300); // a look under way ends
        const qsizetype closed = requests.size();
        QTest::qWait(1000);
        QCOMPARE(requests.size(), closed);
    }

    // F5 refreshes the master list and asks for a newer release at once, long before the next look.
    void f5AsksAtOnce() {
        QVERIFY(installNow());
        QVERIFY(openLooked());
        const auto &requests = m_host.server.requests();
        const qsizetype before = requests.size();
        const int lists = m->serverRequests();
        QTest::keyClick(m->window(), Qt::Key_F5);
        QTRY_COMPARE(requests.size(), before + 1);
        QCOMPARE(requests.last().header("If-None-Match"), m_host.manifestTag());
        QTRY_VERIFY(m->serverRequests() > lists);
        QCOMPARE(installer().phase(), Phase::Ready);

        publish(QStringLiteral("1.1.0"), release(2, 1024 * 1024));
        QTest::keyClick(m->window(), Qt::Key_F5);
        QTRY_COMPARE_WITH_TIMEOUT(installer().phase(), Phase::Outdated, 10000);
        QVERIFY(m->settled());
        QCOMPARE(m->text("installTitle"), QStringLiteral("Доступна версия 1.1.0"));
    }
};

QTEST_MAIN(TestGameInstallBar)
#include "tst_game_install_bar.moc"
