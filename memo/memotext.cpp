#include "memotext.h"

#include "platform/timetext.h"

#include "store/codepage.h"
#include "store/records.h"

namespace tamu::memo {

namespace {

QString withLineFeeds(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

} // namespace

QString storedText(const QString& boxText) {
    QString text = store::cp932RoundTrip(withLineFeeds(boxText));
    text.replace(u'\n', QStringLiteral("\r\n"));
    return text.leftJustified(store::kMemoTextLength, u' ', true);
}

QString boxText(const QString& storedText) {
    // Spaces the user typed at the very end are stored just like the fill: dropping both loses
    // nothing on the screen or in the record, and leaves the end of the text free for typing.
    return store::withoutFill(store::cp932RoundTrip(withLineFeeds(storedText)));
}

bool fitsRecord(const QString& boxText) {
    QString text = withLineFeeds(boxText);
    text.replace(u'\n', QStringLiteral("\r\n"));
    return store::fitsTextRecord(text);
}

QString admissibleInsertion(const QString& boxText, int from, int to, const QString& inserted) {
    const QString text = store::cp932RoundTrip(withLineFeeds(inserted));
    const QString before = boxText.left(from);
    const QString after = boxText.mid(to);
    const auto fitsWith = [&](qsizetype length) {
        return fitsRecord(before + text.left(length) + after);
    };
    if (fitsWith(text.size()))
        return text;
    // The longest beginning that fits: a longer beginning never needs fewer bytes.
    qsizetype fitting = 0;
    qsizetype tooLong = text.size();
    while (tooLong - fitting > 1) {
        const qsizetype middle = (fitting + tooLong) / 2;
        (fitsWith(middle) ? fitting : tooLong) = middle;
    }
    return text.left(fitting);
}

QString memoStamp(const QLocale& locale, const QDate& date, const QTime& time) {
    return platform::shortDateText(date, locale) + QStringLiteral("  ") +
           platform::timeOfDayText(time, locale);
}

} // namespace tamu::memo
