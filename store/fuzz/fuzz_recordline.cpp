// Every reader of record-line files on arbitrary bytes: each input must end in values or in
// the store's own error, never in a crash, a hang or undefined behaviour.
#include "store/recordline.h"
#include "store/records.h"
#include "store/storeerror.h"

#include <cstddef>
#include <cstdint>
#include <functional>

using namespace tamu::store;

namespace {

void readAll(const QByteArray& content, const std::function<void(RecordReader&)>& readOne) {
    RecordReader reader(content, QStringLiteral("fuzz.dat"));
    try {
        while (!reader.atEnd())
            readOne(reader);
    } catch (const StoreError& e) {
        (void)e.message();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    readAll(content, [](RecordReader& r) { (void)readMemoEntry(r); });
    readAll(content, [](RecordReader& r) { (void)readPictureEntry(r); });
    readAll(content, [](RecordReader& r) { (void)readMemoTransfer(r); });
    readAll(content, [](RecordReader& r) { (void)readSettings(r); });
    readAll(content, [](RecordReader& r) { (void)readMemoColor(r); });
    readAll(content, [](RecordReader& r) { (void)r.readInt16(); });
    readAll(content, [](RecordReader& r) { (void)r.readReal(); });
    return 0;
}
