/*
 * Drives a ClockWindow through its life on a data directory of the test's own and checks what it
 * shows and what it leaves in the files. The settings line holds the place in twips (15 to a
 * pixel), a quoted folder, the date style and a colour number. The usual order is: write the
 * directory, construct the window with a callback for program starts, set the time source where
 * the text matters, load(), then start() where the window must be on screen. Then come ticks,
 * clicks, menu items or a close, and the files are read back. The tests cover the face, the menu,
 * dragging, focus, unreadable settings and the single save at the end.
 */
#include "clock/clockwindow.h"

#include "child.h"

#include "platform/app.h"
#include "platform/timetext.h"
#include "platform/twips.h"
#include "store/handoff.h"
#include "store/openitem.h"
#include "store/storeerror.h"
#include "store/testing/datafiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using tamu::clock::CatFrame;
using tamu::clock::ClockWindow;

namespace {

// A data directory as Reset leaves it, with the settings line given (none for a null one).
class DataDirFixture : public tamu::store::testing::DataFiles {
public:
    // Leaving the argument out keeps the settings line of the initial files, while passing a null
    // array leaves the settings file out. An empty default would therefore mean something else
    // than this one.
    explicit DataDirFixture(const QByteArray& settings = tamu::store::testing::kInitialFiles.value(
                                tamu::store::files::Settings))
        : DataFiles(tamu::store::testing::initialWith(settings)) {}
};

// Nothing may be started: the lists are empty.
void noStart(const QString& program, const QString&) {
    // QFAIL returns from this function only. The failure is recorded against the running test, and
    // the window's code goes on after the call.
    QFAIL(qPrintable(QStringLiteral("unexpected start of %1").arg(program)));
}

// Fixed, so that the expected texts can be written out: 23 September 1997 gives 9月23日 in style 3
// and SEP 23,'97 in style 2.
const QDateTime kMoment(QDate(1997, 9, 23), QTime(9, 5, 7));

tamu::platform::WallClock wall(const QDateTime& moment) {
    return {moment.date(), moment.time()};
}

// Needs the application object, so it may be called from a data function or a test but not from a
// static initializer.
QPoint screenCentre() {
    return QGuiApplication::primaryScreen()->geometry().center();
}

} // namespace

// Qt Test calls the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the one with the same name before it. Each test makes its own directory
// and window, so no files pass from one to the next.
class TestClockWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, ahead of the other slots, so the application is prepared before the first window
    // is made.
    void initTestCase() { tamu::platform::prepareApplication(); }
    void loadFillsTheFaceBeforeItIsShown();
    void everyTextShowsWhole_data();
    void everyTextShowsWhole();
    void tickRewritesTheFaceAndSwaysTheCat();
    void settingsOkStoresAtOnceAndShowsAtTheNextTick();
    void catClickOpensTheMenu_data();
    void catClickOpensTheMenu();
    void bringBackItemFollowsTheRips();
    void dragFollowsTheMouse_data();
    void dragFollowsTheMouse();
    void onlyTheButtonsTakeFocus();
    void unreadableSettingsStopTheStart_data();
    void unreadableSettingsStopTheStart();
    void closeSavesThePlaceOnce_data();
    void closeSavesThePlaceOnce();
    void movedWindowSavesItsNewPlace_data();
    void movedWindowSavesItsNewPlace();
    void exitItemClosesAndSaves();
};

