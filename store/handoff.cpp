/*
 * Carries a memo or a picture from a starting program to the one it starts, through files in the
 * data directory, and names a journal file to it through an environment variable. A memo takes two
 * files, its line in the transfer file and its text in a second one; a picture takes the line
 * alone. The reading side looks at the transfer file first, and goes on to the text only when that
 * file is no empty list.
 */
#include "handoff.h"

#include "codepage.h"
#include "datastore.h"
#include "fileio.h"
#include "storeerror.h"

#include <QFile>

namespace tamu::store {

namespace {

// The transfer file read once, so that the emptiness test and the fields come from one state.
std::optional<RecordReader> openTransfer(const DataDir& dir) {
    const QString path = dir.file(files::Transfer);
    QByteArray content = detail::readWholeFile(path);
    // An empty list is exactly two bytes long. A file of zero bytes is not taken for one: it goes
    // on to the reader like any other content.
    if (content.size() == 2)
        return std::nullopt;
    return RecordReader(std::move(content), path);
}

} // namespace

std::optional<MemoHandoff> takeMemoHandoff(const DataDir& dir) {
    std::optional<RecordReader> reader = openTransfer(dir);
    if (!reader)
        return std::nullopt;
    MemoHandoff handoff;
    handoff.transfer = readMemoTransfer(*reader);
    handoff.text = readTextRecord(dir.file(files::MemoTextTransfer), 1, &handoff.record);
    return handoff;
}

std::optional<PictureTransfer> takePictureHandoff(const DataDir& dir) {
    std::optional<RecordReader> reader = openTransfer(dir);
    if (!reader)
        return std::nullopt;
    return readPictureEntry(*reader);
}

namespace {

constexpr char kJournalVariable[] = "TAMU_JOURNAL";

} // namespace

// The value is fetched before the variable is removed, so the name is given out once: a second
// call in the same process returns an empty string.
QString takeStarterJournal() {
    const QString name = qEnvironmentVariable(kJournalVariable);
    qunsetenv(kJournalVariable);
    return name;
}

void nameJournalForNextStart(const QString& journal) {
    // An empty name removes the variable instead of leaving a value from an earlier call for the
    // next program to find.
    if (journal.isEmpty())
        qunsetenv(kJournalVariable);
    else
        qputenv(kJournalVariable, QFile::encodeName(journal));
}

void handOverMemo(const DataDir& dir, const MemoTransfer& transfer, const QString& text,
                  const QByteArray& keptRecord) {
    const QString textFile = dir.file(files::MemoTextTransfer);
    // A text that cannot be stored fails before the transfer file announces a memo.
    const QByteArray record = textRecordBytes(text, keptRecord, textFile);
    const QString transferFile = dir.file(files::Transfer);
    detail::replaceFile(transferFile, formatRecordLine(fields(transfer), transferFile), nullptr,
                        detail::Durability::Volatile);
    detail::replaceFile(textFile, record, nullptr, detail::Durability::Volatile);
}

void handOverPicture(const DataDir& dir, const PictureTransfer& transfer) {
    const QString transferFile = dir.file(files::Transfer);
    detail::replaceFile(transferFile, formatRecordLine(fields(transfer), transferFile), nullptr,
                        detail::Durability::Volatile);
}

} // namespace tamu::store
