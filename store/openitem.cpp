/*
 * Holds the current state of one item and moves it between its places on disk. The setters change
 * memory only and mark the item dirty; flush, save and rip do the writing. An item counts as
 * finished only after a save or rip has returned without throwing, so a failed one can be tried
 * again.
 */
#include "openitem.h"

#include "closeitem.h"
#include "datastore.h"
#include "log.h"

#include <QDebug>

#include <utility>

namespace tamu::store {

OpenItemKeeper::OpenItemKeeper(DataDir dir, OpenItem item, std::optional<Journal> journal)
    : m_dir(std::move(dir))
    , m_item(std::move(item))
    , m_journal(std::move(journal)) {}

void OpenItemKeeper::setPosition(qint16 left, qint16 top) {
    // Generic because the two entry types share only the names left and top. An unchanged position
    // leaves the item clean and costs no write.
    auto assign = [&](auto& entry) {
        if (entry.left != left || entry.top != top) {
            entry.left = left;
            entry.top = top;
            m_dirty = true;
        }
    };
    if (auto* memo = std::get_if<OpenMemo>(&m_item))
        assign(memo->entry);
    else
        assign(std::get<PictureEntry>(m_item));
}

void OpenItemKeeper::setMemoText(const QString& storedText, const QByteArray& keptRecord) {
    // Throws std::bad_variant_access if the item is a picture.
    auto& memo = std::get<OpenMemo>(m_item);
    if (memo.text != storedText || memo.record != keptRecord) {
        memo.text = storedText;
        memo.record = keptRecord;
        m_dirty = true;
    }
}

void OpenItemKeeper::flush() {
    if (!needsFlush())
        return;
    if (m_journal)
        m_journal->rewrite(m_item);
    else
        m_journal = Journal::create(m_dir, m_item);
    // Reached only if the write did not throw, so a failed flush stays due.
    m_dirty = false;
}

bool OpenItemKeeper::save() {
    if (m_finished)
        return false;
    // Declared out here because commit points into it and it must outlive the save calls. Without
    // a journal, commit is null.
    std::optional<detail::CloseRecord> close;
    if (m_journal)
        close.emplace(m_dir, *m_journal);
    ListCommit* commit = close ? &*close : nullptr;
    if (const auto* memo = std::get_if<OpenMemo>(&m_item))
        saveMemo(m_dir, memo->entry, memo->text, memo->record, commit);
    else
        savePicture(m_dir, std::get<PictureEntry>(m_item), commit);
    m_finished = true;
    return true;
}

void OpenItemKeeper::rip() {
    if (m_finished)
        return;
    // Kept in the ripped folder, so that the rip can be undone; until it is, the item stays
    // open and a close still records it.
    if (!m_journal)
        m_journal = Journal::create(m_dir, m_item);
    m_journal->moveToRipped(m_item);
    m_finished = true;
}

} // namespace tamu::store