void TestClockWindow::loadFillsTheFaceBeforeItIsShown() {
    DataDirFixture data("500,500,\"\",3,1\r\n");
    ClockWindow clockWindow(data.dir(), noStart);
    // Set before load(), because load() already writes the date and time into the labels.
    clockWindow.setNow([] { return wall(kMoment); });
    clockWindow.load();

    QVERIFY(!clockWindow.isVisible());
    QCOMPARE(child<QLabel>(clockWindow, "Dt")->text(), QStringLiteral("9月23日"));
    QCOMPARE(child<QLabel>(clockWindow, "Tm")->text(),
             tamu::platform::timeOfDayText(kMoment.time(), QLocale::system()));
    // QPixmap has no comparison by content, so both sides are turned into images and compared by
    // their pixels.
    QCOMPARE(child<QLabel>(clockWindow, "Nek")->pixmap().toImage(),
             QPixmap(QStringLiteral(":/assets/cat_a.bmp")).toImage());
    QCOMPARE(clockWindow.size(), QSize(125, 51));
    // 500 / 15 is 33.3, which becomes pixel 33 on both axes.
    QCOMPARE(clockWindow.pos(), QPoint(33, 33)); // 500 twips
    // The restore ran: the lists and the transfer file are empty lists again.
    QCOMPARE(data.read(u"TamuMM.dat"_s), QByteArray("\r\n"));
}

void TestClockWindow::everyTextShowsWhole_data() {
    QTest::addColumn<int>("style");
    for (int style : {1, 2, 3})
        QTest::addRow("style %d", style) << style;
}

// The substitute font's digits are wider than the labels were drawn for.
void TestClockWindow::everyTextShowsWhole() {
    QFETCH(int, style);
    // The style is the fourth field, so the three rows differ only in how the date is written.
    DataDirFixture data("500,500,\"\"," + QByteArray::number(style) + ",1\r\n");
    ClockWindow clockWindow(data.dir(), noStart);
    // A date and time with two digits in the month, day, hour, minute and second, so that the
    // texts come out long.
    clockWindow.setNow([] {
        return tamu::platform::WallClock{QDate(2026, 12, 28), QTime(23, 58, 48)};
    });
    clockWindow.load();
    for (const char* name : {"Dt", "Tm"}) {
        const auto* label = child<QLabel>(clockWindow, name);
        // The room ends at the label's right edge or the window's, whichever comes first.
        // QRect::right() is the last column inside, hence the + 1. A label at x 60 that is 80
        // wide, in a window 125 wide, has min(139, 124) - 60 + 1 = 65 pixels.
        const int room =
            std::min(label->geometry().right(), clockWindow.width() - 1) - label->x() + 1;
        QVERIFY2(QFontMetricsF(label->font()).horizontalAdvance(label->text()) <= room,
                 qPrintable(label->text()));
        // The text has to fit at its full size: shrinking the font to make room would fail here.
        QCOMPARE(label->font().pointSizeF(), 12.0);
    }
}

void TestClockWindow::tickRewritesTheFaceAndSwaysTheCat() {
    DataDirFixture data("500,500,\"\",2,1\r\n");
    ClockWindow clockWindow(data.dir(), noStart);
    QDateTime now = kMoment;
    // The lambda refers to the local variable, so changing now is enough to move the window's
    // clock at the next tick().
    clockWindow.setNow([&now] { return wall(now); });
    clockWindow.load();
    auto* nek = child<QLabel>(clockWindow, "Nek");
    auto* dt = child<QLabel>(clockWindow, "Dt");
    auto* tm = child<QLabel>(clockWindow, "Tm");
    // Style 2 writes the month in English capitals and the year as two digits after an apostrophe.
    QCOMPARE(dt->text(), QStringLiteral("SEP 23,'97"));

    const QPixmap a(QStringLiteral(":/assets/cat_a.bmp"));
    const QPixmap b(QStringLiteral(":/assets/cat_b.bmp"));
    const QPixmap c(QStringLiteral(":/assets/cat_c.bmp"));
    // load() leaves frame A showing, so the first tick brings B. The sway repeats after four
    // ticks, B A C A, and the fifth entry checks that it starts again at B.
    const CatFrame sway[] = {CatFrame::B, CatFrame::A, CatFrame::C, CatFrame::A, CatFrame::B};
    for (CatFrame expected : sway) {
        // Five steps of half a second take the time from 9:05:07.5 to 9:05:09.5. tick() is called
        // directly, so the test doesn't wait for a real timer.
        now = now.addMSecs(500);
        clockWindow.tick();
        const QPixmap& shown = expected == CatFrame::A ? a : expected == CatFrame::B ? b : c;
        // Without this a picture missing from the resources would load as null and could match an
        // equally empty label.
        QVERIFY(!shown.isNull());
        QCOMPARE(nek->pixmap().toImage(), shown.toImage());
        QCOMPARE(tm->text(), tamu::platform::timeOfDayText(now.time(), QLocale::system()));
    }

    // The year is its remainder by 100 without padding: 1997 gives '97, but 2000 gives '0 and not
    // '00. The day has no leading zero either, and midnight covers a time of all zeros.
    now = QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0));
    clockWindow.tick();
    QCOMPARE(dt->text(), QStringLiteral("JAN 1,'0"));
    QCOMPARE(tm->text(), tamu::platform::timeOfDayText(QTime(0, 0, 0), QLocale::system()));
}

