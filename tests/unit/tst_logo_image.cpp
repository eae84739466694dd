#include "app/logo_image.h"

#include <QtTest>

// The logo's provider: each request gets the logo at the size it asks for, before and after the
// decoding that the start sets going has been taken by the first request.
class TestLogoImage : public QObject {
    Q_OBJECT

private slots:
    // As the start does: the first request takes what this decoded, the others read the logo again.
    void initTestCase() { LogoImage::beginDecoding(); }

    void requestsGetTheLogoAtTheirSize_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("given");
        QTest::newRow("the start-up screen's, at a pixel ratio of 1") << "logo" << QSize(128, 128) << QSize(128, 128);
        QTest::newRow("the same at 2") << "logo" << QSize(256, 256) << QSize(256, 256);
        QTest::newRow("a width only") << "logo" << QSize(80, 0) << QSize(80, 80);
        QTest::newRow("a height only") << "logo" << QSize(0, 96) << QSize(96, 96);
        QTest::newRow("no size: as stored") << "logo" << QSize() << QSize(512, 512);
        QTest::newRow("another name") << "hawk.png" << QSize(128, 128) << QSize(0, 0);
    }
    void requestsGetTheLogoAtTheirSize() {
        QFETCH(QString, id);
        QFETCH(QSize, requested);
        QFETCH(QSize, given);
        LogoImage provider;
        QSize original;
        const QImage image = provider.requestImage(id, &original, requested);
        QCOMPARE(image.size(), given);
        if (!given.isEmpty()) {
            QCOMPARE(original, QSize(512, 512));
            QVERIFY(image.pixelColor(image.width() / 2, image.height() / 2).alpha() > 0); // the hawk, not a blank
        }
    }
};

QTEST_GUILESS_MAIN(TestLogoImage)
#include "tst_logo_image.moc"
