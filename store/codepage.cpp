#include "codepage.h"

#include "records.h"
#include "storeerror.h"

#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace tamu::store {

namespace {

constexpr const char* kCodePage = "CP932";
constexpr const char* kUtf16 =
    QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";

class Converter {
public:
    Converter(const char* to, const char* from)
        : m_cd(iconv_open(to, from)) {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw StoreError(StoreError::Kind::Unencodable, {},
                             QStringLiteral("iconv %1 → %2: %3")
                                 .arg(QLatin1String(from), QLatin1String(to),
                                      QString::fromLocal8Bit(std::strerror(errno))));
    }
    ~Converter() { iconv_close(m_cd); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts until the input is used up or a sequence does not convert; returns false then,
    // with *in pointing at that sequence.
    bool run(const char** in, size_t* inLeft, char** out, size_t* outLeft) {
        while (*inLeft > 0) {
            if (iconv(m_cd, const_cast<char**>(in), inLeft, out, outLeft) != size_t(-1))
                continue;
            const int error = errno;
            if (error == EILSEQ || error == EINVAL)
                return false;
            // E2BIG cannot happen (callers size the output for the worst case); anything else
            // must not pass for a bad character.
            throw StoreError(StoreError::Kind::Unencodable, {},
                             QStringLiteral("iconv: ") +
                                 QString::fromLocal8Bit(std::strerror(error)));
        }
        return true;
    }

private:
    iconv_t m_cd;
};

// CP932 needs at most two bytes for one UTF-16 unit.
enum class OnBad { Stop, Skip };

// Returns the index of the first character that does not convert (Stop), or -1. With Skip,
// each skipped character is added to skipped when given.
qsizetype toCp932(const QString& text, QByteArray* out, OnBad onBad,
                  QList<TextSpan>* skipped = nullptr) {
    Converter cv(kCodePage, kUtf16);
    out->resize(text.size() * 2);
    const char* begin = reinterpret_cast<const char*>(text.utf16());
    const char* in = begin;
    size_t inLeft = size_t(text.size()) * 2;
    char* o = out->data();
    size_t outLeft = size_t(out->size());
    qsizetype bad = -1;
    while (!cv.run(&in, &inLeft, &o, &outLeft)) {
        const qsizetype index = (in - begin) / 2;
        if (onBad == OnBad::Stop) {
            bad = index;
            break;
        }
        const bool pair = index + 1 < text.size() && text.at(index).isHighSurrogate() &&
                          text.at(index + 1).isLowSurrogate();
        const size_t skip = pair ? 4 : 2;
        if (skipped)
            skipped->append({index, pair ? 2 : 1});
        in += skip;
        inLeft -= skip;
    }
    out->resize(o - out->data());
    return bad;
}

QString describeCharacter(const QString& text, qsizetype index) {
    char32_t code = text.at(index).unicode();
    QString shown;
    if (text.at(index).isHighSurrogate() && index + 1 < text.size() &&
        text.at(index + 1).isLowSurrogate()) {
        code = QChar::surrogateToUcs4(text.at(index), text.at(index + 1));
        shown = text.mid(index, 2);
    } else if (!text.at(index).isSurrogate()) {
        shown = text.mid(index, 1);
    }
    const QString codeText =
        QStringLiteral("U+%1").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper();
    if (shown.isEmpty())
        return codeText;
    return QStringLiteral("「%1」 (%2)").arg(shown, codeText);
}

bool isLeadByte(uchar byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// The length of the longest run of whole characters at the start of bytes that takes at most
// limit bytes: walked from the start, since a trail byte can have the value of a lead byte.
qsizetype wholeCharactersWithin(const QByteArray& bytes, qsizetype limit) {
    qsizetype end = 0;
    while (end < bytes.size()) {
        const qsizetype length = isLeadByte(uchar(bytes.at(end))) ? 2 : 1;
        if (end + length > limit)
            break;
        end += length;
    }
    return end;
}

} // namespace

void keepCodePageLoaded() {
    static const Converter encoder(kCodePage, kUtf16);
    static const Converter decoder(kUtf16, kCodePage);
}

QByteArray encodeCp932(const QString& text, const QString& fileForError) {
    QByteArray out;
    const qsizetype bad = toCp932(text, &out, OnBad::Stop);
    if (bad >= 0)
        throw StoreError(StoreError::Kind::Unencodable, fileForError, describeCharacter(text, bad));
    return out;
}

QString decodeCp932(const QByteArray& bytes, qsizetype* firstBad) {
    Converter cv(kUtf16, kCodePage);
    QString out(bytes.size(), Qt::Uninitialized); // one byte never yields more than one unit
    const char* in = bytes.constData();
    size_t inLeft = size_t(bytes.size());
    char* begin = reinterpret_cast<char*>(out.data());
    char* o = begin;
    size_t outLeft = size_t(out.size()) * 2;
    if (firstBad)
        *firstBad = -1;
    while (!cv.run(&in, &inLeft, &o, &outLeft)) {
        if (firstBad && *firstBad < 0)
            *firstBad = in - bytes.constData();
        // A byte that starts no valid sequence stands for itself as U+FFFD.
        const char16_t replacement = QChar::ReplacementCharacter;
        std::memcpy(o, &replacement, 2);
        o += 2;
        outLeft -= 2;
        ++in;
        --inLeft;
    }
    out.resize((o - begin) / 2);
    return out;
}

QString undecodableDetail(const QByteArray& bytes, qsizetype firstBad, qint64 fileOffset) {
    return QStringLiteral("%1 バイト目 (0x%2)")
        .arg(fileOffset + firstBad + 1)
        .arg(uint(uchar(bytes.at(firstBad))), 2, 16, QLatin1Char('0'));
}

bool canEncodeCp932(const QString& text) {
    QByteArray out;
    return toCp932(text, &out, OnBad::Stop) < 0;
}

QString cp932RoundTrip(const QString& text) {
    QByteArray out;
    toCp932(text, &out, OnBad::Skip);
    return decodeCp932(out);
}

QList<TextSpan> unencodableSpans(const QString& text) {
    QByteArray out;
    QList<TextSpan> spans;
    toCp932(text, &out, OnBad::Skip, &spans);
    return spans;
}

QString withoutFill(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1) == u' ')
        --end;
    return text.left(end);
}