// The dialog writes through the clock: the window's place with the new choices, at once.
void TestClockWindow::settingsOkStoresAtOnceAndShowsAtTheNextTick() {
    // 750 and 1500 twips are pixel 50, 100, whole pixels.
    DataDirFixture data("750,1500,\"/pics\",2,4\r\n");
    ClockWindow clockWindow(data.dir(), noStart);
    clockWindow.setNow([] { return wall(kMoment); });
    clockWindow.load();
    clockWindow.start();
    QVERIFY(QTest::qWaitForWindowExposed(&clockWindow));

    bool answered = false;
    // trigger() below returns only when the dialog has been closed, so the answer has to be queued
    // first. The zero timer then fires inside the dialog's event loop.
    QTimer::singleShot(0, this, [&answered] {
        QWidget* dialog = QApplication::activeModalWidget();
        // A failed check returns from the lambda only. As answered is set last, it stays false and
        // the outer test fails too.
        QVERIFY(dialog);
        child<QLineEdit>(*dialog, "DefDir")->setText(QStringLiteral("/photos"));
        child<QRadioButton>(*dialog, "Dte3")->click();
        child<QPushButton>(*dialog, "Command1")->click();
        answered = true;
    });
    child<QMenu>(clockWindow, "M")->findChild<QAction*>(QStringLiteral("MnSet"))->trigger();

    QVERIFY(answered);
    // Read before any tick or close, so it is OK itself that wrote the file. The folder and style
    // are new, the place and the colour are the old ones.
    QCOMPARE(data.read(u"Tamu.dat"_s), QByteArray("750,1500,\"/photos\",3,4\r\n"));
    // The label still has style 2 although style 3 is stored: the face is rewritten by tick(), not
    // by the dialog.
    QCOMPARE(child<QLabel>(clockWindow, "Dt")->text(), QStringLiteral("SEP 23,'97"));
    clockWindow.tick();
    QCOMPARE(child<QLabel>(clockWindow, "Dt")->text(), QStringLiteral("9月23日"));
    // The close saves the choices with the window's new place.
    clockWindow.move(100, 200);
    clockWindow.close();
    QCOMPARE(data.read(u"Tamu.dat"_s), QByteArray("1500,3000,\"/photos\",3,4\r\n"));
}

void TestClockWindow::catClickOpensTheMenu_data() {
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left") << Qt::LeftButton;
    QTest::newRow("right") << Qt::RightButton;
}

