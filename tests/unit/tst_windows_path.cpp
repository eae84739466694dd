#include "utils/system_path.h"
#include "utils/windows_path.h"

#include <QTest>

class TestWindowsPath : public QObject {
    Q_OBJECT

private slots:
    void join_data();
    void join();
    void systemJoin_data();
    void systemJoin();
    void folderOf_data();
    void folderOf();
    void normalize_data();
    void normalize();
};

// The rows are raw strings, so every backslash below is one backslash of the path.

void TestWindowsPath::join_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("expected");

    QTest::newRow("folder and name") << R"(C:\Users\me\AppData\Roaming)"
                                     << "VeltranaLauncher"
                                     << R"(C:\Users\me\AppData\Roaming\VeltranaLauncher)";
    QTest::newRow("ends in backslash") << R"(C:\Users\me\)"
                                       << "x"
                                       << R"(C:\Users\me\x)";
    QTest::newRow("ends in slash") << "C:/Users/me/"
                                   << "x"
                                   << "C:/Users/me/x";
    QTest::newRow("drive root") << R"(C:\)"
                                << "Kestrune.exe"
                                << R"(C:\Kestrune.exe)";
    QTest::newRow("share") << R"(\\server\share)"
                           << "Kestrune.exe"
                           << R"(\\server\share\Kestrune.exe)";
    QTest::newRow("relative") << "Games"
                              << "Windows"
                              << R"(Games\Windows)";
    QTest::newRow("drive-relative folder") << "C:."
                                           << "Kestrune.exe"
                                           << R"(C:.\Kestrune.exe)";
    QTest::newRow("empty folder") << ""
                                  << "Kestrune.exe"
                                  << "Kestrune.exe";
    QTest::newRow("empty name") << R"(E:\Games)"
                                << ""
                                << R"(E:\Games)";
}

void TestWindowsPath::join() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, expected);
    QCOMPARE(winpath::join(a, b), expected);
}

// A path of this system. On Windows that is winpath::join, above; elsewhere only "/" separates.
void TestWindowsPath::systemJoin_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("folder and name") << "/home/me/.local/share"
                                     << "VeltranaLauncher"
                                     << "/home/me/.local/share/VeltranaLauncher";
    QTest::newRow("ends in slash") << "/home/me/"
                                   << "x"
                                   << "/home/me/x";
    QTest::newRow("root") << "/"
                          << "x"
                          << "/x";
    QTest::newRow("backslashes are names") << R"(/games/a\)"
                                           << R"(c\d)"
                                           << R"(/games/a\/c\d)";
    QTest::newRow("empty folder") << ""
                                  << "x"
                                  << "x";
    QTest::newRow("empty name") << "/games"
                                << ""
                                << "/games";
}

void TestWindowsPath::systemJoin() {
#ifdef Q_OS_WIN
    QSKIP("on Windows a path of this system is joined by winpath::join");
#endif
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(syspath::join(folder, name), expected);
}

void TestWindowsPath::folderOf_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("file in folder") << R"(D:\Games\Client\Kestrune.exe)"
                                    << R"(D:\Games\Client)";
    QTest::newRow("slashes kept") << "D:/Games/Client/Kestrune.exe"
                                  << "D:/Games/Client";
    QTest::newRow("mixed separators") << R"(D:\Games/Client\Kestrune.exe)"
                                      << R"(D:\Games/Client)";
    QTest::newRow("trailing separators") << R"(D:\Games\Client\\/)"
                                         << R"(D:\Games)";
    QTest::newRow("repeated separators") << R"(D:\Games\\\Kestrune.exe)"
                                         << R"(D:\Games)";
    QTest::newRow("spaces kept") << R"( D:\My Games \Kestrune.exe)"
                                 << R"( D:\My Games )";
    QTest::newRow("dots not resolved") << R"(D:\Games\..\Kestrune.exe)"
                                       << R"(D:\Games\..)";

    QTest::newRow("drive root") << R"(C:\Kestrune.exe)"
                                << R"(C:\)";
    QTest::newRow("drive root, slash") << "C:/Kestrune.exe"
                                       << "C:/";
    QTest::newRow("drive root, repeated") << R"(C:\\\Kestrune.exe)"
                                          << R"(C:\)";
    QTest::newRow("drive root alone") << R"(C:\)"
                                      << R"(C:\)";
    QTest::newRow("drive, no separator") << "C:Kestrune.exe"
                                         << "C:.";
    QTest::newRow("drive-relative folder") << R"(C:Games\Kestrune.exe)"
                                           << "C:Games";
    QTest::newRow("root of current drive") << R"(\Kestrune.exe)"
                                           << R"(\)";
    QTest::newRow("folder on current drive") << R"(\Games\Kestrune.exe)"
                                             << R"(\Games)";

    QTest::newRow("bare name") << "Kestrune.exe"
                               << ".";
    QTest::newRow("bare name, trailing separator") << "Client/"
                                                   << ".";
    QTest::newRow("empty") << ""
                           << ".";
    QTest::newRow("relative") << R"(Games\Kestrune.exe)"
                              << "Games";
    QTest::newRow("parent") << R"(..\Kestrune.exe)"
                            << "..";

    QTest::newRow("share") << R"(\\server\share\Kestrune.exe)"
                           << R"(\\server\share)";
    QTest::newRow("folder on a share") << R"(\\server\share\Games\Kestrune.exe)"
                                       << R"(\\server\share\Games)";
    QTest::newRow("share, slashes") << "//server/share/Kestrune.exe"
                                    << "//server/share";
    QTest::newRow("share alone") << R"(\\server\share\)"
                                 << R"(\\server\share)";
    QTest::newRow("device") << R"(\\.\C:\Kestrune.exe)"
                            << R"(\\.\C:\)";
    QTest::newRow("verbatim") << R"(\\?\C:\Games\Kestrune.exe)"
                              << R"(\\?\C:\Games)";
    QTest::newRow("verbatim drive root") << R"(\\?\C:\Kestrune.exe)"
                                         << R"(\\?\C:\)";
    QTest::newRow("verbatim, slash is a character") << R"(\\?\C:\Games/Kestrune.exe)"
                                                    << R"(\\?\C:\)";
    QTest::newRow("verbatim share") << R"(\\?\UNC\server\share\Kestrune.exe)"
                                    << R"(\\?\UNC\server\share)";
}

