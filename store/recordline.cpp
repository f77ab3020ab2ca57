/*
 * Writes typed fields as one line, and reads them back one at a time from content held whole in
 * memory. Each read goes through readRaw, which cuts out the bytes of the next field, moves the
 * position past it and notes where it began. The conversions that follow take their error places
 * from those notes, so they must run before the next readRaw. A field that fails to convert has
 * already been passed: reading on continues with the one after it.
 */
#include "recordline.h"

#include "codepage.h"
#include "fileio.h"
#include "storeerror.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace tamu::store {

namespace {

using Kind = StoreError::Kind;

QString quoteForMessage(const QString& value) {
    constexpr qsizetype kShown = 40;
    // Cut to 40 UTF-16 units, since an unclosed quote can make a value as long as the rest of the
    // file.
    if (value.size() <= kShown)
        return QStringLiteral("「%1」").arg(value);
    return QStringLiteral("「%1…」").arg(value.left(kShown));
}

struct Number {
    double value = 0;
    // Set when the number does not fit a double; value then stays 0 and must not be used.
    bool tooLarge = false;
};

// Plain decimal with an optional sign, fraction and exponent; no words such as "inf" or "nan".
std::optional<Number> parseNumber(QByteArray text) {
    text = text.trimmed();
    // std::from_chars takes a minus but no leading plus, so the plus is stepped over here: "+5" is
    // converted from "5", and a lone "+" is no number.
    qsizetype start = 0;
    if (text.startsWith('+'))
        start = 1;
    if (start >= text.size())
        return std::nullopt;
    // std::from_chars alone would accept "inf" and "nan"; the character check keeps them out.
    bool digit = false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '.' && c != 'e' && c != 'E' && c != '-' && c != '+')
            return std::nullopt;
    }
    if (!digit || text.at(start) == '+')
        return std::nullopt;
    const char* first = text.constData() + start;
    const char* last = text.constData() + text.size();
    Number number;
    const auto [ptr, ec] = std::from_chars(first, last, number.value);
    // The whole text must be used up: "1.5.2" stops after "1.5" and is refused.
    if (ptr != last)
        return std::nullopt;
    if (ec == std::errc::result_out_of_range)
        number.tooLarge = true;
    else if (ec != std::errc())
        return std::nullopt;
    return number;
}

QByteArray formatReal(double value, const QString& fileForError) {
    // The clock keeps its places in single precision, so that is the precision written.
    const float f = float(value);
    // Checked after narrowing, because a finite double such as 1e300 has no finite float.
    if (!std::isfinite(f))
        throw StoreError(Kind::NotANumber, fileForError, QString::number(value));
    // Negative zero compares equal too, so "-0" is never written.
    if (f == 0)
        return QByteArrayLiteral("0");
    // The shortest digits that read back as the same float, without an exponent: 0.1 gives "0.1",
    // 500 gives "500". The longest results take some fifty characters, so the buffer suffices.
    char buffer[128];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, f, std::chars_format::fixed);
    Q_ASSERT(ec == std::errc());
    return QByteArray(buffer, end - buffer);
}

} // namespace

double AnyValue::toReal(const QString& file) const {
    const auto number = parseNumber(raw.toUtf8());
    if (!number)
        throw StoreError(Kind::NotANumber, file, quoteForMessage(raw), line, field);
    if (number->tooLarge)
        throw StoreError(Kind::OutOfRange, file, quoteForMessage(raw), line, field);
    return number->value;
}

QByteArray formatRecordLine(const QList<Field>& fields, const QString& fileForError) {
    // The fields 120, -15 and the text a give 120,-15,"a" and CR LF.
    QByteArray line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        const Field& field = fields.at(i);
        if (const auto* integer = std::get_if<qint16>(&field)) {
            line += QByteArray::number(*integer);
        } else if (const auto* real = std::get_if<Real>(&field)) {
            line += formatReal(real->value, fileForError);
        } else {
            const QString& text = std::get<QString>(field);
            // Nothing in a text is escaped, so a quote would end it early on reading.
            if (text.contains(QLatin1Char('"')))
                throw StoreError(Kind::QuoteInText, fileForError, quoteForMessage(text));
            line += '"' + encodeCp932(text, fileForError) + '"';
        }
    }
    line += "\r\n";
    return line;
}

RecordReader::RecordReader(QByteArray content, QString fileName)
    : m_content(std::move(content))
    , m_file(std::move(fileName)) {}

RecordReader RecordReader::open(const QString& path) {
    return RecordReader(detail::readWholeFile(path), path);
}

bool RecordReader::atEnd() const {
    return m_pos >= m_content.size();
}

