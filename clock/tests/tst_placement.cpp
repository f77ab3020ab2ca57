#include "clock/placement.h"

#include <QTest>

using tamu::clock::TwipsGeometry;

namespace {

// 1280 x 1024 pixels.
const QSizeF kScreen(19200, 15360);

} // namespace

namespace tamu::clock {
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
    void centreOver_data();
    void centreOver();
};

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
    QTest::newRow("wider than the screen: right edge wins")
        << TwipsGeometry{-100, 300, 20000, 1185} << TwipsGeometry{-800, 300, 20000, 1185};
    QTest::newRow("taller than the screen: bottom edge wins")
        << TwipsGeometry{300, -100, 1905, 16000} << TwipsGeometry{300, -640, 1905, 16000};
    QTest::newRow("bottom right corner both pulled in")
        << TwipsGeometry{19000, 15000, 1905, 1185}
        << TwipsGeometry{19200 - 1905, 15360 - 1185, 1905, 1185};
}

void TestPlacement::placeOnScreen() {
    QFETCH(TwipsGeometry, window);
    QFETCH(TwipsGeometry, placed);
    QCOMPARE(tamu::clock::placeOnScreen(window, kScreen), placed);
}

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
    QTest::newRow("larger dialog extends left and up")
        << TwipsGeometry{0, 0, 4455, 3060} << TwipsGeometry{8000, 6000, 1905, 855}
        << TwipsGeometry{6725, 4897.5f, 4455, 3060};
    QTest::newRow("settings dialog over the clock at 500,500 ends at 1,1")
        << TwipsGeometry{0, 0, 4455, 3060} << TwipsGeometry{500, 500, 1905, 855}
        << TwipsGeometry{1, 1, 4455, 3060};
    QTest::newRow("about dialog over the clock at 500,500 ends at 1,1")
        << TwipsGeometry{0, 0, 3645, 3990} << TwipsGeometry{500, 500, 1905, 855}
        << TwipsGeometry{1, 1, 3645, 3990};
    QTest::newRow("clock in the bottom right corner: dialog pulled left and up")
        << TwipsGeometry{0, 0, 4455, 3060} << TwipsGeometry{19200 - 1905, 15360 - 855, 1905, 855}
        << TwipsGeometry{19200 - 4455, 15360 - 3060, 4455, 3060};
}

void TestPlacement::centreOver() {
    QFETCH(TwipsGeometry, dialog);
    QFETCH(TwipsGeometry, clock);
    QFETCH(TwipsGeometry, placed);
    QCOMPARE(tamu::clock::centreOver(dialog, clock, kScreen), placed);
}

QTEST_GUILESS_MAIN(TestPlacement)
#include "tst_placement.moc"
