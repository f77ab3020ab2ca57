#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <compare>
#include <optional>

namespace tamu::store {

// A journal file's name: "M-<key>-<tag>.jrn" for a memo, "P-..." for a picture; the key, 16 hex
// digits, is the creation time in nanoseconds (or later, so that the name sorts after others);
// the tag, 6 hex digits, tells apart names made in the same nanosecond. Names order as the
// restore brings their items back: memos first, each kind in the order its files were made.
struct JournalName {
    enum class Kind { Memo, Picture }; // in the restore's order

    Kind kind = Kind::Memo;
    quint64 key = 0;
    quint32 tag = 0;

    // Only the exact form toString makes: no other name is ever taken for a journal file's.
    static std::optional<JournalName> parse(QStringView name);
    // A new name of kind that sorts after now and after every name given.
    static JournalName after(Kind kind, const QList<JournalName>& names);
    QString toString() const;

    friend auto operator<=>(const JournalName&, const JournalName&) = default;
};

// A ripped item's file: "<rip key, 16 hex digits>-<its journal name>", so names sort by rip.
struct RippedName {
    quint64 ripKey = 0;
    JournalName item;

    static std::optional<RippedName> parse(QStringView name);
    // A name for item that sorts after now and after every ripped name given.
    static RippedName after(const JournalName& item, const QList<RippedName>& names);
    QString toString() const;

    friend auto operator<=>(const RippedName&, const RippedName&) = default;
};

// The name a starting clock hands over for an item: a journal file's, or "ripped/" and a ripped
// file's for an item brought back. The item's journal name, nothing for any other name.
std::optional<JournalName> handedOverItem(QStringView name);
inline constexpr QStringView kRippedPrefix = u"ripped/";

} // namespace tamu::store
