#pragma once

#include "datafiles.h"
#include "recordline.h"

#include <QString>

#include <array>

// Typed records of the record-line files, with the reader and writer each program uses.
namespace tamu::store {

inline constexpr int kMemoTextLength = 1000; // characters of a MemoText, bytes of its record

// The memo colours by number 1 to 6 (the settings' MemoColor), as colour values 0x00BBGGRR:
// the memo program paints them, the settings dialog shows them.
inline constexpr std::array<quint32, 6> kMemoColorValues = {0x00C0FFFF, 0x00C0FFC0, 0x00FFFFC0,
                                                            0x00FFC0C0, 0x00C0C0FF, 0x00C0E0FF};

struct SettingsRecord {
    double clockLeft = 500; // twips, the clock window's outer corner
    double clockTop = 500;
    QString picDir;
    qint16 dateStyle = 1;
    qint16 memoColor = 1;

    friend bool operator==(const SettingsRecord&, const SettingsRecord&) = default;
};

struct MemoEntry {
    qint16 left = 0;
    qint16 top = 0;
    QString stamp;

    friend bool operator==(const MemoEntry&, const MemoEntry&) = default;
};

struct PictureEntry {
    QString path;
    qint16 left = 0;
    qint16 top = 0;

    friend bool operator==(const PictureEntry&, const PictureEntry&) = default;
};

struct MemoTransfer {
    qint16 left = 0;
    qint16 top = 0;
    QString stamp;
    qint16 recNo = 1;

    friend bool operator==(const MemoTransfer&, const MemoTransfer&) = default;
};

using PictureTransfer = PictureEntry;

// Settings as the clock reads them: places as any value converted to reals, the rest typed.
SettingsRecord readSettings(const QString& path);
SettingsRecord readSettings(RecordReader& reader);
// Settings as the memo program reads them: only field 5 is taken.
qint16 readMemoColor(const QString& path);
qint16 readMemoColor(RecordReader& reader);
// Places as reals (a whole real has no decimal point, so the defaults give 500,500,"",1,1).
void writeSettings(const QString& path, const SettingsRecord& settings);
// Throws the error writeSettings would give, writing nothing: a settings value read with bytes
// that are no CP932 could never be written back.
void checkWritable(const QString& path, const SettingsRecord& settings);

MemoEntry readMemoEntry(RecordReader& reader);
PictureEntry readPictureEntry(RecordReader& reader);
MemoTransfer readMemoTransfer(RecordReader& reader);

QList<Field> fields(const MemoEntry& entry);
QList<Field> fields(const PictureEntry& entry);
QList<Field> fields(const MemoTransfer& transfer);

// A window position in twips as a list field holds it: rounded half to even, then clamped to
// the 16-bit range (a window off in the far distance still saves).
qint16 toListPosition(double twips);

} // namespace tamu::store
