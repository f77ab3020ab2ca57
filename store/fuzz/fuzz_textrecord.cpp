// The fixed-record reader with its CP932 decoding on arbitrary files: every record reads back as
// exactly 1000 characters, and what it gives can be stored again.
#include "store/datastore.h"
#include "store/storeerror.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

using namespace tamu::store;

namespace {

QString scratchFile() {
    const char* dir = std::getenv("TMPDIR");
    return QStringLiteral("%1/tamu-fuzz-%2.dat")
        .arg(QString::fromLocal8Bit(dir ? dir : "/tmp"))
        .arg(::getpid());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString path = scratchFile();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const int records = int(size / 1000) + 2;
    for (int n = 1; n <= records; ++n) {
        QString text;
        try {
            text = readTextRecord(path, n);
        } catch (const StoreError& e) {
            // Bytes that are no CP932 are an error that names the file.
            if (e.kind() != StoreError::Kind::Undecodable || e.file() != path)
                std::abort();
            continue;
        }
        if (text.size() != kMemoTextLength)
            std::abort();
        try {
            writeTextRecord(path, n, text);
        } catch (const StoreError& e) {
            // Characters that read back from CP932 but have no way into it.
            if (e.kind() != StoreError::Kind::Unencodable)
                std::abort();
            continue;
        }
        if (readTextRecord(path, n) != text)
            std::abort();
    }
    return 0;
}