QByteArray RecordReader::readRaw(bool* quoted) {
    const qsizetype size = m_content.size();
    // Skipped before the quote test, so a quoted text may have spaces in front of it.
    while (m_pos < size && m_content.at(m_pos) == ' ')
        ++m_pos;
    // Noted before the end check, so that a PastEnd error names the field that is missing.
    m_fieldLine = m_line;
    m_fieldNumber = m_fieldInLine + 1;
    if (m_pos >= size)
        throw StoreError(Kind::PastEnd, m_file, {}, m_fieldLine, m_fieldNumber);
    ++m_fieldInLine;

    QByteArray value;
    qsizetype from = m_pos;
    *quoted = m_content.at(m_pos) == '"';
    // Leaves out the opening quote, so that an index into the value plus this offset is a place in
    // the file.
    m_fieldOffset = *quoted ? m_pos + 1 : m_pos;
    if (*quoted) {
        // Commas and line ends inside quotes belong to the value. Without a closing quote it runs
        // to the end of the content.
        const qsizetype close = m_content.indexOf('"', m_pos + 1);
        const qsizetype end = close < 0 ? size : close;
        value = m_content.mid(m_pos + 1, end - m_pos - 1);
        // Line ends inside a text advance the line but do not restart the field count, as the
        // record goes on.
        m_line += int(value.count("\r\n"));
        from = close < 0 ? size : close + 1;
    }

    // The field, or whatever follows a closing quote, runs to the next comma or line end.
    qsizetype stop = from;
    // A lone CR or LF does not end a field. After a closing quote this only skips: "a"x,5 gives a,
    // then 5.
    while (stop < size && m_content.at(stop) != ',' &&
           !(m_content.at(stop) == '\r' && stop + 1 < size && m_content.at(stop + 1) == '\n'))
        ++stop;
    if (!*quoted) {
        value = m_content.mid(from, stop - from);
        while (value.endsWith(' '))
            value.chop(1);
    }
    if (stop >= size) {
        m_pos = size;
    } else if (m_content.at(stop) == ',') {
        m_pos = stop + 1;
    } else {
        // In 5,7 and CR LF, the first read leaves the position at 2; the second steps over both
        // line end bytes to 5, the size, and atEnd becomes true.
        m_pos = stop + 2;
        ++m_line;
        m_fieldInLine = 0;
    }
    return value;
}

StoreError RecordReader::fieldError(StoreError::Kind kind, const QByteArray& raw) const {
    return StoreError(kind, m_file, quoteForMessage(decodeCp932(raw)), m_fieldLine, m_fieldNumber);
}

qint16 RecordReader::readInt16() {
    bool quoted = false;
    // The quoted flag is ignored, so "12" in quotes also reads as 12.
    const QByteArray raw = readRaw(&quoted);
    const auto number = parseNumber(raw);
    if (!number)
        throw fieldError(Kind::NotANumber, raw);
    // A fraction rounds half to even before the range is checked, so 32767.5 is out of range.
    const double rounded = std::nearbyint(number->value);
    // 2.5 gives 2, 3.5 gives 4, and 32767.4 still fits. tooLarge must be asked as well, since the
    // value is then 0 and would pass the range check.
    if (number->tooLarge || rounded < -32768 || rounded > 32767)
        throw fieldError(Kind::OutOfRange, raw);
    return qint16(rounded);
}

double RecordReader::readReal() {
    bool quoted = false;
    const QByteArray raw = readRaw(&quoted);
    const auto number = parseNumber(raw);
    if (!number)
        throw fieldError(Kind::NotANumber, raw);
    if (number->tooLarge)
        throw fieldError(Kind::OutOfRange, raw);
    return number->value;
}

QString RecordReader::decodeField(const QByteArray& raw) const {
    // Stays -1 unless the decoder reports the index of a bad byte in raw.
    qsizetype bad = -1;
    QString text = decodeCp932(raw, &bad);
    if (bad >= 0)
        throw StoreError(Kind::Undecodable, m_file, undecodableDetail(raw, bad, m_fieldOffset),
                         m_fieldLine, m_fieldNumber);
    return text;
}

QString RecordReader::readText() {
    bool quoted = false;
    return decodeField(readRaw(&quoted));
}

AnyValue RecordReader::readAny() {
    bool quoted = false;
    const QByteArray raw = readRaw(&quoted);
    // Line and field are copied because the reader's own notes change with the next read.
    return AnyValue{decodeField(raw), quoted, m_fieldLine, m_fieldNumber};
}

void RecordReader::skipField() {
    bool quoted = false;
    // The bytes are not decoded, so a skipped field may hold invalid CP932; a missing one still
    // throws.
    readRaw(&quoted);
}

} // namespace tamu::store
