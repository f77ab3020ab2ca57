#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

#include <optional>

// What the clock face shows, as values: the date and time texts and the cat's next pose.
namespace tamu::clock {

// Style 1: the locale's short date; 3: "9月23日"; 2 and every other value: "SEP 23,'97".
QString dateText(qint16 dateStyle, QDate date, const QLocale& locale);

enum class CatFrame { A, B, C };

struct CatStep {
    std::optional<CatFrame> frame; // nothing: the cat stands still
    qint16 nextPhase = 1;
};

// Phases 1, 2, 3, 4 show B, A, C, A and lead to 2, 3, 4, 1; any other phase stays as it is.
CatStep catStep(qint16 phase);

} // namespace tamu::clock