void TestClockWindow::catClickOpensTheMenu() {
    QFETCH(Qt::MouseButton, button);
    DataDirFixture data;
    ClockWindow clockWindow(data.dir(), noStart);
    clockWindow.load();
    clockWindow.start();
    QVERIFY(QTest::qWaitForWindowExposed(&clockWindow));
    auto* nek = child<QLabel>(clockWindow, "Nek");
    auto* menu = child<QMenu>(clockWindow, "M");

    // The point is in the cat's own coordinates. Press and release are sent apart, so the state
    // between them can be checked.
    QTest::mousePress(nek, button, {}, QPoint(20, 25));
    QVERIFY(!menu->isVisible()); // it opens on the release
    QTest::mouseRelease(nek, button, {}, QPoint(20, 25));
    QTRY_VERIFY(menu->isVisible());
    // The menu's corner goes to the point of the click, so the label's point is mapped to the
    // screen for comparison.
    QCOMPARE(menu->pos(), nek->mapToGlobal(QPoint(20, 25)));

    QStringList captions;
    // A separator has no caption to compare, so a dash stands for it and its position is checked
    // along with the order of the items.
    for (const QAction* action : menu->actions())
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(captions, QStringList({QStringLiteral("設定(&S)..."), QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報..."),
                                    QStringLiteral("破ったメモを戻す(&U)"), QStringLiteral("-"),
                                    QStringLiteral("終了(&X)")}));
    // Closed again, since the check below must see whether the second press opens it.
    menu->hide();

    // A press that leaves the cat before its release is no click.
    QTest::mousePress(nek, button, {}, QPoint(20, 25));
    QTest::mouseRelease(nek, button, {}, QPoint(60, 25)); // handled before it returns
    QVERIFY(!menu->isVisible());
}

// The item is enabled while a ripped item waits; each use starts the program of the one ripped
// last, handing over its journal, at the place it was ripped at.
void TestClockWindow::bringBackItemFollowsTheRips() {
    DataDirFixture data;
    const tamu::store::DataDir dir = data.dir();
    struct Started {
        QString program;
        tamu::store::OpenItem item;
    };
    QList<Started> started;
    // Plays the part of the started program: it takes the handoff, reads the journal and takes the
    // journal over. The window waits for none of this, so everything has to happen within the
    // call.
    ClockWindow clockWindow(dir, [&](const QString& program, const QString& startDir) {
        QCOMPARE(startDir, dir.startDir());
        // The end of the program path tells which kind of handoff to expect. Taking the wrong kind
        // fails the check.
        const bool memo = program.endsWith(QStringLiteral("/Tamunote"));
        if (memo)
            QVERIFY(tamu::store::takeMemoHandoff(dir));
        else
            QVERIFY(tamu::store::takePictureHandoff(dir));
        // The journal's name reaches the started program in its environment. Here nothing is
        // really started, so it is read from this process while the callback runs.
        const QString journal = qEnvironmentVariable("TAMU_JOURNAL");
        // Read before takeOver() below, which moves the journal out of the ripped folder.
        started.append({QFileInfo(program).fileName(), tamu::store::readJournal(dir, journal)});
        // As the started program does: the item leaves the ripped folder.
        QVERIFY(tamu::store::Journal::takeOver(dir, journal));
    });
    clockWindow.load();
    clockWindow.start();
    QVERIFY(QTest::qWaitForWindowExposed(&clockWindow));
    auto* menu = child<QMenu>(clockWindow, "M");
    auto* back = menu->findChild<QAction*>(QStringLiteral("MnBack"));
    QVERIFY(back);
    // Reads the state while the menu is up, as the user would meet it, and hides the menu so that
    // the next call opens it anew.
    const auto enabledWhenShown = [menu, back] {
        menu->popup(QPoint(10, 10));
        const bool enabled = back->isEnabled();
        menu->hide();
        return enabled;
    };
    // Nothing has been ripped yet, so there is nothing to bring back.
    QVERIFY(!enabledWhenShown());

    const tamu::store::OpenItem memo =
        tamu::store::OpenMemo{{120, 345, QStringLiteral("s")}, QString(1000, u'm')};
    const tamu::store::OpenItem picture = tamu::store::PictureEntry{QStringLiteral("/p.bmp"), 7, 8};
    // The memo is ripped first and the picture second, so the picture is the latest and has to
    // come back first.
    for (const auto& item : {memo, picture})
        tamu::store::OpenItemKeeper(dir, item, std::nullopt).rip();
    QVERIFY(enabledWhenShown());

    back->trigger();
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.at(0).program, QStringLiteral("Tamupict"));
    QVERIFY(started.at(0).item == picture);
    // The memo still waits, so one use must not disable the item.
    QVERIFY(enabledWhenShown());
    back->trigger();
    QCOMPARE(started.size(), 2);
    QCOMPARE(started.at(1).program, QStringLiteral("Tamunote"));
    QVERIFY(started.at(1).item == memo);
    // Both items have been taken over, and the item goes back to disabled.
    QVERIFY(!enabledWhenShown());
    // Each handoff was taken by the callback, which leaves the transfer file as an empty list.
    QCOMPARE(data.read(u"TamuTM.dat"_s), "\r\n");
}

