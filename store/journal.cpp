/*
 * Turns open items into journal bytes and back, and keeps hold of a journal file through a
 * descriptor whose flock marks it as owned. Creating and rewriting both go through a pending file
 * that is written, synced and committed under its name before its descriptor is kept. Taking over
 * locks a file that exists already. The lock lasts as long as the descriptor, so each step that
 * swaps, moves or closes one decides who owns the item.
 */
#include "journal.h"

#include "codepage.h"
#include "fileio.h"
#include "journalfolder.h"
#include "journalname.h"
#include "storeerror.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tamu::store {

namespace {

using Kind = StoreError::Kind;
using detail::fail;

JournalName::Kind kindOf(const OpenItem& item) {
    return std::holds_alternative<OpenMemo>(item) ? JournalName::Kind::Memo
                                                  : JournalName::Kind::Picture;
}

} // namespace

QByteArray journalBytes(const OpenItem& item, const QString& fileForError) {
    if (const auto* memo = std::get_if<OpenMemo>(&item))
        return formatRecordLine(fields(memo->entry), fileForError) +
               textRecordBytes(memo->text, memo->record, fileForError);
    return formatRecordLine(fields(std::get<PictureEntry>(item)), fileForError);
}

OpenItem parseJournal(const QString& name, const QByteArray& content, const QString& path) {
    // Accepts the name of a ripped file as well as that of a journal file; the kind in the name,
    // not the content, decides how the bytes are read.
    const auto parsed = handedOverItem(name);
    if (!parsed)
        throw StoreError(Kind::ReadFailed, path);
    if (parsed->kind == JournalName::Kind::Memo) {
        const qsizetype lineEnd = content.indexOf("\r\n");
        // The first line end closes the list line, and exactly one text record must follow. With a
        // line of 40 characters the file has to be 40 + 2 + 1000 = 1042 bytes; one byte more or
        // less is refused.
        if (lineEnd < 0 || content.size() != lineEnd + 2 + kMemoTextLength)
            throw StoreError(Kind::PastEnd, path);
        // The reader gets the line and its line end alone, so it cannot run on into the text, and
        // the atEnd test below catches surplus fields in the line.
        RecordReader reader(content.left(lineEnd + 2), path);
        OpenMemo memo;
        memo.entry = readMemoEntry(reader);
        if (!reader.atEnd())
            throw StoreError(Kind::PastEnd, path);
        memo.record = content.mid(lineEnd + 2);
        memo.text = decodeTextRecord(memo.record, path, 1, lineEnd + 2);
        return memo;
    }
    RecordReader reader(content, path);
    PictureEntry picture = readPictureEntry(reader);
    if (!reader.atEnd())
        throw StoreError(Kind::PastEnd, path);
    return picture;
}

MemoHandoff memoHandoffFrom(const OpenItem& item) {
    // An item of the other kind makes std::get throw std::bad_variant_access, which is no
    // StoreError.
    const auto& memo = std::get<OpenMemo>(item);
    return {{memo.entry.left, memo.entry.top, memo.entry.stamp, 1}, memo.text, memo.record};
}

PictureEntry pictureHandoffFrom(const OpenItem& item) {
    return std::get<PictureEntry>(item);
}

Journal::Journal(QString folder, QString name, int fd)
    : m_folder(std::move(folder))
    , m_name(std::move(name))
    , m_fd(fd) {}

// The source is left with -1, so that one object alone closes the descriptor; a second close could
// hit an unrelated file that had been given the same number.
Journal::Journal(Journal&& other) noexcept
    : m_folder(std::move(other.m_folder))
    , m_name(std::move(other.m_name))
    , m_fd(std::exchange(other.m_fd, -1)) {}

