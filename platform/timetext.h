#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

// The system's texts for a moment, as the user's locale writes them.
namespace tamu::platform {

// What the wall clock shows: a local date and time of day, no zone.
struct WallClock {
    QDate date;
    QTime time;
};

// The wall clock now, from the time zone as it was at the first call: Qt reads the zone again
// at every local time it computes (glibc's tzset, a stat of /etc/localtime).
WallClock localNow();

// The short date: "1997/09/23" in ja_JP.
QString shortDateText(QDate date, const QLocale& locale);

// The time of day with seconds and without a zone name: "9:05:07" in ja_JP.
QString timeOfDayText(QTime time, const QLocale& locale);

} // namespace tamu::platform