// The offscreen platform has no window manager, so the window follows the mouse itself.
void TestClockWindow::dragFollowsTheMouse_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("moves");

    // Form1 is the object name of the window itself, and the other names are those of its
    // children. Only the left button on the background or on the two texts moves the window; the
    // cat and the buttons keep their clicks.
    QTest::newRow("background, left") << QStringLiteral("Form1") << Qt::LeftButton << true;
    QTest::newRow("date, left") << QStringLiteral("Dt") << Qt::LeftButton << true;
    QTest::newRow("time, left") << QStringLiteral("Tm") << Qt::LeftButton << true;
    QTest::newRow("date, right") << QStringLiteral("Dt") << Qt::RightButton << false;
    QTest::newRow("background, right") << QStringLiteral("Form1") << Qt::RightButton << false;
    QTest::newRow("cat, left") << QStringLiteral("Nek") << Qt::LeftButton << false;
    QTest::newRow("button, left") << QStringLiteral("Command1") << Qt::LeftButton << false;
}

void TestClockWindow::dragFollowsTheMouse() {
    QFETCH(QString, control);
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, moves);
    DataDirFixture data;
    ClockWindow clockWindow(data.dir(), noStart);
    clockWindow.load();
    clockWindow.start();
    QVERIFY(QTest::qWaitForWindowExposed(&clockWindow));
    // findChild() searches below the window and never returns the window itself, so its own name
    // is tested first.
    QWidget* target = control == clockWindow.objectName()
                          ? &clockWindow
                          : clockWindow.findChild<QWidget*>(control);
    QVERIFY(target);
    // The background: the strip between the cat and the buttons.
    const QPoint at = target == &clockWindow ? QPoint(42, 45) : QPoint(3, 3);
    // Taken after the window is up, so that the check compares two places on the screen.
    const QPoint start = clockWindow.pos();

    QTest::mousePress(target, button, {}, at);
    QTest::mouseMove(target, at + QPoint(30, 20));
    // After a drag has shifted the window, this same local point lies a further 30, 20 away on the
    // screen. The expected shift stays 30, 20, so the release itself must not move the window.
    QTest::mouseRelease(target, button, {}, at + QPoint(30, 20));
    // A click on the cat may have opened the menu; hiding a menu that is not open does nothing.
    clockWindow.findChild<QMenu*>(QStringLiteral("M"))->hide();

    QCOMPARE(clockWindow.pos(), moves ? start + QPoint(30, 20) : start);
}

void TestClockWindow::onlyTheButtonsTakeFocus() {
    DataDirFixture data;
    ClockWindow clockWindow(data.dir(), noStart);
    clockWindow.load();
    clockWindow.start();
    // Waits for the active window, not just an exposed one: QApplication::focusWidget() is null
    // while no window of the application is active.
    QVERIFY(QTest::qWaitForWindowActive(&clockWindow));
    auto* memo = child<QPushButton>(clockWindow, "Command1");
    auto* bmp = child<QPushButton>(clockWindow, "Command2");
    QCOMPARE(QApplication::focusWidget(), memo);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), bmp);
    // The second Tab comes back to the first button, which shows that no label or other child
    // stands in the focus chain.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), memo);
}

