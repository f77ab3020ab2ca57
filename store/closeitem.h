#pragma once

#include "datafiles.h"
#include "datastore.h"

#include <QStringList>

// An open item's close: recorded in its list, then its journal file removed. Between the two,
// the item would be in both places, and the next start would bring it back twice. So before
// its list line is written, the close records in the journal folder which journal file it
// closes and where in the list the line goes; the next holder of the data-directory lock
// finds the record of a close that was cut off and removes the journal file when the line is
// in its list, else keeps it. The whole close runs under the data-directory lock.
namespace tamu::store {

class Journal;

namespace detail {

class CloseRecord final : public ListCommit {
public:
    CloseRecord(const DataDir& dir, Journal& journal);
    void before(qint64 offset) override;
    void after() override;

private:
    QString m_folder;
    Journal& m_journal;
};

// Under the data-directory lock: finishes a close that was cut off. Returns the record's new
// path when it was damaged and set aside.
QStringList finishInterruptedClose(const DataDir& dir);

} // namespace detail
} // namespace tamu::store
