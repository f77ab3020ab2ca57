/*
 * Checks what the clock's face shows: the date strings, the cat's phases, the condensing of text
 * that is too wide, and that the face's own widgets paint the same pixels as a plain QLabel. A
 * test with a _data partner runs once for each row the partner adds, and QFETCH reads that row's
 * columns by name. The two painting tests give a widget and a QLabel the same settings and compare
 * grabbed images. initTestCase runs before the tests, so the application is prepared before they
 * make a widget.
 */
#include "clock/clockface.h"

#include "platform/app.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>

using tamu::clock::CatFrame;
using namespace Qt::StringLiterals;

class TestClockFace : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { tamu::platform::prepareApplication(); }
    void dateText_data();
    void dateText();
    void everyMonthHasItsName();
    void catSwaysAndComesBack();
    void catOutsideItsPhasesStandsStill_data();
    void catOutsideItsPhasesStandsStill();
    void fittedStretch_data();
    void fittedStretch();
    void faceTextLooksAsALabel_data();
    void faceTextLooksAsALabel();
    void catViewLooksAsALabel();
};

void TestClockFace::dateText_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");

    const QString ja = QStringLiteral("ja_JP");
    struct Example {
        const char* tag;
        QDate date;
        const char* english;
        const char* japanese;
    };
    // The expected English year counts from 1900 up to 1999 and from 2000 after that, without
    // padding: 2005 gives '5 and 2100 gives '100.
    const Example examples[] = {
        {"1997-09-23", {1997, 9, 23}, "SEP 23,'97", "9月23日"},
        {"1999-12-31", {1999, 12, 31}, "DEC 31,'99", "12月31日"},
        {"2000-01-01", {2000, 1, 1}, "JAN 1,'0", "1月1日"},
        {"2005-05-05", {2005, 5, 5}, "MAY 5,'5", "5月5日"},
        {"2010-10-10", {2010, 10, 10}, "OCT 10,'10", "10月10日"},
        {"2100-11-09", {2100, 11, 9}, "NOV 9,'100", "11月9日"},
        {"2024-02-29", {2024, 2, 29}, "FEB 29,'24", "2月29日"},
        {"2099-12-31", {2099, 12, 31}, "DEC 31,'99", "12月31日"},
    };
    for (const Example& e : examples) {
        QTest::addRow("style 2 %s", e.tag) << 2 << e.date << ja << QString::fromUtf8(e.english);
        QTest::addRow("style 3 %s", e.tag) << 3 << e.date << ja << QString::fromUtf8(e.japanese);
    }
    // Numbers outside 1 to 3, both limits of qint16 among them, are expected to give the same text
    // as style 2.
    for (int style : {0, 4, -1, 7, 32767, -32768})
        QTest::addRow("style %d is English", style)
            << style << QDate(1997, 9, 23) << ja << QStringLiteral("SEP 23,'97");

    QTest::newRow("style 1 ja_JP short date")
        << 1 << QDate(1997, 9, 23) << ja << QStringLiteral("1997/09/23");
    QTest::newRow("style 1 follows the locale")
        << 1 << QDate(1997, 9, 23) << QStringLiteral("en_US") << QStringLiteral("9/23/97");
    QTest::newRow("style 3 ignores the locale")
        << 3 << QDate(1997, 9, 23) << QStringLiteral("en_US") << QStringLiteral("9月23日");
}

void TestClockFace::dateText() {
    QFETCH(int, style);
    QFETCH(QDate, date);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QCOMPARE(tamu::clock::dateText(qint16(style), date, QLocale(locale)), text);
}

// The first day of 2001 makes the tail a constant " 1,'1", so the rows differ in the month's name
// alone. The Japanese locale shows that the names stay English whatever the locale.
void TestClockFace::everyMonthHasItsName() {
    const QStringList names =
        QStringLiteral("JAN FEB MAR APR MAY JUN JUL AUG SEP OCT NOV DEC").split(u' ');
    for (int month = 1; month <= 12; ++month)
        QCOMPARE(tamu::clock::dateText(2, QDate(2001, month, 1), QLocale(QLocale::Japanese)),
                 names[month - 1] + QStringLiteral(" 1,'1"));
}

