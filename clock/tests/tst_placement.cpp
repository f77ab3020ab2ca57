/*
 * Checks the arithmetic that keeps a window on the screen: against one rectangle, against a list
 * of monitors, and for a dialog centred over the clock. All of it is calculation in twips, 15 to a
 * pixel here, with no window made, and the tests may run in any order. The expected places follow
 * one pattern: left and top are raised to 1 twip inside the monitor, then the right and bottom
 * edges are pulled in, so those edges win when the window is too large. With several monitors a
 * window wholly covered by them stays, and otherwise one monitor is picked for it.
 */
#include "clock/placement.h"

#include <QTest>

using tamu::clock::TwipsGeometry;

namespace {

// 1280 x 1024 pixels.
const QRectF kScreen(0, 0, 19200, 15360);
// A 2560 x 1024 desktop split into two monitors, and the left one alone.
const QRectF kLeft = kScreen;
// Starts exactly where the left monitor ends, so a window across the border has no part outside.
const QRectF kRight(19200, 0, 19200, 15360);
const QList<QRectF> kPair{kLeft, kRight};

} // namespace

namespace tamu::clock {
// Qt Test finds this through the namespace of the type, so it must stay in tamu::clock. A failed
// comparison then prints both sides, such as 500,500 1905x1185. Qt Test frees the returned text.
char* toString(const TwipsGeometry& g) {
    return QTest::toString(
        QStringLiteral("%1,%2 %3x%4").arg(g.left).arg(g.top).arg(g.width).arg(g.height));
}
} // namespace tamu::clock

class TestPlacement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void placeOnScreen_data();
    void placeOnScreen();
    void placeOnMonitors_data();
    void placeOnMonitors();
    void centreOver_data();
    void centreOver();
    void centreOverOnSecondMonitor();
};

// The expressions spell out the limits: 19200 - 1905 = 17295 is the last left that fits and 15360
// - 1185 = 14175 the last top. The rows test each limit itself and one twip beyond it.
void TestPlacement::placeOnScreen_data() {
    QTest::addColumn<TwipsGeometry>("window");
    QTest::addColumn<TwipsGeometry>("placed");

    QTest::newRow("inside stays") << TwipsGeometry{500, 500, 1905, 1185}
                                  << TwipsGeometry{500, 500, 1905, 1185};
    QTest::newRow("left exactly 1 stays")
        << TwipsGeometry{1, 300, 1905, 1185} << TwipsGeometry{1, 300, 1905, 1185};
    QTest::newRow("left 0.5 to 1")
        << TwipsGeometry{0.5f, 300, 1905, 1185} << TwipsGeometry{1, 300, 1905, 1185};
    QTest::newRow("left 0 to 1") << TwipsGeometry{0, 300, 1905, 1185}
                                 << TwipsGeometry{1, 300, 1905, 1185};
    QTest::newRow("top 0.5 to 1") << TwipsGeometry{300, 0.5f, 1905, 1185}
                                  << TwipsGeometry{300, 1, 1905, 1185};
    QTest::newRow("left and top far out to 1,1")
        << TwipsGeometry{-500, -500, 1905, 1185} << TwipsGeometry{1, 1, 1905, 1185};
    QTest::newRow("right edge on the screen edge stays")
        << TwipsGeometry{19200 - 1905, 300, 1905, 1185}
        << TwipsGeometry{19200 - 1905, 300, 1905, 1185};
    QTest::newRow("one twip past the right edge")
        << TwipsGeometry{19200 - 1905 + 1, 300, 1905, 1185}
        << TwipsGeometry{19200 - 1905, 300, 1905, 1185};
    QTest::newRow("left beyond the screen")
        << TwipsGeometry{40000, 300, 1905, 1185} << TwipsGeometry{19200 - 1905, 300, 1905, 1185};
    QTest::newRow("bottom edge on the screen edge stays")
        << TwipsGeometry{300, 15360 - 1185, 1905, 1185}
        << TwipsGeometry{300, 15360 - 1185, 1905, 1185};
    QTest::newRow("one twip past the bottom edge")
        << TwipsGeometry{300, 15360 - 1185 + 1, 1905, 1185}
        << TwipsGeometry{300, 15360 - 1185, 1905, 1185};
    // Left first rises from -100 to 1; the right edge is then at 20001, past 19200, so left
    // becomes 19200 - 20000 = -800.
    QTest::newRow("wider than the screen: right edge wins")
        << TwipsGeometry{-100, 300, 20000, 1185} << TwipsGeometry{-800, 300, 20000, 1185};
    // The same for the height: 15360 - 16000 = -640.
    QTest::newRow("taller than the screen: bottom edge wins")
        << TwipsGeometry{300, -100, 1905, 16000} << TwipsGeometry{300, -640, 1905, 16000};
    QTest::newRow("bottom right corner both pulled in")
        << TwipsGeometry{19000, 15000, 1905, 1185}
        << TwipsGeometry{19200 - 1905, 15360 - 1185, 1905, 1185};
}

