// The journal's readers on arbitrary bytes: a journal file of either kind, a journal name and a
// move record. Each input must end in values or in the store's own error, never in a crash, a
// hang or undefined behaviour; a name that parses is written back as it was read.
#include "store/journal.h"
#include "store/journalname.h"
#include "store/moverecord.h"
#include "store/storeerror.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tamu::store;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& name : {QStringLiteral("M-0000000000000001-000000.jrn"),
                                QStringLiteral("P-0000000000000001-000000.jrn")}) {
        try {
            (void)parseJournal(name, content, name);
        } catch (const StoreError& e) {
            (void)e.message();
        }
    }

    const QString asName = QString::fromLatin1(content);
    if (const auto name = JournalName::parse(asName); name && name->toString() != asName)
        std::abort();
    if (const auto name = RippedName::parse(asName); name && name->toString() != asName)
        std::abort();
    (void)handedOverItem(asName);

    // Which named files are in place, and the lists' lengths, from the input too.
    const qsizetype lines = size > 0 ? data[0] % 8 : 0;
    const MoveRecord record(
        content, [&](const JournalName& name) { return (name.key + size) % 3 != 0; }, lines,
        lines / 2);
    if (record.finish() == MoveRecord::Finish::Damaged && !record.names().isEmpty())
        std::abort();
    return 0;
}