// Each row breaks one thing and names the kind of error for it. A null array means no settings
// file at all, and the short row ends after three of the five fields.
void TestClockWindow::unreadableSettingsStopTheStart_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<tamu::store::StoreError::Kind>("kind");

    QTest::newRow("missing") << QByteArray() << tamu::store::StoreError::Kind::MissingFile;
    QTest::newRow("too few fields")
        << QByteArray("500,500,\"\"\r\n") << tamu::store::StoreError::Kind::PastEnd;
    QTest::newRow("place no number")
        << QByteArray("\"x\",500,\"\",1,1\r\n") << tamu::store::StoreError::Kind::NotANumber;
    QTest::newRow("style no number")
        << QByteArray("500,500,\"\",x,1\r\n") << tamu::store::StoreError::Kind::NotANumber;
    // 40000 is above 32767, the largest 16-bit signed integer. closeSavesThePlaceOnce has -32768
    // in the same field, which is accepted.
    QTest::newRow("colour out of range")
        << QByteArray("500,500,\"\",1,40000\r\n") << tamu::store::StoreError::Kind::OutOfRange;
}

void TestClockWindow::unreadableSettingsStopTheStart() {
    QFETCH(QByteArray, settings);
    QFETCH(tamu::store::StoreError::Kind, kind);
    DataDirFixture data(settings);
    // Taken before the window exists, to show later that the failed load neither added nor removed
    // a file.
    const QStringList names = data.names();
    {
        // The inner block destroys the window before the files are looked at, so a write from its
        // destructor would be noticed as well.
        ClockWindow clockWindow(data.dir(), noStart);
        try {
            clockWindow.load();
            // Reached only if load() did not throw.
            QFAIL("load() went through");
        } catch (const tamu::store::StoreError& e) {
            QCOMPARE(e.kind(), kind);
        }
        QVERIFY(!clockWindow.isVisible());
    }
    QCOMPARE(data.names(), names);
    // In the "missing" row both sides are null: the file was not there before and has not been
    // created.
    QCOMPARE(data.read(u"Tamu.dat"_s), settings);
    QCOMPARE(data.read(u"TamuMM.dat"_s), QByteArray("\r\n"));
}

// The place on screen is in whole pixels, the place saved in twips. A window that stays where it
// was put saves the numbers it read, not the pixels turned back: 500 stays 500, although pixel 33
// times 15 would be 495.
void TestClockWindow::closeSavesThePlaceOnce_data() {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const int rightmost = screen.width() - 125; // pixels; no frame without a window manager
    const int lowest = screen.height() - 51;

    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QPoint>("framePos");
    QTest::addColumn<QByteArray>("saved");

    QTest::newRow("untouched place saved back exactly")
        << QByteArray("500,500,\"\",1,1\r\n") << QPoint(33, 33)
        << QByteArray("500,500,\"\",1,1\r\n");
    // -500 is raised to 1 twip, which is less than a pixel, so the window stands at 0, 0 while the
    // file gets 1,1.
    QTest::newRow("far up-left pulled to 1,1")
        << QByteArray("-500,-500,\"C:\\pics\",2,6\r\n") << QPoint(0, 0)
        << QByteArray("1,1,\"C:\\pics\",2,6\r\n");
    // Only the axis that lies outside is corrected: 300 stays and shows at pixel 300 / 15 = 20.
    QTest::newRow("left beyond the screen: right edge on the screen's")
        << QByteArray("99999,300,\"\",1,1\r\n") << QPoint(rightmost, 20)
        << QByteArray::number(rightmost * 15) + ",300,\"\",1,1\r\n";
    QTest::newRow("below the screen: bottom edge on the screen's")
        << QByteArray("300,99999,\"\",1,1\r\n") << QPoint(20, lowest)
        << "300," + QByteArray::number(lowest * 15) + ",\"\",1,1\r\n";
    // 1000.5 / 15 is 66.7 and rounds to 67, and 2000 / 15 is 133.3 and rounds to 133. The comma
    // inside the quotes belongs to the folder, and the style 7 is saved as it was read.
    QTest::newRow("reals and out-of-range values kept")
        << QByteArray("1000.5,2000,\"a b,c\",7,0\r\n") << QPoint(67, 133)
        << QByteArray("1000.5,2000,\"a b,c\",7,0\r\n");
    // The blanks around the numbers are read over and are not written back.
    QTest::newRow("integers written by Reset")
        << QByteArray("  600 ,  900,\"\",-1,-32768\r\n") << QPoint(40, 60)
        << QByteArray("600,900,\"\",-1,-32768\r\n");
}

