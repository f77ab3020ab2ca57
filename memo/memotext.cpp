#include "memotext.h"

#include "platform/timetext.h"

#include "store/codepage.h"
#include "store/records.h"

#include <optional>

namespace tamu::memo {

namespace {

QString withLineFeeds(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

// Each character CP932 cannot hold stands in for a character of two bytes where the record's
// limit is counted: the box keeps them bounded, and one replaced by any character still fits.
constexpr char16_t kUnkeptStandIn = u'\u30fb';

// The text with the one-way mappings applied and each character CP932 cannot hold left in its
// place (standIn: replaced by it).
QString keptInPlace(const QString& text, std::optional<QChar> standIn = std::nullopt) {
    QString result;
    qsizetype from = 0;
    for (const store::TextSpan& span : store::unencodableSpans(text)) {
        result += store::cp932RoundTrip(text.mid(from, span.from - from));
        result += standIn ? QString(*standIn) : text.mid(span.from, span.length);
        from = span.from + span.length;
    }
    return result + store::cp932RoundTrip(text.mid(from));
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
    QString text = keptInPlace(withLineFeeds(boxText), QChar(kUnkeptStandIn));
    text.replace(u'\n', QStringLiteral("\r\n"));
    return store::fitsTextRecord(text);
}

QString admissibleInsertion(const QString& boxText, int from, int to, const QString& inserted) {
    const QString text = keptInPlace(withLineFeeds(inserted));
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
    // Never half of a surrogate pair.
    if (fitting > 0 && text.at(fitting - 1).isHighSurrogate())
        --fitting;
    return text.left(fitting);
}

QStringList unkeptCharacters(const QString& boxText) {
    QStringList unkept;
    for (const store::TextSpan& span : store::unencodableSpans(boxText)) {
        const QString character = boxText.mid(span.from, span.length);
        if (!unkept.contains(character))
            unkept.append(character);
    }
    return unkept;
}

QString memoStamp(const QLocale& locale, const QDate& date, const QTime& time) {
    return platform::shortDateText(date, locale) + QStringLiteral("  ") +
           platform::timeOfDayText(time, locale);
}

} // namespace tamu::memo