void TestClockFace::catSwaysAndComesBack() {
    // From start: B, A, C, A and around again, one change per tick.
    const CatFrame expected[] = {CatFrame::B, CatFrame::A, CatFrame::C, CatFrame::A,
                                 CatFrame::B, CatFrame::A, CatFrame::C, CatFrame::A};
    // The caller holds the phase: nextPhase of one step goes into the next call. Eight steps are
    // two rounds of four, so the phase must be 1 again at the end.
    qint16 phase = 1;
    for (CatFrame frame : expected) {
        const auto step = tamu::clock::catStep(phase);
        // QVERIFY leaves the test when it fails, so an empty frame is not dereferenced below.
        QVERIFY(step.frame.has_value());
        QCOMPARE(*step.frame, frame);
        phase = step.nextPhase;
    }
    QCOMPARE(phase, qint16(1));
}

void TestClockFace::catOutsideItsPhasesStandsStill_data() {
    QTest::addColumn<int>("phase");
    for (int phase : {0, 5, -1, 32767, -32768})
        QTest::addRow("%d", phase) << phase;
}

// Such a phase yields no frame and comes back unchanged, so a caller that feeds nextPhase in again
// stays where it is.
void TestClockFace::catOutsideItsPhasesStandsStill() {
    QFETCH(int, phase);
    const auto step = tamu::clock::catStep(qint16(phase));
    QVERIFY(!step.frame.has_value());
    QCOMPARE(step.nextPhase, qint16(phase));
}

void TestClockFace::fittedStretch_data() {
    QTest::addColumn<qreal>("room");
    QTest::addColumn<int>("stretch");
    // The text is 85 px wide at 100; a narrower font loses less than in proportion.
    QTest::newRow("fits") << 85.0 << 100;
    QTest::newRow("roomy") << 200.0 << 100;
    // 100 * 84.5 / 85 is about 99.4, cut to 99, and the width of 84.2 there fits at once.
    QTest::newRow("first guess fits") << 84.5 << 99;
    // The proportional guess is 100 * 60 / 85, cut to 70. Widths of 61 at 70 and 60.2 at 69 are
    // too much; 59.4 at 68 fits.
    QTest::newRow("steps down from the guess") << 60.0 << 68;
    // At 50 the text is still 45 wide, more than the room, yet 50 is the answer: stepping down
    // goes no further.
    QTest::newRow("stops at 50") << 44.9 << 50;
    // The guess is 49, already under the bound, so it is kept although its width of 44.2 exceeds
    // the room.
    QTest::newRow("a guess under 50 stays") << 42.0 << 49;
}

void TestClockFace::fittedStretch() {
    QFETCH(qreal, room);
    QFETCH(int, stretch);
    // A straight line replaces measuring a real font. Its constant 5 does not shrink with the
    // stretch, which is why a proportional guess can come out too wide.
    const auto width = [](int s) { return 0.8 * s + 5; };
    QCOMPARE(tamu::clock::fittedStretch(room, width), stretch);
}

