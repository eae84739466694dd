// What the launcher puts into its own environment for the toolkit stays its own: after the window's
// first frame it is gone again, so a program the launcher starts gets the environment the launcher was
// given; what the user had set is never touched.
#include "app/veltrana_app.h"

#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

namespace {
const char *const kNames[] = {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"};

const QByteArray kUnset("(unset)");

QByteArray variable(const char *name) {
    return qEnvironmentVariableIsSet(name) ? qgetenv(name) : kUnset;
}
} // namespace

class TestProcessSettings : public QObject {
    Q_OBJECT

private slots:
    void theLaunchersOwnSettingsLeaveWithTheFirstFrame_data() {
        QTest::addColumn<QByteArray>("given"); // empty: not set when the launcher starts
        QTest::newRow("not set by the user") << QByteArray();
        QTest::newRow("set by the user") << QByteArray("1024");
    }
    void theLaunchersOwnSettingsLeaveWithTheFirstFrame() {
        QFETCH(QByteArray, given);
        for (const char *name : kNames) {
            if (given.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, given);
        }

        VeltranaApp::prepareProcess();
        for (const char *name : kNames)
            QCOMPARE(variable(name), given.isEmpty() ? QByteArray("256") : given);

        QQuickWindow window;
        window.resize(200, 120);
        VeltranaApp::releaseProcessSettings(&window);
        QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
        window.show();
        QVERIFY(frames.wait(10000));
        // The change is made on the window's thread, after the frame.
        for (const char *name : kNames) {
            if (given.isEmpty())
                QTRY_COMPARE(variable(name), kUnset);
            else
                QCOMPARE(variable(name), given);
        }
        // Later frames change nothing more.
        window.update();
        qputenv(kNames[0], "64");
        QVERIFY(frames.wait(10000));
        QCoreApplication::processEvents();
        QCOMPARE(variable(kNames[0]), QByteArray("64"));
    }
};

QTEST_MAIN(TestProcessSettings)
#include "tst_process_settings.moc"