void TestClockWindow::closeSavesThePlaceOnce() {
    QFETCH(QByteArray, settings);
    QFETCH(QPoint, framePos);
    QFETCH(QByteArray, saved);
    DataDirFixture data(settings);
    ClockWindow clockWindow(data.dir(), noStart);
    clockWindow.load();
    // load() has already placed the window; start() is not needed for that.
    QCOMPARE(clockWindow.pos(), framePos);
    clockWindow.start();
    QVERIFY(QTest::qWaitForWindowExposed(&clockWindow));

    clockWindow.close();
    QCOMPARE(data.read(u"Tamu.dat"_s), saved);
    // The close sequence runs once: a second close writes nothing.
    data.remove(u"Tamu.dat"_s);
    clockWindow.close();
    // The save for a lost display shares the guard with the close, so it writes nothing after one.
    clockWindow.saveOnLostDisplay();
    QVERIFY(data.read(u"Tamu.dat"_s).isNull());
}

// The two rows run the same test with the two ways of ending swapped.
void TestClockWindow::movedWindowSavesItsNewPlace_data() {
    QTest::addColumn<bool>("displayLost");
    QTest::addColumn<QPoint>("place");
    QTest::newRow("closed") << false << QPoint(100, 200);
    // With the display gone, the last place seen is saved.
    QTest::newRow("display lost") << true << screenCentre();
}

// Either end saves the place once: the other one after it writes nothing.
void TestClockWindow::movedWindowSavesItsNewPlace() {
    QFETCH(bool, displayLost);
    QFETCH(QPoint, place);
    DataDirFixture data("500,500,\"\",1,1\r\n");
    ClockWindow clockWindow(data.dir(), noStart);
    clockWindow.load();
    clockWindow.start();
    QVERIFY(QTest::qWaitForWindowExposed(&clockWindow));
    clockWindow.move(place);
    // One lambda for both ends, so the test can call the row's own end first and the opposite one
    // after it.
    const auto end = [&clockWindow](bool lost) {
        if (lost)
            clockWindow.saveOnLostDisplay();
        else
            clockWindow.close();
    };
    end(displayLost);
    // The window was moved, so the place is now worked out from pixels: 100, 200 gives 1500,3000.
    // The other fields are kept.
    QCOMPARE(data.read(u"Tamu.dat"_s), QByteArray::number(place.x() * 15) + ',' +
                                           QByteArray::number(place.y() * 15) + ",\"\",1,1\r\n");
    data.remove(u"Tamu.dat"_s);
    end(!displayLost);
    QVERIFY(data.read(u"Tamu.dat"_s).isNull());
}

// 4500 and 3000 twips are pixel 300, 200. The window is not moved, so the line must come back
// unchanged.
void TestClockWindow::exitItemClosesAndSaves() {
    DataDirFixture data("4500,3000,\"\",1,5\r\n");
    ClockWindow clockWindow(data.dir(), noStart);
    clockWindow.load();
    clockWindow.start();
    QVERIFY(QTest::qWaitForWindowExposed(&clockWindow));
    child<QMenu>(clockWindow, "M")->findChild<QAction*>(QStringLiteral("MnXt"))->trigger();
    // Checked without waiting: the item closes the window before trigger() returns.
    QVERIFY(!clockWindow.isVisible());
    QCOMPARE(data.read(u"Tamu.dat"_s), QByteArray("4500,3000,\"\",1,5\r\n"));
}

// Makes the QApplication and runs the slots. The class is declared in a source file, so its moc
// output has to be included below it.
QTEST_MAIN(TestClockWindow)
#include "tst_clockwindow.moc"
