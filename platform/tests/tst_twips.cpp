/*
 * Checks the conversion between twips and pixels at 15 twips to the pixel, for single values,
 * points, sizes and rectangles, then compares the monitor list with the screens Qt reports.
 */
#include "platform/twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace tamu::platform;

class TwipsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void toPixelsRounds_data() {
        QTest::addColumn<double>("twips");
        QTest::addColumn<int>("pixels");
        QTest::newRow("zero") << 0.0 << 0;
        QTest::newRow("clock width 1875") << 1875.0 << 125;
        QTest::newRow("clock height 765") << 765.0 << 51;
        QTest::newRow("below half") << 7.0 << 0;
        // 7.5 / 15 is 0.5, and halves go away from zero: 1 here, -1 for -7.5.
        QTest::newRow("half goes up") << 7.5 << 1;
        QTest::newRow("above half") << 8.0 << 1;
        QTest::newRow("negative half goes down") << -7.5 << -1;
        QTest::newRow("negative below half") << -7.0 << 0;
        QTest::newRow("single-precision place") << double(4725.0f) << 315;
        // 32767 / 15 is 2184.47 and rounds to 2184; -32768 / 15 is -2184.53 and rounds to -2185.
        QTest::newRow("16-bit limit") << 32767.0 << 2184;
        QTest::newRow("16-bit low limit") << -32768.0 << -2185;
    }

    void toPixelsRounds() {
        QFETCH(double, twips);
        QFETCH(int, pixels);
        QCOMPARE(toPixels(twips), pixels);
    }

    void roundTripAndComposites() {
        for (int px : {-500, -1, 0, 1, 315, 1280})
            QCOMPARE(toPixels(toTwips(px)), px);
        QCOMPARE(toPixels(QSizeF(1875, 765)), QSize(125, 51));
        // -1.5 and 1.5 pixels, so both coordinates round away from zero.
        QCOMPARE(toPixels(QPointF(-22.5, 22.5)), QPoint(-2, 2));
        QCOMPARE(twipsRect(4725, 4275, 1875, 765), QRect(315, 285, 125, 51));
    }

    void monitorsArePrimaryFirst() {
        const QRect px = QGuiApplication::primaryScreen()->geometry();
        const QList<QRectF> monitors = monitorsInTwips();
        QCOMPARE(monitors.size(), QGuiApplication::screens().size());
        // The factor is 15 whatever resolution the screen reports.
        QCOMPARE(monitors.first(),
                 QRectF(px.x() * 15.0, px.y() * 15.0, px.width() * 15.0, px.height() * 15.0));
    }
};

// The screens need a QGuiApplication, which QTEST_MAIN sets up and the guiless variant does not.
QTEST_MAIN(TwipsTest)
#include "tst_twips.moc"
