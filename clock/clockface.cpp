#include "clockface.h"

#include "platform/timetext.h"

#include <array>

namespace tamu::clock {

QString dateText(qint16 dateStyle, QDate date, const QLocale& locale) {
    if (dateStyle == 1)
        return platform::shortDateText(date, locale);
    if (dateStyle == 3)
        return QString::number(date.month()) + u'月' + QString::number(date.day()) + u'日';
    static const std::array<QString, 12> months = {
        QStringLiteral("JAN "), QStringLiteral("FEB "), QStringLiteral("MAR "),
        QStringLiteral("APR "), QStringLiteral("MAY "), QStringLiteral("JUN "),
        QStringLiteral("JUL "), QStringLiteral("AUG "), QStringLiteral("SEP "),
        QStringLiteral("OCT "), QStringLiteral("NOV "), QStringLiteral("DEC "),
    };
    const int year = date.year() < 2000 ? date.year() - 1900 : date.year() - 2000;
    return months[date.month() - 1] + QString::number(date.day()) + QStringLiteral(",'") +
           QString::number(year);
}

CatStep catStep(qint16 phase) {
    switch (phase) {
    case 1:
        return {CatFrame::B, 2};
    case 2:
        return {CatFrame::A, 3};
    case 3:
        return {CatFrame::C, 4};
    case 4:
        return {CatFrame::A, 1};
    default:
        return {std::nullopt, phase};
    }
}

} // namespace tamu::clock