namespace {

// grab paints the widget although its window is never shown. One common format for both images
// leaves only the colours to compare.
QImage shown(QWidget& label) {
    return label.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

void TestClockFace::faceTextLooksAsALabel_data() {
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("align");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("fromGlyphs"); // -1: as the font's shaping has it
    const int right = Qt::AlignRight | Qt::AlignTop;
    const int centre = Qt::AlignHCenter | Qt::AlignTop;
    const QSize time(55, 17);
    const QSize date(81, 17);
    // The clock's font (a proportional face that kerns pairs such as "40") and a plain one.
    for (const QString& f : {tamu::platform::kGothicFamily, QStringLiteral("DejaVu Sans")}) {
        const QByteArray tag = f.toUtf8();
        for (const char* t : {"9:05:07", "23:58:48", "0:00:00", "12:34:56", "11:11:11", "23:40:44",
                              "14:04:41", "7:17:1"})
            QTest::addRow("%s time %s", tag.constData(), t)
                << f << QString::fromUtf8(t) << right << time << 1;
        for (const char* d : {"SEP 23,'97", "JAN 1,'0", "9月23日", "12月31日", "1997/09/23",
                              "2026/12/28", "NOV 9,'100"})
            QTest::addRow("%s date %s", tag.constData(), d)
                << f << QString::fromUtf8(d) << centre << date << -1;
        QTest::addRow("%s left", tag.constData())
            << f << QStringLiteral("10:10:10") << int(Qt::AlignLeft | Qt::AlignTop) << time << 1;
        QTest::addRow("%s inner space", tag.constData())
            << f << QStringLiteral("9 05 07") << right << time << 1;
        // What it cannot take apart goes through QLabel, and must look the same.
        QTest::addRow("%s rich text", tag.constData())
            << f << QStringLiteral("<b>9</b>:05") << right << time << 0;
        QTest::addRow("%s right to left", tag.constData())
            << f << QStringLiteral("9:05 م") << right << time << 0;
        QTest::addRow("%s centred vertically", tag.constData())
            << f << QStringLiteral("9:05:07") << int(Qt::AlignCenter) << time << 0;
        QTest::addRow("%s empty", tag.constData()) << f << QString() << right << time << 0;
        QTest::addRow("%s trailing space", tag.constData())
            << f << QStringLiteral("9:05 ") << right << time << 0;
    }
}

// The glyphs drawn one by one must give the very pixels QLabel draws.
void TestClockFace::faceTextLooksAsALabel() {
    QFETCH(QString, family);
    QFETCH(QString, text);
    QFETCH(int, align);
    QFETCH(QSize, size);
    QFETCH(int, fromGlyphs);
    QFont font(family);
    font.setPointSizeF(12);
    QWidget window;
    tamu::clock::FaceText face(&window);
    face.setFont(font);
    face.setAlignment(Qt::Alignment(align));
    face.resize(size);
    // Must come before the label takes face.font(): fitting may condense the face's font, and the
    // label needs the same stretch to draw the same pixels.
    face.setFittedText(text, size.width() - 2);
    QLabel label(&window);
    label.setFont(face.font());
    label.setAlignment(Qt::Alignment(align));
    label.resize(size);
    label.setText(text);
    QCOMPARE(shown(face), shown(label));
    // Asked after the comparison above, because grabbing is what makes the face paint. A row with
    // 1 demands drawing by glyphs, 0 demands the other way, and -1 leaves it open.
    if (fromGlyphs >= 0)
        QCOMPARE(face.paintedFromGlyphs(), bool(fromGlyphs));
    // Eight characters have to squeeze into 53 px here, so an uncondensed font would mean the row
    // no longer tests stretched glyphs. Shorter times such as "7:17:1" are exempt.
    if (fromGlyphs == 1 && text.size() > 7)
        QVERIFY2(face.font().stretch() < 100, "the row was meant to be condensed");
}

void TestClockFace::catViewLooksAsALabel() {
    QWidget window;
    tamu::clock::CatView cat(&window);
    QLabel label(&window);
    for (QLabel* l : {static_cast<QLabel*>(&cat), &label}) {
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        l->setLineWidth(2);
        l->setAlignment(Qt::AlignCenter);
        // The 2 px frame leaves 36 by 47 px around a picture of 32 by 32, so a wrong alignment
        // would show up as well.
        l->resize(40, 51);
    }
    // Three poses drawn here, each once: what the cat copies must be what the label draws.
    QList<QPixmap> poses;
    for (QColor colour : {Qt::red, Qt::darkGreen, Qt::blue}) {
        QPixmap pose(32, 32);
        pose.fill(Qt::white);
        // The unnamed painter ends with this statement, so the pixmap is finished before it is
        // appended.
        QPainter(&pose).fillRect(4, 4, 24, 12, colour);
        poses.append(pose);
    }
    for (int round = 0; round < 2; ++round) {
        for (const QPixmap& pose : poses) {
            cat.setPixmap(pose);
            label.setPixmap(pose);
            QCOMPARE(shown(cat), shown(label));
        }
    }
    // Six pictures were set but three are counted: the second round must reuse what the first one
    // drew.
    QCOMPARE(cat.drawnPictures(), 3);
    // QLabel draws its pixmap greyed when disabled, so a copy kept from the enabled state would
    // not match here.
    cat.setEnabled(false);
    label.setEnabled(false);
    QCOMPARE(shown(cat), shown(label));
}

// Creates the application object and runs the slots. The include after it is needed because a
// class with Q_OBJECT is defined in this source file, not in a header.
QTEST_MAIN(TestClockFace)
#include "tst_clockface.moc"
