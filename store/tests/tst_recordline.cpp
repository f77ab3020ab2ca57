/*
 * Checks the text format of the store's record lines in both directions, on bytes in memory and
 * without opening a file. Formatting is compared with exact CP932 bytes, and values that couldn't
 * be read back must be refused with a StoreError. For reading, each row gives the bytes and a
 * string of letters, which readAll turns into a sequence of calls on one RecordReader. The reader
 * moves forward through fields and lines, so the order of the calls decides which field each one
 * gets. Error rows also check the line and field, both counted from 1.
 */
#include "store/recordline.h"
#include "store/storeerror.h"

#include <QTest>

#include <limits>

using namespace tamu::store;
using namespace Qt::StringLiterals;
using Kind = StoreError::Kind;

// Lets QTest carry lists of fields as a data column, which goes through Qt's meta-type system. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<Field>)

namespace {

// Reads one field per letter of receivers: i 16-bit integer, r real, t text, a any value
// (shown with a leading "q:" when it was quoted).
QStringList readAll(RecordReader& reader, const QString& receivers) {
    QStringList values;
    // Each call takes the next field, so the letters must match the content in order. A StoreError
    // from the reader passes straight through, and the values gathered so far are lost.
    for (const QChar receiver : receivers) {
        switch (receiver.unicode()) {
        case 'i':
            // Numbers are shown as parsed and not as written: "007" becomes "7" here, and "1e3"
            // becomes "1000" under 'r'.
            values << QString::number(reader.readInt16());
            break;
        case 'r':
            values << QString::number(reader.readReal());
            break;
        case 't':
            values << reader.readText();
            break;
        default: {
            // raw alone can't tell "500" in quotes from a bare 500. The prefix makes that
            // difference visible in the expected lists.
            const AnyValue any = reader.readAny();
            values << (any.quoted ? QStringLiteral("q:") : QString()) + any.raw;
        }
        }
    }
    return values;
}

} // namespace

class TestRecordLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writes_data();
    void writes();
    void refusesWhatWouldNotReadBack_data();
    void refusesWhatWouldNotReadBack();
    void reads_data();
    void reads();
    void readErrorsNameLineAndField_data();
    void readErrorsNameLineAndField();
    void anyValueConvertsLater();
    void listReadsToItsEnd_data();
    void listReadsToItsEnd();
    void errorTextIsJapaneseWithThePlace();
};

// Text is always quoted, even when empty, numbers never are, and each line ends in CR LF.
void TestRecordLine::writes_data() {
    QTest::addColumn<QList<Field>>("fields");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("settings defaults")
        << QList<Field>{Real{500}, Real{500}, QString(), qint16(1), qint16(1)}
        << QByteArray("500,500,\"\",1,1\r\n");
    QTest::newRow("counter") << QList<Field>{qint16(1)} << QByteArray("1\r\n");
    // Even without fields the line end is written, so the result is 2 bytes and not an empty
    // array.
    QTest::newRow("no fields") << QList<Field>{} << QByteArray("\r\n");
    QTest::newRow("16-bit limits") << QList<Field>{qint16(-32768), qint16(32767), qint16(0)}
                                   << QByteArray("-32768,32767,0\r\n");
    // Whole reals carry no decimal point, negative zero loses its sign, and 1e7 is written out in
    // full.
    QTest::newRow("whole reals") << QList<Field>{Real{-15}, Real{0}, Real{-0.0}, Real{1e7}}
                                 << QByteArray("-15,0,0,10000000\r\n");
    // Small values stay in plain decimal form too: 0.00003 must not become 3e-05. 0.1 shows that
    // the digits are the short form and not the full binary expansion.
    QTest::newRow("fractional reals")
        << QList<Field>{Real{0.5}, Real{-1234.25}, Real{0.1}, Real{0.00003}}
        << QByteArray("0.5,-1234.25,0.1,0.00003\r\n");
    QTest::newRow("text with commas and spaces")
        << QList<Field>{QStringLiteral(" C:\\a, b\\c d.bmp "), qint16(2220), qint16(2055)}
        << QByteArray("\" C:\\a, b\\c d.bmp \",2220,2055\r\n");
    // The two half-width katakana take one byte each in CP932, 0xD2 and 0xD3.
    QTest::newRow("japanese stamp")
        << QList<Field>{qint16(-30), qint16(4500), QStringLiteral("1997/09/23  ﾒﾓ 12:00")}
        << QByteArray("-30,4500,\"1997/09/23  \xd2\xd3 12:00\"\r\n");
}