// On one monitor the monitors' rule is the screen's, case for case.
void TestPlacement::placeOnScreen() {
    QFETCH(TwipsGeometry, window);
    QFETCH(TwipsGeometry, placed);
    QCOMPARE(tamu::clock::placeOnScreen(window, kScreen), placed);
    QCOMPARE(tamu::clock::placeOnMonitors(window, {kScreen}), placed);
}

void TestPlacement::placeOnMonitors_data() {
    QTest::addColumn<TwipsGeometry>("window");
    QTest::addColumn<QList<QRectF>>("monitors");
    QTest::addColumn<TwipsGeometry>("placed");

    const TwipsGeometry onRight{26025, 3000, 1905, 855}; // x = 1735 px
    QTest::newRow("on the right monitor stays") << onRight << kPair << onRight;
    QTest::newRow("right monitor gone: into the left, right edge on its edge")
        << onRight << QList{kLeft} << TwipsGeometry{19200 - 1905, 3000, 1905, 855};
    // Reaches from 18500 to 20405: 700 twips on the left monitor and 1205 on the right.
    const TwipsGeometry across{18500, 3000, 1905, 855};
    QTest::newRow("across both, nothing outside, stays") << across << kPair << across;
    // Now 300 twips stick out above, so one monitor must be picked. The right one holds the wider
    // part, 1205 against 700, and its first place is 19200 + 1.
    QTest::newRow("across both and above them: into the one holding more")
        << TwipsGeometry{18500, -300, 1905, 855} << kPair << TwipsGeometry{19201, 1, 1905, 855};
    QTest::newRow("far off every monitor, as on one screen")
        << TwipsGeometry{-500, -500, 1905, 855} << kPair << TwipsGeometry{1, 1, 1905, 855};
    // The right monitor ends at 38400, so left becomes 36495.
    QTest::newRow("beyond the right monitor") << TwipsGeometry{60000, 3000, 1905, 855} << kPair
                                              << TwipsGeometry{38400 - 1905, 3000, 1905, 855};
    // For this monitor 19200 is what 0 is for kScreen, and it moves by one twip in the same way.
    QTest::newRow("the right monitor's lowest place is 1 twip inside it")
        << TwipsGeometry{19200, 3000, 1905, 855} << QList{kRight}
        << TwipsGeometry{19201, 3000, 1905, 855};
    // Touches the left monitor at one corner only, which leaves gaps beside and below it.
    const QRectF lower(19200, 15360, 12000, 9000);
    // The window overlaps neither monitor. Its right edge, 18905, is 295 twips from the lower one,
    // while its top is 640 below the left one, so the lower one is nearer.
    QTest::newRow("below the left monitor, nearest to the lower one")
        << TwipsGeometry{17000, 16000, 1905, 855} << QList{kLeft, lower}
        << TwipsGeometry{19201, 16000, 1905, 855};
    // The left monitor holds 700 x 360 twips of the window and the lower one 1205 x 495, so the
    // lower one takes it.
    QTest::newRow("partly in the gap beside two monitors: into the one holding more")
        << TwipsGeometry{18500, 15000, 1905, 855} << QList{kLeft, lower}
        << TwipsGeometry{19201, 15361, 1905, 855};
    QTest::newRow("no monitors known: stays")
        << TwipsGeometry{-500, -500, 1905, 855} << QList<QRectF>()
        << TwipsGeometry{-500, -500, 1905, 855};
}

