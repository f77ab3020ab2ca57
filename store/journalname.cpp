/*
 * Converts journal and ripped file names to text and back, and makes new names that sort last. A
 * ripped name is a journal name behind a key of its own, so its parser checks that key and leaves
 * the rest to the journal name's parser. Nothing is remembered between calls: a new name sorts
 * last only if the caller passes in the names already present.
 */
#include "journalname.h"

#include <QRandomGenerator>

#include <algorithm>
#include <ctime>

namespace tamu::store {

namespace {

constexpr qsizetype kKeyDigits = 16;
constexpr qsizetype kTagDigits = 6;
constexpr QStringView kSuffix = u".jrn";
// Kind letter and dash (2), key (16), dash (1), tag (6) and suffix (4): 29 characters.
constexpr qsizetype kNameLength = 2 + kKeyDigits + 1 + kTagDigits + 4;

QChar markOf(JournalName::Kind kind) {
    return kind == JournalName::Kind::Memo ? u'M' : u'P';
}

QString hex(quint64 value, int digits) {
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0'));
}

// Lower-case digits only, as hex() writes them, so that a parsed name is written back the same.
std::optional<quint64> parseHex(QStringView digits) {
    // There is no overflow check: callers pass at most 16 digits, which just fill 64 bits.
    quint64 value = 0;
    for (QChar c : digits) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            value = value * 16 + (u - u'0');
        else if (u >= u'a' && u <= u'f')
            value = value * 16 + (u - u'a' + 10);
        else
            return std::nullopt;
    }
    return value;
}

quint64 nowKey() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return quint64(now.tv_sec) * 1000000000u + quint64(now.tv_nsec);
}

} // namespace

std::optional<JournalName> JournalName::parse(QStringView name) {
    // The length is compared first, since at() must not be given an index past the end.
    if (name.size() != kNameLength || name.at(1) != u'-' || name.at(2 + kKeyDigits) != u'-' ||
        !name.endsWith(kSuffix))
        return std::nullopt;
    JournalName parsed;
    if (name.at(0) == u'M')
        parsed.kind = Kind::Memo;
    else if (name.at(0) == u'P')
        parsed.kind = Kind::Picture;
    else
        return std::nullopt;
    const auto key = parseHex(name.mid(2, kKeyDigits));
    const auto tag = parseHex(name.mid(3 + kKeyDigits, kTagDigits));
    if (!key || !tag)
        return std::nullopt;
    parsed.key = *key;
    parsed.tag = quint32(*tag);
    return parsed;
}

JournalName JournalName::after(Kind kind, const QList<JournalName>& names) {
    quint64 key = nowKey();
    // With a clock at 7 and names holding keys 5 and 9, the new key is 10. This keeps the order
    // even when the wall clock was set back.
    for (const JournalName& name : names)
        key = std::max(key, name.key + 1);
    // The bound is 2 to the 24th, so the tag always fits its six digits.
    return {kind, key, quint32(QRandomGenerator::global()->bounded(1 << (4 * kTagDigits)))};
}

QString JournalName::toString() const {
    return markOf(kind) + (u'-' + hex(key, kKeyDigits)) + u'-' + hex(tag, kTagDigits) +
           kSuffix.toString();
}

std::optional<RippedName> RippedName::parse(QStringView name) {
    // At least 18 characters, so that the dash at index 16 can be looked at.
    if (name.size() <= kKeyDigits + 1 || name.at(kKeyDigits) != u'-')
        return std::nullopt;
    const auto ripKey = parseHex(name.left(kKeyDigits));
    const auto item = JournalName::parse(name.mid(kKeyDigits + 1));
    if (!ripKey || !item)
        return std::nullopt;
    return RippedName{*ripKey, *item};
}

RippedName RippedName::after(const JournalName& item, const QList<RippedName>& names) {
    quint64 key = nowKey();
    for (const RippedName& name : names)
        key = std::max(key, name.ripKey + 1);
    return {key, item};
}

QString RippedName::toString() const {
    return hex(ripKey, kKeyDigits) + u'-' + item.toString();
}

std::optional<JournalName> handedOverItem(QStringView name) {
    if (name.startsWith(kRippedPrefix)) {
        const auto ripped = RippedName::parse(name.mid(kRippedPrefix.size()));
        return ripped ? std::optional(ripped->item) : std::nullopt;
    }
    return JournalName::parse(name);
}

} // namespace tamu::store
