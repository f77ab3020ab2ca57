/*
 * Runs nearestMonitor, isShown and insideMonitor over tables of rectangles and compares each
 * result with a fixed expected value. Each _data slot fills the table for the test slot of the
 * same name, which QTest then calls once per row. The rectangles are constants or literals, so no
 * real screen takes part and the rows share no state.
 */
#include "platform/monitors.h"

#include <QTest>

using namespace tamu::platform;

namespace {

// Two monitors side by side, as a 2560 x 1024 desktop split in two, and a third below the right
// one that is smaller.
const QRectF kLeft(0, 0, 1280, 1024);
const QRectF kRight(1280, 0, 1280, 1024);
const QRectF kBelow(1280, 1024, 800, 600);
const QList<QRectF> kPair{kLeft, kRight};
// The order counts, as nearestMonitor answers with an index: 0 is the left, 1 the right, 2 the
// small one. The small one ends at x 2080, which leaves empty space beside it up to 2560.
const QList<QRectF> kThree{kLeft, kRight, kBelow};

} // namespace

class TestMonitors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nearest_data() {
        QTest::addColumn<QRectF>("window");
        QTest::addColumn<QList<QRectF>>("monitors");
        QTest::addColumn<qsizetype>("nearest");
        // QTest wants a row's value to have exactly the column's type, hence qsizetype(-1) and not
        // a plain -1.
        QTest::newRow("no monitors")
            << QRectF(10, 10, 100, 100) << QList<QRectF>() << qsizetype(-1);
        QTest::newRow("inside the right") << QRectF(1735, 100, 127, 53) << kPair << qsizetype(1);
        // From 1200 to 1327 the window has 80 px on the left and 47 on the right; in the next row
        // it is 30 and 97.
        QTest::newRow("more on the left") << QRectF(1200, 100, 127, 53) << kPair << qsizetype(0);
        QTest::newRow("more on the right") << QRectF(1250, 100, 127, 53) << kPair << qsizetype(1);
        // 50 px lie on each, and a tie goes to the monitor that comes first in the list.
        QTest::newRow("halves: the first") << QRectF(1230, 100, 100, 53) << kPair << qsizetype(0);
        QTest::newRow("far right of both") << QRectF(5000, 100, 127, 53) << kPair << qsizetype(1);
        QTest::newRow("far left of both") << QRectF(-900, 500, 127, 53) << kPair << qsizetype(0);
        // Nothing overlaps here, so distance decides: the small one is 120 px away to the left,
        // the right one 276 px above.
        QTest::newRow("in the gap beside the small one")
            << QRectF(2200, 1300, 200, 150) << kThree << qsizetype(2);
        // The left one ends 76 px above the window, the small one begins 680 px to its right.
        QTest::newRow("under the left, closer to it than to the small one")
            << QRectF(400, 1100, 200, 150) << kThree << qsizetype(0);
    }

    void nearest() {
        QFETCH(QRectF, window);
        QFETCH(QList<QRectF>, monitors);
        QFETCH(qsizetype, nearest);
        QCOMPARE(nearestMonitor(window, monitors), nearest);
    }

    void shown_data() {
        QTest::addColumn<QRectF>("window");
        QTest::addColumn<QList<QRectF>>("monitors");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no monitors to judge by")
            << QRectF(-5000, 0, 201, 153) << QList<QRectF>() << true;
        QTest::newRow("fully on one") << QRectF(100, 100, 201, 153) << kPair << true;
        QTest::newRow("across both") << QRectF(1200, 100, 201, 153) << kPair << true;
        QTest::newRow("on the removed one") << QRectF(1735, 100, 201, 153) << QList{kLeft} << false;
        // 1280 - 1260 leaves 20 px on the monitor, which is too little; the 32 px of a later row
        // are enough.
        QTest::newRow("20 px strip the window manager left")
            << QRectF(1260, 100, 201, 153) << QList{kLeft} << false;
        QTest::newRow("10 px strip at the bottom")
            << QRectF(500, 1014, 127, 53) << QList{kLeft} << false;
        QTest::newRow("32 px at the edge") << QRectF(1248, 100, 201, 153) << QList{kLeft} << true;
        QTest::newRow("half off the top") << QRectF(500, -76, 201, 153) << QList{kLeft} << true;
        // Here 20 px are enough, because the window has no more to show; the next row shows 10 of
        // its 20.
        QTest::newRow("a window smaller than the least, all of it shown")
            << QRectF(1260, 100, 20, 20) << QList{kLeft} << true;
        QTest::newRow("a window smaller than the least, half of it shown")
            << QRectF(1270, 100, 20, 20) << QList{kLeft} << false;
        QTest::newRow("touching the edge from outside")
            << QRectF(1280, 100, 201, 153) << QList{kLeft} << false;
        // The right one shows a strip 24 px high, the small one a strip 20 px wide, and the two
        // are not added up. In the next row the small one alone shows 40 x 129.
        QTest::newRow("a corner on two monitors, too little on each")
            << QRectF(2060, 1000, 201, 153) << kThree << false;
        QTest::newRow("enough of it on the small one")
            << QRectF(2040, 1000, 201, 153) << kThree << true;
    }

    void shown() {
        QFETCH(QRectF, window);
        QFETCH(QList<QRectF>, monitors);
        QFETCH(bool, shown);
        QCOMPARE(isShown(window, monitors, kLeastShownPixels), shown);
    }

    void inside_data() {
        QTest::addColumn<QRectF>("window");
        QTest::addColumn<QRectF>("monitor");
        QTest::addColumn<QPointF>("corner");
        QTest::newRow("inside stays") << QRectF(100, 200, 201, 153) << kLeft << QPointF(100, 200);
        QTest::newRow("past the right edge")
            << QRectF(1735, 100, 203, 176) << kLeft << QPointF(1077, 100);
        // The far edges are brought in: x is 1280 - 203 = 1077, y is 1024 - 176 = 848.
        QTest::newRow("past the bottom right corner")
            << QRectF(1300, 1100, 203, 176) << kLeft << QPointF(1077, 848);
        QTest::newRow("above and left") << QRectF(-300, -50, 203, 176) << kLeft << QPointF(0, 0);
        QTest::newRow("into a monitor away from the origin")
            << QRectF(3000, -20, 203, 176) << kRight << QPointF(2357, 0);
        // Bringing in the far edges would give -120 and -76; the left and top edges take
        // precedence, so the corner is 0, 0.
        QTest::newRow("larger than the monitor: top left on it")
            << QRectF(-100, 900, 1400, 1100) << kLeft << QPointF(0, 0);
    }

    void inside() {
        QFETCH(QRectF, window);
        QFETCH(QRectF, monitor);
        QFETCH(QPointF, corner);
        QCOMPARE(insideMonitor(window, monitor), corner);
    }
};

QTEST_GUILESS_MAIN(TestMonitors)
#include "tst_monitors.moc"