Journal& Journal::operator=(Journal&& other) noexcept {
    // Without this test a self-assignment would close the descriptor it is about to keep, and lose
    // the lock.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_folder = std::move(other.m_folder);
        m_name = std::move(other.m_name);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Journal::~Journal() {
    if (m_fd >= 0)
        ::close(m_fd);
}

Journal Journal::create(const DataDir& dir, const OpenItem& item) {
    const QString folder = detail::ensureFolder(detail::journalFolderOf(dir));
    const QString name = JournalName::after(kindOf(item), {}).toString();
    detail::PendingFile file(folder + name);
    file.write(journalBytes(item, folder + name));
    // The content is synced before the name appears, and the folder after it, so that a name found
    // after a power cut leads to a complete file.
    file.sync();
    file.commit();
    detail::syncDirectory(folder);
    return Journal(folder, name, file.takeFd().take());
}

std::optional<Journal> Journal::takeOver(const DataDir& dir, const QString& name) {
    const auto item = handedOverItem(name);
    if (!item)
        return std::nullopt;
    const QString folder = detail::journalFolderOf(dir);
    detail::Fd fd = detail::openNoFollow(folder + name, O_RDONLY | O_NONBLOCK);
    // Locking can succeed on a file that was replaced after it was opened; lockIfCurrent refuses
    // that one too, since the name no longer leads to it.
    if (!fd.valid() || !detail::lockIfCurrent(fd.get(), folder + name))
        return std::nullopt;
    if (!name.startsWith(kRippedPrefix))
        return Journal(folder, name, fd.take());
    // A ripped item brought back leaves the ripped folder only now, locked, in one rename: a
    // start that fails leaves it to be brought back again.
    const QString journal = JournalName::after(item->kind, detail::journalNames(folder)).toString();
    // A rename keeps the same file behind the descriptor, so the lock taken above still holds
    // under the new name.
    if (detail::renamePath(folder + name, folder + journal) != 0)
        return std::nullopt;
    detail::syncDirectory(folder);
    detail::syncDirectory(folder + detail::kRippedFolder);
    return Journal(folder, journal, fd.take());
}

// Opens the file again by its name. Closing that second descriptor leaves the lock alone, because
// an flock belongs to the open file behind m_fd.
OpenItem Journal::read() const {
    const QString path = m_folder + m_name;
    return parseJournal(m_name, detail::readJournalFile(path), path);
}

void Journal::rewrite(const OpenItem& item) {
    const QString path = m_folder + m_name;
    // Reset may have erased the folder while this item stayed open.
    detail::ensureFolder(m_folder);
    detail::PendingFile file(path);
    file.write(journalBytes(item, path));
    file.sync();
    // The old descriptor is closed only after the new file is in place, so the item is never
    // without an owner. An exception up to here leaves m_fd as it was.
    file.commit();
    ::close(std::exchange(m_fd, file.takeFd().take()));
    detail::syncDirectory(m_folder);
}

void Journal::remove() {
    if (m_fd < 0)
        return;
    const QString path = m_folder + m_name;
    // A file already gone counts as removed. The unlink comes before the close, while the lock
    // still keeps others from taking the item over; on another error the lock stays held.
    if (detail::unlinkPath(path) != 0 && errno != ENOENT)
        fail(Kind::WriteFailed, path, errno);
    ::close(std::exchange(m_fd, -1));
    detail::syncDirectory(m_folder);
}

// Tests each file by locking it for a moment. The lock goes with fd at the end of each round, so
// the list is a snapshot, and takeOver must win the lock again.
QStringList unownedJournals(const DataDir& dir) {
    const QString folder = detail::journalFolderOf(dir);
    QStringList unowned;
    for (const JournalName& journal : detail::journalNames(folder)) {
        const QString name = journal.toString();
        const detail::Fd fd = detail::openNoFollow(folder + name, O_RDONLY | O_NONBLOCK);
        if (fd.valid() && detail::lockIfCurrent(fd.get(), folder + name))
            unowned.append(name);
    }
    return unowned;
}

// A name that does not parse gives false as well, so false means a picture only for a valid name.
bool isMemoJournal(const QString& name) {
    const auto parsed = handedOverItem(name);
    return parsed && parsed->kind == JournalName::Kind::Memo;
}

OpenItem readJournal(const DataDir& dir, const QString& name) {
    const QString path = detail::journalFolderOf(dir) + name;
    return parseJournal(name, detail::readJournalFile(path), path);
}

} // namespace tamu::store
