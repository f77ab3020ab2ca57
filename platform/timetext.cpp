#include "timetext.h"

#include <QDateTime>

#include <algorithm>
#include <ctime>
#include <mutex>

namespace tamu::platform {

namespace {

// Positions of the letter token c (a run such as "mm") outside quoted literals of a format.
qsizetype findToken(const QString& format, QChar c) {
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == u'\'')
            quoted = !quoted;
        else if (!quoted && format[i] == c)
            return i;
    }
    return -1;
}

qsizetype runEnd(const QString& format, qsizetype start) {
    qsizetype end = start;
    while (end < format.size() && format[end] == format[start])
        ++end;
    return end;
}

// The short time format carries the order, the separator and the 12/24-hour choice the user
// expects; the long one adds a zone name and, in ja_JP, "時分秒" that would not fit the label.
QString timeFormatWithSeconds(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (findToken(format, u's') >= 0)
        return format;
    const qsizetype minutes = findToken(format, u'm');
    if (minutes < 0) {
        format = locale.timeFormat(QLocale::LongFormat);
        qsizetype zone;
        while ((zone = findToken(format, u't')) >= 0)
            format.remove(zone, runEnd(format, zone) - zone);
        return format.simplified();
    }
    QString separator = QStringLiteral(":");
    for (const QChar hour : {u'H', u'h'}) {
        const qsizetype at = findToken(format, hour);
        if (at >= 0 && at < minutes) {
            const QString between = format.mid(runEnd(format, at), minutes - runEnd(format, at));
            if (!between.isEmpty() && !between.contains(u'\''))
                separator = between;
        }
    }
    format.insert(runEnd(format, minutes), separator + QStringLiteral("ss"));
    return format;
}

} // namespace

WallClock localNow() {
    static std::once_flag zoneRead;
    std::call_once(zoneRead, [] { tzset(); });
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    // localtime_r, unlike localtime and Qt, does not read the zone again.
    if (!localtime_r(&now.tv_sec, &local)) {
        const QDateTime qtNow = QDateTime::currentDateTime();
        return {qtNow.date(), qtNow.time()};
    }
    return {
        QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
        QTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), int(now.tv_nsec / 1000000))};
}

QString shortDateText(QDate date, const QLocale& locale) {
    return locale.toString(date, QLocale::ShortFormat);
}

QString timeOfDayText(QTime time, const QLocale& locale) {
    return locale.toString(time, timeFormatWithSeconds(locale));
}

} // namespace tamu::platform
