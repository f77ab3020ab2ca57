#include "clock/clockface.h"

#include <QTest>

using tamu::clock::CatFrame;
using namespace Qt::StringLiterals;

class TestClockFace : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dateText_data();
    void dateText();
    void catSwaysAndComesBack();
    void catOutsideItsPhasesStandsStill_data();
    void catOutsideItsPhasesStandsStill();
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
    const Example examples[] = {
        {"1997-09-23", {1997, 9, 23}, "SEP 23,'97", "9月23日"},
        {"1999-12-31", {1999, 12, 31}, "DEC 31,'99", "12月31日"},
        {"2000-01-01", {2000, 1, 1}, "JAN 1,'0", "1月1日"},
        {"2005-05-05", {2005, 5, 5}, "MAY 5,'5", "5月5日"},
        {"2010-10-10", {2010, 10, 10}, "OCT 10,'10", "10月10日"},
        {"2100-11-09", {2100, 11, 9}, "NOV 9,'100", "11月9日"},
        {"2024-02-29", {2024, 2, 29}, "FEB 29,'24", "2月29日"},
        {"2003-03-03", {2003, 3, 3}, "MAR 3,'3", "3月3日"},
        {"2004-04-04", {2004, 4, 4}, "APR 4,'4", "4月4日"},
        {"2006-06-06", {2006, 6, 6}, "JUN 6,'6", "6月6日"},
        {"2007-07-07", {2007, 7, 7}, "JUL 7,'7", "7月7日"},
        {"2008-08-08", {2008, 8, 8}, "AUG 8,'8", "8月8日"},
        {"1998-09-09", {1998, 9, 9}, "SEP 9,'98", "9月9日"},
        {"1999-11-02", {1999, 11, 2}, "NOV 2,'99", "11月2日"},
        {"2099-12-31", {2099, 12, 31}, "DEC 31,'99", "12月31日"},
    };
    for (const Example& e : examples) {
        QTest::addRow("style 2 %s", e.tag) << 2 << e.date << ja << QString::fromUtf8(e.english);
        QTest::addRow("style 3 %s", e.tag) << 3 << e.date << ja << QString::fromUtf8(e.japanese);
    }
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

void TestClockFace::catSwaysAndComesBack() {
    // From start: B, A, C, A and around again, one change per tick.
    const CatFrame expected[] = {CatFrame::B, CatFrame::A, CatFrame::C, CatFrame::A,
                                 CatFrame::B, CatFrame::A, CatFrame::C, CatFrame::A};
    qint16 phase = 1;
    for (CatFrame frame : expected) {
        const auto step = tamu::clock::catStep(phase);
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

void TestClockFace::catOutsideItsPhasesStandsStill() {
    QFETCH(int, phase);
    const auto step = tamu::clock::catStep(qint16(phase));
    QVERIFY(!step.frame.has_value());
    QCOMPARE(step.nextPhase, qint16(phase));
}

QTEST_GUILESS_MAIN(TestClockFace)
#include "tst_clockface.moc"