void TestPlacement::placeOnMonitors() {
    QFETCH(TwipsGeometry, window);
    QFETCH(QList<QRectF>, monitors);
    QFETCH(TwipsGeometry, placed);
    QCOMPARE(tamu::clock::placeOnMonitors(window, monitors), placed);
}

// The dialog's place should be the clock's plus half the difference in size, then pulled onto the
// monitor. In the first row that is 5000 + (2000 - 1000) / 2 = 5500 and 4000 + (800 - 400) / 2 =
// 4200.
void TestPlacement::centreOver_data() {
    QTest::addColumn<TwipsGeometry>("dialog");
    QTest::addColumn<TwipsGeometry>("clock");
    QTest::addColumn<TwipsGeometry>("placed");

    // Outer sizes under a title-bar frame: the settings dialog 4425 x 2655 client, the About
    // dialog 3615 x 3585, the clock 1875 x 765.
    QTest::newRow("smaller dialog centred exactly")
        << TwipsGeometry{0, 0, 1000, 400} << TwipsGeometry{5000, 4000, 2000, 800}
        << TwipsGeometry{5500, 4200, 1000, 400};
    QTest::newRow("odd difference gives a half twip")
        << TwipsGeometry{0, 0, 1001, 401} << TwipsGeometry{5000, 4000, 2000, 800}
        << TwipsGeometry{5499.5f, 4199.5f, 1001, 401};
    // Half the difference is negative here: 8000 - 1275 = 6725 and 6000 - 1102.5 = 4897.5.
    QTest::newRow("larger dialog extends left and up")
        << TwipsGeometry{0, 0, 4455, 3060} << TwipsGeometry{8000, 6000, 1905, 855}
        << TwipsGeometry{6725, 4897.5f, 4455, 3060};
    // Centring gives -775,-602.5, and both are raised to 1.
    QTest::newRow("settings dialog over the clock at 500,500 ends at 1,1")
        << TwipsGeometry{0, 0, 4455, 3060} << TwipsGeometry{500, 500, 1905, 855}
        << TwipsGeometry{1, 1, 4455, 3060};
    QTest::newRow("about dialog over the clock at 500,500 ends at 1,1")
        << TwipsGeometry{0, 0, 3645, 3990} << TwipsGeometry{500, 500, 1905, 855}
        << TwipsGeometry{1, 1, 3645, 3990};
    // Centring gives 16020,13402.5; the far edges would lie at 20475 and 16462.5, beyond 19200 and
    // 15360.
    QTest::newRow("clock in the bottom right corner: dialog pulled left and up")
        << TwipsGeometry{0, 0, 4455, 3060} << TwipsGeometry{19200 - 1905, 15360 - 855, 1905, 855}
        << TwipsGeometry{19200 - 4455, 15360 - 3060, 4455, 3060};
}

void TestPlacement::centreOver() {
    QFETCH(TwipsGeometry, dialog);
    QFETCH(TwipsGeometry, clock);
    QFETCH(TwipsGeometry, placed);
    QCOMPARE(tamu::clock::centreOver(dialog, clock, {kScreen}), placed);
    // A second monitor to the right of it changes nothing.
    QCOMPARE(tamu::clock::centreOver(dialog, clock, kPair), placed);
}

// Over a clock on the right monitor the dialog opens there, pulled into that monitor alone.
void TestPlacement::centreOverOnSecondMonitor() {
    using tamu::clock::centreOver;
    const TwipsGeometry dialog{0, 0, 4455, 3060};
    // 26025 - 1275 = 24750 fits on the right monitor as it is. The expected value needs its own
    // parentheses, because the macro would split the braces at their commas.
    QCOMPARE(centreOver(dialog, {26025, 3000, 1905, 855}, kPair),
             (TwipsGeometry{24750, 1897.5f, 4455, 3060}));
    // 19300 - 1275 = 18025 lies left of this monitor and 300 - 1102.5 above it, so both go to its
    // first place.
    QCOMPARE(centreOver(dialog, {19300, 300, 1905, 855}, {kRight}),
             (TwipsGeometry{19201, 1, 4455, 3060}));
}

// QRectF belongs to Qt Core, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestPlacement)
#include "tst_placement.moc"
