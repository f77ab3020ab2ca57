/*
 * Maps typed records to record-line fields and back. Fields carry no names in the file, so the
 * order of the read calls is the format, and the list built for writing must keep the same order.
 * The overloads taking a path open the file and pass the reader on. An error in one field leaves
 * by exception, so no half-filled record is returned.
 */
#include "records.h"

#include "datastore.h"

#include <cmath>

namespace tamu::store {

SettingsRecord readSettings(const QString& path) {
    RecordReader reader = RecordReader::open(path);
    return readSettings(reader);
}

SettingsRecord readSettings(RecordReader& reader) {
    SettingsRecord settings;
    // Read as any value to keep fractions: 500.5 stays 500.5, where readInt16 would give 500.
    settings.clockLeft = reader.readAny().toReal(reader.fileName());
    settings.clockTop = reader.readAny().toReal(reader.fileName());
    settings.picDir = reader.readText();
    settings.dateStyle = reader.readInt16();
    settings.memoColor = reader.readInt16();
    return settings;
}

qint16 readMemoColor(const QString& path) {
    RecordReader reader = RecordReader::open(path);
    return readMemoColor(reader);
}

qint16 readMemoColor(RecordReader& reader) {
    // Only the colour is taken: whatever the other fields hold is no concern of a memo.
    for (int field = 1; field <= 4; ++field)
        reader.skipField();
    return reader.readInt16();
}

namespace {

QList<Field> fields(const SettingsRecord& settings) {
    // The Real wrapper selects the branch that writes single precision; the last two go out as
    // integers.
    return {Real{settings.clockLeft}, Real{settings.clockTop}, settings.picDir, settings.dateStyle,
            settings.memoColor};
}

} // namespace

void writeSettings(const QString& path, const SettingsRecord& settings) {
    writeRecordLine(path, fields(settings));
}

void checkWritable(const QString& path, const SettingsRecord& settings) {
    // The line is thrown away; only the errors matter. It is built from the same fields as in
    // writeSettings, so both refuse the same values.
    formatRecordLine(fields(settings), path);
}

MemoEntry readMemoEntry(RecordReader& reader) {
    MemoEntry entry;
    entry.left = reader.readInt16();
    entry.top = reader.readInt16();
    entry.stamp = reader.readText();
    return entry;
}

PictureEntry readPictureEntry(RecordReader& reader) {
    PictureEntry entry;
    // The path comes first here, whereas a memo's text field follows its position.
    entry.path = reader.readText();
    entry.left = reader.readInt16();
    entry.top = reader.readInt16();
    return entry;
}

MemoTransfer readMemoTransfer(RecordReader& reader) {
    MemoTransfer transfer;
    transfer.left = reader.readInt16();
    transfer.top = reader.readInt16();
    transfer.stamp = reader.readText();
    transfer.recNo = reader.readInt16();
    return transfer;
}

QList<Field> fields(const MemoEntry& entry) {
    return {entry.left, entry.top, entry.stamp};
}

QList<Field> fields(const PictureEntry& entry) {
    return {entry.path, entry.left, entry.top};
}

QList<Field> fields(const MemoTransfer& transfer) {
    return {transfer.left, transfer.top, transfer.stamp, transfer.recNo};
}

qint16 toListPosition(double twips) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(twips))
        return 0;
    // Clamped while still a double, so infinities end at the limits too: 40000 gives 32767, and
    // 100.5 gives 100.
    const double rounded = std::nearbyint(twips);
    if (rounded < -32768)
        return -32768;
    if (rounded > 32767)
        return 32767;
    return qint16(rounded);
}

} // namespace tamu::store
