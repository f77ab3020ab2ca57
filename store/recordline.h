#pragma once

#include "storeerror.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <variant>

// Record-line files: text lines of comma-separated fields ending in CR LF, texts in double
// quotes, numbers in plain decimal. The writer and the reader here are the only code that knows
// that syntax.
namespace tamu::store {

struct Real {
    double value = 0;
};
using Field = std::variant<qint16, Real, QString>;

// A field read for an "any value" receiver: kept as read, converted later if at all.
struct AnyValue {
    QString raw;
    bool quoted = false;
    int line = 0; // where it was read, for the error of a later conversion
    int field = 0;

    // Throws StoreError(NotANumber) when the value is no number.
    double toReal(const QString& file = {}) const;
};

// One record line, CR LF included. A real that is whole is written without a decimal point.
// Throws StoreError(QuoteInText) or StoreError(Unencodable) for a text that would not read back
// unchanged; fileForError names the file in that error.
QByteArray formatRecordLine(const QList<Field>& fields, const QString& fileForError = {});

// Reads the fields of a record-line file one after another, a line end ending a field like a
// comma. Every error names the file, the line and the field.
class RecordReader {
public:
    RecordReader(QByteArray content, QString fileName);

    // Reads the whole file; throws StoreError(MissingFile/ReadFailed).
    static RecordReader open(const QString& path);

    // True once the last line (with its CR LF) has been read.
    bool atEnd() const;

    qint16 readInt16();
    // Test hook (and the fuzzer's): the programs read their reals as "any value" fields.
    double readReal();
    QString readText();
    AnyValue readAny();
    // Passes over one field of any kind without converting it.
    void skipField();

    const QString& fileName() const { return m_file; }
    // Test hook: the line the next field starts on.
    int lineNumber() const { return m_line; }

private:
    QByteArray readRaw(bool* quoted);
    // The field just read as text; bytes that are no CP932 are an error naming this field.
    QString decodeField(const QByteArray& raw) const;
    // The error for the field just read, naming its file, line and place in the line.
    StoreError fieldError(StoreError::Kind kind, const QByteArray& raw) const;

    QByteArray m_content;
    QString m_file;
    qsizetype m_pos = 0;
    int m_line = 1;
    int m_fieldInLine = 0;
    int m_fieldLine = 1; // where the field read last began
    int m_fieldNumber = 0;
    qsizetype m_fieldOffset = 0; // where the value of the field read last begins in the file
};

} // namespace tamu::store