void TestRecordLine::writes() {
    QFETCH(QList<Field>, fields);
    QFETCH(QByteArray, bytes);
    QCOMPARE(formatRecordLine(fields), bytes);
}

void TestRecordLine::refusesWhatWouldNotReadBack_data() {
    QTest::addColumn<QList<Field>>("fields");
    QTest::addColumn<Kind>("kind");
    // The format has no escape for a quote. Written out, the text would end for the reader at the
    // quote before hi and come back as "say ", with the rest skipped.
    QTest::newRow("double quote") << QList<Field>{qint16(1), QStringLiteral("say \"hi\"")}
                                  << Kind::QuoteInText;
    // CP932 has no code for this letter, nor for the emoji in the next row. Refusing them keeps a
    // file path from being stored as a different one.
    QTest::newRow("e acute") << QList<Field>{QStringLiteral("/home/r\u00e9mi/a.bmp")}
                             << Kind::Unencodable;
    QTest::newRow("emoji") << QList<Field>{QStringLiteral("\U0001F431")} << Kind::Unencodable;
    // The reader accepts neither inf nor nan as a number, so a line holding one could be written
    // but not read.
    QTest::newRow("infinite real")
        << QList<Field>{Real{std::numeric_limits<double>::infinity()}} << Kind::NotANumber;
    QTest::newRow("nan real") << QList<Field>{Real{std::numeric_limits<double>::quiet_NaN()}}
                              << Kind::NotANumber;
}

void TestRecordLine::refusesWhatWouldNotReadBack() {
    QFETCH(QList<Field>, fields);
    QFETCH(Kind, kind);
    try {
        // The path serves only to name the file in the error; formatting returns bytes and this
        // test has no such file.
        formatRecordLine(fields, QStringLiteral("/d/TamuBM.dat"));
        // Reached only if nothing was thrown. Without it a format that accepted the value would
        // pass the test silently.
        QFAIL("no error");
    } catch (const StoreError& e) {
        QCOMPARE(e.kind(), kind);
        QCOMPARE(e.file(), QStringLiteral("/d/TamuBM.dat"));
    }
}

void TestRecordLine::reads_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("receivers");
    QTest::addColumn<QStringList>("values");
    // The first two fields are read as any value; no "q:" in the expected list shows that they
    // count as unquoted.
    QTest::newRow("settings as the clock reads them")
        << QByteArray("500,500,\"\",1,1\r\n") << QStringLiteral("aatii")
        << QStringList{u"500"_s, u"500"_s, u""_s, u"1"_s, u"1"_s};
    QTest::newRow("spaces before fields skipped")
        << QByteArray("  12,   -7 ,  \"x y\"\r\n") << QStringLiteral("iit")
        << QStringList{u"12"_s, u"-7"_s, u"x y"_s};
    QTest::newRow("commas and spaces inside quotes")
        << QByteArray("\" C:\\a, b\\c d.bmp \",10,20\r\n") << QStringLiteral("tii")
        << QStringList{u" C:\\a, b\\c d.bmp "_s, u"10"_s, u"20"_s};
    // The closing quote ends the text, so "cd" is dropped and the next call starts behind the
    // comma with 5.
    QTest::newRow("after the quote up to the comma is skipped")
        << QByteArray("\"ab\"cd,5\r\n") << QStringLiteral("ti") << QStringList{u"ab"_s, u"5"_s};
    // A line end separates fields just as a comma does: the calls i, i, t take 1 from the first
    // line and 2 and "z" from the second.
    QTest::newRow("line end ends a field, reading goes on")
        << QByteArray("1\r\n2,\"z\"\r\n") << QStringLiteral("iit")
        << QStringList{u"1"_s, u"2"_s, u"z"_s};
    QTest::newRow("last line without line end")
        << QByteArray("3,4") << QStringLiteral("ii") << QStringList{u"3"_s, u"4"_s};
    // Without a closing quote nothing stops the text: the comma and the line end become part of
    // it.
    QTest::newRow("unterminated quote runs to the end")
        << QByteArray("\"abc,d\r\n") << QStringLiteral("t") << QStringList{u"abc,d\r\n"_s};
    // Trailing spaces are cut only outside quotes; the quoted path further up keeps the spaces at
    // both its ends.
    QTest::newRow("unquoted text loses trailing spaces")
        << QByteArray("abc  ,1\r\n") << QStringLiteral("ti") << QStringList{u"abc"_s, u"1"_s};
    QTest::newRow("empty text") << QByteArray("\"\",\"\"\r\n") << QStringLiteral("tt")
                                << QStringList{u""_s, u""_s};
    QTest::newRow("16-bit limits")
        << QByteArray("-32768,32767,+5,007\r\n") << QStringLiteral("iiii")
        << QStringList{u"-32768"_s, u"32767"_s, u"5"_s, u"7"_s};
    // Halves go to the even neighbour: 1.5 and 2.5 both give 2. The range is checked after
    // rounding, so -32768.5 becomes -32768 and fits, as does 32767.4.
    QTest::newRow("fractions round half to even")
        << QByteArray("1.5,2.5,-2.5,32767.4,-32768.5,0.49") << QStringLiteral("iiiiii")
        << QStringList{u"2"_s, u"2"_s, u"-2"_s, u"32767"_s, u"-32768"_s, u"0"_s};
    QTest::newRow("reals") << QByteArray("12.75,-15,1e3,.5") << QStringLiteral("rrrr")
                           << QStringList{u"12.75"_s, u"-15"_s, u"1000"_s, u"0.5"_s};
    // Full-width characters take two bytes (0x83 0x81) and half-width ones a single byte (0xD2),
    // and both kinds can stand in one text.
    QTest::newRow("japanese and half-width katakana")
        << QByteArray("\"\x83\x81\x83\x82 \xd2\xd3\",-1") << QStringLiteral("ti")
        << QStringList{u"メモ ﾒﾓ"_s, u"-1"_s};
    // An empty field is a valid any value and reads as empty text. The same field read as a 16-bit
    // integer is an error.
    QTest::newRow("any value keeps what was read")
        << QByteArray("\"500\",abc,,1.5") << QStringLiteral("aaaa")
        << QStringList{u"q:500"_s, u"abc"_s, u""_s, u"1.5"_s};
}