QByteArray textRecordBytes(const QString& text, const QString& fileForError) {
    QByteArray bytes = encodeCp932(withoutFill(text.left(kMemoTextLength)), fileForError);
    bytes.truncate(wholeCharactersWithin(bytes, kMemoTextLength));
    bytes.append(kMemoTextLength - bytes.size(), ' ');
    return bytes;
}

QByteArray textRecordBytes(const QString& text, const QByteArray& keptRecord,
                           const QString& fileForError) {
    return keptRecord.isEmpty() ? textRecordBytes(text, fileForError) : keptRecord;
}

bool fitsTextRecord(const QString& text) {
    const QString characters = withoutFill(text);
    if (characters.size() > kMemoTextLength)
        return false; // each character takes at least one byte
    QByteArray bytes;
    return toCp932(characters, &bytes, OnBad::Stop) < 0 && bytes.size() <= kMemoTextLength;
}

QString decodeTextRecord(QByteArray record, const QString& path, int recordNumber, qint64 offset) {
    // A record cut in the middle of a double-byte character (as a writer that cuts by bytes
    // leaves it) ends in a lone lead byte: it reads as the filling space it stands in for.
    if (record.size() == kMemoTextLength &&
        wholeCharactersWithin(record, record.size()) < record.size())
        record.chop(1);
    qsizetype bad = -1;
    QString text = decodeCp932(record, &bad);
    if (bad >= 0)
        throw StoreError(StoreError::Kind::Undecodable, path,
                         QStringLiteral("レコード %1, %2")
                             .arg(recordNumber)
                             .arg(undecodableDetail(record, bad, offset)));
    if (text.size() < kMemoTextLength)
        text.append(QString(kMemoTextLength - text.size(), QLatin1Char(' ')));
    return text;
}

} // namespace tamu::store
