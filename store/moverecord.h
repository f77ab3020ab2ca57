#pragma once

#include "journalname.h"

#include <QByteArray>
#include <QList>

#include <functional>

namespace tamu::store {

// The record of a move of the lists into the journal, written before the first of its journal
// files appears: their names, one a line. The rule that keeps every item in exactly one place
// when a move is cut off: complete it (empty the lists) when every file it names is in place,
// else undo it (remove those that are). A move names its files with consecutive keys, one for
// each line of the lists, which it empties only once all are in place. A record that names
// anything else (another form, a path, files the lists do not account for) was not written by
// a move: it is damaged, and neither is done.
class MoveRecord {
public:
    enum class Finish { Complete, Undo, Damaged };

    static QByteArray bytesFor(const QList<JournalName>& names);
    // inPlace tells whether a journal file of that name exists; memoLines and pictureLines are
    // the lines in the lists now.
    MoveRecord(const QByteArray& bytes, const std::function<bool(const JournalName&)>& inPlace,
               qsizetype memoLines, qsizetype pictureLines);

    Finish finish() const { return m_finish; }
    // The files an undo removes.
    const QList<JournalName>& names() const { return m_names; }

private:
    QList<JournalName> m_names;
    Finish m_finish = Finish::Damaged;
};

} // namespace tamu::store