void TestRecordLine::reads() {
    QFETCH(QByteArray, content);
    QFETCH(QString, receivers);
    QFETCH(QStringList, values);
    RecordReader reader(content, QStringLiteral("f.dat"));
    QCOMPARE(readAll(reader, receivers), values);
}

void TestRecordLine::readErrorsNameLineAndField_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("receivers");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("field");
    QTest::newRow("0-byte file") << QByteArray() << QStringLiteral("i") << Kind::PastEnd << 1 << 1;
    QTest::newRow("past the last line")
        << QByteArray("1\r\n") << QStringLiteral("ii") << Kind::PastEnd << 2 << 1;
    QTest::newRow("missing field in the only line")
        << QByteArray("10,20") << QStringLiteral("iit") << Kind::PastEnd << 1 << 3;
    QTest::newRow("above 32767") << QByteArray("40000") << QStringLiteral("i") << Kind::OutOfRange
                                 << 1 << 1;
    QTest::newRow("below -32768") << QByteArray("1,-32769") << QStringLiteral("ii")
                                  << Kind::OutOfRange << 1 << 2;
    // 32767.5 lies halfway between 32767 and 32768 and goes to the even 32768, one above the
    // limit.
    QTest::newRow("rounds out of range")
        << QByteArray("32767.5") << QStringLiteral("i") << Kind::OutOfRange << 1 << 1;
    // Too large even for a double, yet it is reported as out of range and not as something that
    // isn't a number.
    QTest::newRow("huge") << QByteArray("1e999") << QStringLiteral("i") << Kind::OutOfRange << 1
                          << 1;
    QTest::newRow("word") << QByteArray("abc") << QStringLiteral("i") << Kind::NotANumber << 1 << 1;
    QTest::newRow("empty field") << QByteArray(",5") << QStringLiteral("i") << Kind::NotANumber << 1
                                 << 1;
    QTest::newRow("empty text for a number")
        << QByteArray("\"\"") << QStringLiteral("r") << Kind::NotANumber << 1 << 1;
    // Common number parsers accept inf and nan, so the reader has to turn them away itself.
    QTest::newRow("inf is no number")
        << QByteArray("inf") << QStringLiteral("r") << Kind::NotANumber << 1 << 1;
    QTest::newRow("nan is no number")
        << QByteArray("nan") << QStringLiteral("i") << Kind::NotANumber << 1 << 1;
    QTest::newRow("trailing junk")
        << QByteArray("12px") << QStringLiteral("i") << Kind::NotANumber << 1 << 1;
    QTest::newRow("second line, second field")
        << QByteArray("1,2\r\n3,x\r\n") << QStringLiteral("iiii") << Kind::NotANumber << 2 << 2;
    QTest::newRow("a byte that is no CP932 in a text")
        << QByteArray("1,2,\"ok\"\r\n3,4,\"a\x80\"\r\n") << QStringLiteral("iitiit")
        << Kind::Undecodable << 2 << 3;
    // 0x82 opens a two-byte character that the closing quote can't complete. The bytes are decoded
    // when the field is read, so even an any value fails here and not later on conversion.
    QTest::newRow("a lone lead byte ends an any value")
        << QByteArray("\"\x82\"") << QStringLiteral("a") << Kind::Undecodable << 1 << 1;
}

