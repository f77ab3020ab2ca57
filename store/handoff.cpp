#include "handoff.h"

#include "datastore.h"
#include "fileio.h"

namespace tamu::store {

namespace {

// The transfer file read once, so that the emptiness test and the fields come from one state.
std::optional<RecordReader> openTransfer(const DataDir& dir) {
    const QString path = dir.file(files::Transfer);
    QByteArray content = detail::readWholeFile(path);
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
    handoff.text = readTextRecord(dir.file(files::MemoTextTransfer), 1);
    return handoff;
}

std::optional<PictureTransfer> takePictureHandoff(const DataDir& dir) {
    std::optional<RecordReader> reader = openTransfer(dir);
    if (!reader)
        return std::nullopt;
    return readPictureEntry(*reader);
}

void handOverMemo(const DataDir& dir, const MemoTransfer& transfer, const QString& text) {
    const QString textFile = dir.file(files::MemoTextTransfer);
    // A text that cannot be stored fails before the transfer file announces a memo.
    detail::textRecordBytes(text, textFile);
    writeRecordLine(dir.file(files::Transfer), fields(transfer));
    writeTextRecord(textFile, 1, text);
}

void handOverPicture(const DataDir& dir, const PictureTransfer& transfer) {
    writeRecordLine(dir.file(files::Transfer), fields(transfer));
}

} // namespace tamu::store
