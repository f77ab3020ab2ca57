/*
 * Finds what a program was started to show, from the name it was given at its start. An empty name
 * gives an empty result, the transfer mark leads to the handoff files, and another name to a
 * journal. The memo and picture functions share this path and differ in the kind and converters
 * they pass.
 */
#include "journal.h"
#include "journalname.h"

namespace tamu::store {

namespace {

template <typename Handoff>
StartedItem<Handoff> takeStarted(const DataDir& dir, JournalName::Kind kind,
                                 Handoff (*fromJournal)(const OpenItem&),
                                 std::optional<Handoff> (*fromTransfer)(const DataDir&)) {
    StartedItem<Handoff> started;
    const QString name = takeStarterJournal();
    // Started by hand: a new memo, or the picture program's answer to nothing handed over.
    if (name.isEmpty())
        return started;
    if (name == kTransferHandoff) {
        started.handoff = fromTransfer(dir);
        return started;
    }
    const auto item = handedOverItem(name);
    if (item && item->kind == kind)
        started.journal = Journal::takeOver(dir, name);
    // Also true when the name yields no item or one of another kind, since takeOver() is then
    // skipped.
    started.shownElsewhere = !started.journal;
    if (started.journal)
        started.handoff = fromJournal(started.journal->read());
    return started;
}

} // namespace

StartedItem<MemoHandoff> takeStartedMemo(const DataDir& dir) {
    return takeStarted(dir, JournalName::Kind::Memo, memoHandoffFrom, takeMemoHandoff);
}

StartedItem<PictureEntry> takeStartedPicture(const DataDir& dir) {
    return takeStarted(dir, JournalName::Kind::Picture, pictureHandoffFrom, takePictureHandoff);
}

} // namespace tamu::store