void TestRecordLine::readErrorsNameLineAndField() {
    QFETCH(QByteArray, content);
    QFETCH(QString, receivers);
    QFETCH(Kind, kind);
    QFETCH(int, line);
    QFETCH(int, field);
    RecordReader reader(content, QStringLiteral("/d/TamuMM.dat"));
    try {
        readAll(reader, receivers);
        QFAIL("no error");
    } catch (const StoreError& e) {
        QCOMPARE(e.kind(), kind);
        QCOMPARE(e.file(), QStringLiteral("/d/TamuMM.dat"));
        QCOMPARE(e.line(), line);
        QCOMPARE(e.field(), field);
        QVERIFY2(e.message().contains(u"/d/TamuMM.dat"_s), qPrintable(e.message()));
    }
}

// An any value can be turned into a number after the reader has moved on. It remembers the line
// and field it came from, while the file name is handed to toReal.
void TestRecordLine::anyValueConvertsLater() {
    RecordReader reader(QByteArray("1,2\r\n 12.5 ,\"x\""), QStringLiteral("Tamu.dat"));
    reader.readInt16();
    reader.readInt16();
    QCOMPARE(reader.readAny().toReal(), 12.5);
    const AnyValue text = reader.readAny();
    try {
        text.toReal(QStringLiteral("Tamu.dat"));
        QFAIL("no error");
    } catch (const StoreError& e) {
        QCOMPARE(e.kind(), Kind::NotANumber);
        // "x" is the second field of the second line; the place comes from the value, as the
        // reader is already at the end.
        QCOMPARE(e.line(), 2);
        QCOMPARE(e.field(), 2);
    }
}

void TestRecordLine::listReadsToItsEnd_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("entries");
    QTest::newRow("0 bytes") << QByteArray() << 0;
    QTest::newRow("two lines") << QByteArray("1,2,\"a, b\"\r\n3,4,\"c\"\r\n") << 2;
    QTest::newRow("last line without line end") << QByteArray("1,2,\"a\"\r\n3,4,\"c\"") << 2;
}

void TestRecordLine::listReadsToItsEnd() {
    QFETCH(QByteArray, content);
    QFETCH(int, entries);
    RecordReader reader(content, QStringLiteral("TamuMM.dat"));
    int read = 0;
    // atEnd has to be asked before each entry: for 0 bytes it is true at once, whereas a read
    // there would throw PastEnd.
    while (!reader.atEnd()) {
        readAll(reader, QStringLiteral("iit"));
        ++read;
    }
    QCOMPARE(read, entries);
    // A final line end moves the reader to the line after it: two complete lines give 3, two
    // without the last line end give 2, and 0 bytes give 1.
    QCOMPARE(reader.lineNumber(),
             entries + (content.endsWith("\r\n") || content.isEmpty() ? 1 : 0));
}

void TestRecordLine::errorTextIsJapaneseWithThePlace() {
    const StoreError missing(Kind::MissingFile, QStringLiteral("/path/Tamu.dat"));
    QCOMPARE(missing.message(), QStringLiteral("ファイルが見つかりません: /path/Tamu.dat"));
    // what() carries the same Japanese text as UTF-8, so code that knows only std::exception can
    // show it.
    QCOMPARE(QString::fromUtf8(missing.what()), missing.message());

    RecordReader reader(QByteArray("1\r\n2\r\n3,x"), QStringLiteral("/path/TamuMM.dat"));
    try {
        readAll(reader, QStringLiteral("iiii"));
        QFAIL("no error");
    } catch (const StoreError& e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("数値でない値があります: /path/TamuMM.dat "
                                                       "(3 行目, 2 番目の項目)")),
                 qPrintable(e.message()));
        // The message also quotes the text that failed to parse, so a user can find it in the
        // file.
        QVERIFY(e.message().contains(QStringLiteral("「x」")));
        QCOMPARE(QString::fromUtf8(e.what()), e.message());
    }
}

QTEST_GUILESS_MAIN(TestRecordLine)
#include "tst_recordline.moc"
