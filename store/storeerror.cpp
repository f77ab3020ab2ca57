/*
 * Builds the text of a store error from its kind, file, detail and position. The constructor puts
 * file and detail through shownPaths() and passes the composed text to the base class as UTF-8.
 * message() composes it again from the stored fields, which are already converted.
 */
#include "storeerror.h"

#include "datafiles.h"

namespace tamu::store {

namespace {

QString kindText(StoreError::Kind kind) {
    using Kind = StoreError::Kind;
    switch (kind) {
    case Kind::MissingFile:
        return QStringLiteral("ファイルが見つかりません");
    case Kind::PastEnd:
        return QStringLiteral("ファイルの終わりを越えて読もうとしました");
    case Kind::OutOfRange:
        return QStringLiteral("数値が範囲 (-32768～32767) を超えています");
    case Kind::NotANumber:
        return QStringLiteral("数値でない値があります");
    case Kind::NothingToDelete:
        return QStringLiteral("削除するファイルがありません");
    case Kind::WriteFailed:
        return QStringLiteral("ファイルに書き込めません");
    case Kind::ReadFailed:
        return QStringLiteral("ファイルを読み込めません");
    case Kind::Unencodable:
        return QStringLiteral("保存できない文字があります");
    case Kind::Undecodable:
        return QStringLiteral("文字として読めないバイトがあります");
    case Kind::QuoteInText:
        return QStringLiteral("テキストに二重引用符 (\") は使えません");
    }
    // Reached for a value outside the enumerators; without a default label the compiler can warn
    // about a kind the switch lacks.
    return QStringLiteral("データファイルのエラー");
}

QString compose(StoreError::Kind kind, const QString& file, const QString& detail, int line,
                int field) {
    QString text = kindText(kind);
    if (!file.isEmpty())
        text += QStringLiteral(": ") + file;
    if (line > 0)
        text += QStringLiteral(" (%1 行目, %2 番目の項目)").arg(line).arg(field);
    // The detail follows a colon when no file is named, and a dash when the file has already taken
    // the colon.
    if (!detail.isEmpty())
        text += (file.isEmpty() ? QStringLiteral(": ") : QStringLiteral(" — ")) + detail;
    return text;
}

} // namespace

// A file of a held data directory is named where the folder is now, not by its descriptor.
StoreError::StoreError(Kind kind, QString file, QString detail, int line, int field)
    : std::runtime_error(
          compose(kind, shownPaths(file), shownPaths(detail), line, field).toStdString())
    , m_kind(kind)
    , m_file(shownPaths(std::move(file)))
    , m_detail(shownPaths(std::move(detail)))
    , m_line(line)
    , m_field(field) {}

QString StoreError::message() const {
    return compose(m_kind, m_file, m_detail, m_line, m_field);
}

} // namespace tamu::store