void TestWindowsPath::folderOf() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(winpath::folderOf(path), expected);
}

void TestWindowsPath::normalize_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("cleaned") << "C:/Games//Kestrune/./bin/../"
                             << R"(C:\Games\Kestrune)";
    QTest::newRow("install folder") << "D:/Games//Client/./"
                                    << R"(D:\Games\Client)";
    QTest::newRow("already plain") << R"(C:\Games\Kestrune)"
                                   << R"(C:\Games\Kestrune)";
    QTest::newRow("lower-case drive kept") << "c:/games"
                                           << R"(c:\games)";
    QTest::newRow("dots inside names") << R"(C:\a..\..b\...\x.)"
                                       << R"(C:\a..\..b\...\x.)";
    QTest::newRow("spaces kept") << "C:/My Games / x"
                                 << R"(C:\My Games \ x)";

    QTest::newRow("drive root") << R"(C:\)"
                                << R"(C:\)";
    QTest::newRow("drive root, slash") << "C:/"
                                       << R"(C:\)";
    QTest::newRow("parent of drive root") << R"(C:\..)"
                                          << R"(C:\)";
    QTest::newRow("parents above drive root") << R"(C:\..\..\Games\.)"
                                              << R"(C:\Games)";
    QTest::newRow("back to drive root") << R"(C:\Games\..\)"
                                        << R"(C:\)";
    QTest::newRow("drive-relative") << "C:Games/"
                                    << "C:Games";
    QTest::newRow("drive-relative, nothing") << R"(C:Games\..)"
                                             << "C:.";
    QTest::newRow("drive alone") << "C:"
                                 << "C:.";
    QTest::newRow("drive-relative parent") << R"(C:a\..\..\b)"
                                           << R"(C:..\b)";
    QTest::newRow("not a drive") << R"(1:\a)"
                                 << R"(1:\a)";
    QTest::newRow("current drive root") << R"(\..\Games\)"
                                        << R"(\Games)";
    QTest::newRow("current drive root alone") << "/"
                                              << R"(\)";

    QTest::newRow("leading parent stays") << R"(..\a)"
                                          << R"(..\a)";
    QTest::newRow("parents pile up") << R"(..\..\a\..\b)"
                                     << R"(..\..\b)";
    QTest::newRow("dot then parent") << R"(.\..\a)"
                                     << R"(..\a)";
    QTest::newRow("climbs out") << R"(a\..\..\b)"
                                << R"(..\b)";
    QTest::newRow("comes to nothing") << R"(a\..)"
                                      << ".";
    QTest::newRow("dot") << "."
                         << ".";
    QTest::newRow("dot, slash") << "./"
                                << ".";
    QTest::newRow("bare name") << "Kestrune.exe"
                               << "Kestrune.exe";
    QTest::newRow("empty") << ""
                           << "";

    QTest::newRow("share") << R"(\\server\share\)"
                           << R"(\\server\share)";
    QTest::newRow("share, parent stops at root") << R"(\\server\share\..\x)"
                                                 << R"(\\server\share\x)";
    QTest::newRow("share, slashes") << "//server/share/Games/../.."
                                    << R"(\\server\share)";
    QTest::newRow("share, repeated separators") << R"(\\server\share\\Games\\)"
                                                << R"(\\server\share\Games)";
    QTest::newRow("device") << R"(\\.\C:\Games\..\x)"
                            << R"(\\.\C:\x)";
    QTest::newRow("device root") << R"(\\.\C:\..)"
                                 << R"(\\.\C:\)";
    QTest::newRow("device, slashes") << "//./pipe/name"
                                     << R"(\\.\pipe\name)";
    QTest::newRow("device share") << R"(\\.\UNC\server\share\..\x)"
                                  << R"(\\.\UNC\server\share\x)";
    QTest::newRow("verbatim untouched") << R"(\\?\C:\Games\..\.\x/y\)"
                                        << R"(\\?\C:\Games\..\.\x/y\)";
    QTest::newRow("verbatim share untouched") << R"(\\?\UNC\server\share\..)"
                                              << R"(\\?\UNC\server\share\..)";
}

void TestWindowsPath::normalize() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(winpath::normalize(path), expected);
    // A plain path is already as plain as it gets.
    QCOMPARE(winpath::normalize(expected), expected);
}

QTEST_GUILESS_MAIN(TestWindowsPath)
#include "tst_windows_path.moc"
