#pragma once

#include "datafiles.h"
#include "datastore.h"
#include "handoff.h"
#include "records.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// The open-item journal: while a memo or picture is on the desktop it is recorded in a journal
// file of its own in the folder TamuOpen of the data directory; once it closes it is recorded
// in its list instead. A close cut off between its list line and its journal file's removal is
// finished by the next holder of the data-directory lock (closeitem.h), so the next start of the
// clock finds each item in exactly one place to bring it back from.
//
// Ownership is an flock() on the journal file, held by the program that shows the item for its
// whole life. A journal file appears under its name already locked (it is made and locked under
// a temporary name, then renamed in), and every rewrite moves the lock along with the name, so
// a journal file whose lock can be taken belongs to no living program.
namespace tamu::store {

struct OpenMemo {
    MemoEntry entry;
    QString text; // in its stored form
    // The bytes of the text record that text was read from, until the text is edited: written
    // in place of text (textRecordBytes), so that a memo nobody edited keeps its record's bytes.
    QByteArray record{};

    // The same memo; the kept record is how its text is written, not what the memo holds.
    friend bool operator==(const OpenMemo& a, const OpenMemo& b) {
        return a.entry == b.entry && a.text == b.text;
    }
};
using OpenItem = std::variant<OpenMemo, PictureEntry>;

// A memo's journal holds its list line and then its 1000-byte text record; a picture's its
// list line.
QByteArray journalBytes(const OpenItem& item, const QString& fileForError = {});
OpenItem parseJournal(const QString& name, const QByteArray& content, const QString& path);

// What a journal file holds as the transfer files would hand it over. The item is of the kind
// asked for: a journal's name tells its kind, and parseJournal reads it as that kind.
MemoHandoff memoHandoffFrom(const OpenItem& item);
PictureEntry pictureHandoffFrom(const OpenItem& item);

// One journal file owned by this process.
class Journal {
public:
    // A new journal file for an item that has none, locked before its name appears; durable.
    static Journal create(const DataDir& dir, const OpenItem& item);
    // Takes over the named journal file (or ripped file, see bringBackRipped); nothing when a
    // living program owns it or it is gone.
    static std::optional<Journal> takeOver(const DataDir& dir, const QString& name);

    Journal(Journal&& other) noexcept;
    Journal& operator=(Journal&& other) noexcept;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal(); // gives the lock up; the file stays for the next start

    const QString& name() const { return m_name; }
    OpenItem read() const;
    // Atomic and durable; the lock moves to the new file with the name.
    void rewrite(const OpenItem& item);
    // The item is recorded elsewhere now, or gone for good.
    void remove();
    // The item is ripped: the file, rewritten to hold item, moves into the ripped folder, from
    // which bringBackRipped can return it; the oldest beyond kRippedKept are removed.
    void moveToRipped(const OpenItem& item);

private:
    Journal(QString folder, QString name, int fd);

    QString m_folder; // with the trailing "/"
    QString m_name;
    int m_fd = -1;
};

// What a started memo or picture program shows. The journal the starting clock named in the
// environment is the program's own, whatever the transfer files hold by now: taken over, the
// item comes from it; owned by a living program, recorded since or of the other kind, the item
// is shown elsewhere and the program must end without showing it (that would double it). With
// the transfer files named, their hand-off (throws when they cannot be read); with nothing
// named (started by hand), nothing.
template <typename Handoff> struct StartedItem {
    std::optional<Handoff> handoff; // nothing: a new memo, or a picture with nothing to show
    std::optional<Journal> journal;
    bool shownElsewhere = false;
};
StartedItem<MemoHandoff> takeStartedMemo(const DataDir& dir);
StartedItem<PictureEntry> takeStartedPicture(const DataDir& dir);

// The data-directory lock for whoever reads or writes a list: once it is taken, a move of the
// lists into the journal that was cut off is completed or undone, so that every item is in its
// list or its journal file, never in both. The recovery runs in the constructor because every
// holder of the lock needs it done first, and there none can forget it.
class ListsLock {
public:
    explicit ListsLock(const DataDir& dir);

    // A damaged record of a cut-off move, set aside by the recovery (its new path).
    const QStringList& setAside() const { return m_setAside; }

private:
    DataDirLock m_lock;
    QStringList m_setAside;
};

// Under a ListsLock: writes one journal file for each item of the lists, in this order,
// durably, then empties both lists. Their names sort after every journal file of their kind
// that exists already. A process killed on the way leaves a record of the move for the next
// ListsLock.
void moveListsIntoJournal(const DataDir& dir, const QList<OpenItem>& items);

// Names of the journal files that no living program owns: memos first, each kind in the order
// its files were made.
QStringList unownedJournals(const DataDir& dir);

// Whether a journal file's name is a memo's (else a picture's).
bool isMemoJournal(const QString& name);

// Reads a journal file without taking it over.
OpenItem readJournal(const DataDir& dir, const QString& name);

// Removes temporary files of writes that were cut off (a process killed while saving): those
// nobody holds and that are older than a minute, in the data directory and the journal folder.
void removeStaleTemporaries(const DataDir& dir);

// How many ripped items are kept for bringing back, in the folder TamuOpen/ripped (so that
// Reset erases them along with the journal).
inline constexpr int kRippedKept = 20;

bool hasRippedItems(const DataDir& dir);

// The item ripped last, as the name to hand to the program that shows it: its file stays among
// the ripped until that program takes it over (Journal::takeOver moves it into the journal, as
// a file whose name sorts after every other of its kind); empty when none is left. A ripped
// file that cannot be read back is set aside (its new path added to setAside), and the one
// ripped before it comes back instead.
QString bringBackRipped(const DataDir& dir, QStringList* setAside = nullptr);

// Files in the journal's folders that cannot be used (damaged, of the wrong kind, no regular
// file, longer than an item can be) are moved, unchanged, into this folder of the journal
// folder, for the user to look at: the programs never delete them; Reset erases them with the
// rest.
inline const QString kDamagedFolder = QStringLiteral("damaged");

// Moves path (a file of the journal's folders) into the damaged folder; returns its new path.
QString setAsideFile(const DataDir& dir, const QString& path);

// Reads every journal file no living program owns and every ripped file, and sets aside those
// that cannot be used; returns their new paths.
QStringList setAsideDamagedJournals(const DataDir& dir);

// Removes the whole journal folder (Reset).
void removeJournal(const DataDir& dir);

} // namespace tamu::store
