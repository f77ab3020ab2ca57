/*
 * Checks the time and date texts for named locales, and localNow against Qt's own clock. Each
 * table row names its locale, so the expected texts do not depend on the locale of the machine.
 * The last test changes TZ for the whole process and clears it at the end.
 */
#include "platform/timetext.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestTimeText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void timeOfDay_data();
    void timeOfDay();
    void shortDate_data();
    void shortDate();
    void localNowIsQtsLocalTime();
};

void TestTimeText::timeOfDay_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("text");

    QTest::newRow("ja_JP morning") << u"ja_JP"_s << QTime(9, 5, 7) << u"9:05:07"_s;
    QTest::newRow("ja_JP midnight") << u"ja_JP"_s << QTime(0, 0, 0) << u"0:00:00"_s;
    QTest::newRow("ja_JP last second") << u"ja_JP"_s << QTime(23, 59, 59) << u"23:59:59"_s;
    QTest::newRow("en_US keeps AM/PM after the seconds")
        << u"en_US"_s << QTime(21, 5, 7) << u"9:05:07 PM"_s;
    QTest::newRow("de_DE two-digit hours") << u"de_DE"_s << QTime(9, 5, 7) << u"09:05:07"_s;
    QTest::newRow("fi_FI dot separator") << u"fi_FI"_s << QTime(9, 5, 7) << u"9.05.07"_s;
    // The seconds must not be added a second time, as in 09:05:07:07.
    QTest::newRow("C has seconds already") << u"C"_s << QTime(9, 5, 7) << u"09:05:07"_s;
}

void TestTimeText::timeOfDay() {
    QFETCH(QString, locale);
    QFETCH(QTime, time);
    QFETCH(QString, text);
    QCOMPARE(tamu::platform::timeOfDayText(time, QLocale(locale)), text);
}

void TestTimeText::shortDate_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::newRow("ja_JP") << u"ja_JP"_s << u"1997/09/23"_s;
    QTest::newRow("en_US") << u"en_US"_s << u"9/23/97"_s;
}

void TestTimeText::shortDate() {
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QCOMPARE(tamu::platform::shortDateText(QDate(1997, 9, 23), QLocale(locale)), text);
}

// The local time as Qt computes it, from the zone as it was at the first call.
void TestTimeText::localNowIsQtsLocalTime() {
    qputenv("TZ", "Asia/Tokyo");
    const QDateTime tokyo = QDateTime::currentDateTime();
    // Date and time are put together again without their zone on both sides, so the result is how
    // far the two wall clocks differ, not the time between two instants in different zones.
    const auto secondsTo = [&tokyo](const tamu::platform::WallClock& wall) {
        return QDateTime(tokyo.date(), tokyo.time()).secsTo(QDateTime(wall.date, wall.time));
    };
    // One second is allowed because the clock may tick between the two readings.
    QVERIFY(qAbs(secondsTo(tamu::platform::localNow())) <= 1);
    qputenv("TZ", "America/New_York");
    // New York is 13 or 14 hours behind Tokyo, so a localNow that followed the new TZ would be off
    // by at least 46800 seconds.
    QVERIFY(qAbs(secondsTo(tamu::platform::localNow())) <= 1);
    qunsetenv("TZ");
}

QTEST_GUILESS_MAIN(TestTimeText)
#include "tst_timetext.moc"
