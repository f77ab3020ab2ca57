/*
 * Checks the conversion between Unicode text and code page 932 bytes in both directions. Each test
 * pairs a table of rows with a function that runs once per row. Encoding must give exact bytes or
 * raise an error naming the character, decoding must replace bad bytes without losing good ones,
 * and the round trip must show what a saved text will look like when read again.
 */
#include "store/codepage.h"
#include "store/storeerror.h"

#include <QTest>

using namespace tamu::store;

class TestCodePage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void encodes_data();
    void encodes();
    void refusesWhatItCannotHold_data();
    void refusesWhatItCannotHold();
    void decodesBadBytesOneByOne_data();
    void decodesBadBytesOneByOne();
    void roundTripShowsWhatComesBack_data();
    void roundTripShowsWhatComesBack();
};

void TestCodePage::encodes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << QStringLiteral("A,b \"") << QByteArray("A,b \"");
    QTest::newRow("hiragana") << QStringLiteral("あ") << QByteArray("\x82\xa0");
    QTest::newRow("kanji") << QStringLiteral("漢字") << QByteArray("\x8a\xbf\x8e\x9a");
    QTest::newRow("half-width katakana") << QStringLiteral("ｱｲﾟ") << QByteArray("\xb1\xb2\xdf");
    // Wave dash and full-width tilde share the bytes 81 60, so the difference is lost on encoding;
    // decoding gives the tilde.
    QTest::newRow("wave dash maps one way") << QStringLiteral("〜") << QByteArray("\x81\x60");
    QTest::newRow("full-width tilde") << QStringLiteral("～") << QByteArray("\x81\x60");
    QTest::newRow("yen sign") << QStringLiteral("¥") << QByteArray("\x5c");
    QTest::newRow("line break") << QStringLiteral("\r\n") << QByteArray("\r\n");
}

void TestCodePage::encodes() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(encodeCp932(text), bytes);
    QVERIFY(canEncodeCp932(text));
}

void TestCodePage::refusesWhatItCannotHold_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named");
    QTest::newRow("e acute") << QStringLiteral("caf\u00e9") << QStringLiteral("「é」 (U+00E9)");
    QTest::newRow("euro after kana") << QStringLiteral("あ€") << QStringLiteral("U+20AC");
    // The emoji is two UTF-16 units in a QString; the error has to name the one code point, not a
    // surrogate half.
    QTest::newRow("emoji") << QStringLiteral("x\U0001F600y") << QStringLiteral("U+1F600");
    QTest::newRow("lone surrogate")
        << QStringLiteral("a") + QChar(0xd800) << QStringLiteral("U+D800");
    QTest::newRow("no-break space") << QStringLiteral("\u00a0") << QStringLiteral("U+00A0");
}

void TestCodePage::refusesWhatItCannotHold() {
    QFETCH(QString, text);
    QFETCH(QString, named);
    QVERIFY(!canEncodeCp932(text));
    try {
        // The path is not opened here: it is passed so that the error can carry it, which the
        // checks below rely on.
        encodeCp932(text, QStringLiteral("/d/TamuMMa.dat"));
        QFAIL("no error");
    } catch (const StoreError& e) {
        QCOMPARE(e.kind(), StoreError::Kind::Unencodable);
        QCOMPARE(e.file(), QStringLiteral("/d/TamuMMa.dat"));
        QVERIFY2(e.message().contains(named), qPrintable(e.message()));
    }
}

void TestCodePage::decodesBadBytesOneByOne_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("valid") << QByteArray("a\x82\xa0\xb1") << QStringLiteral("aあｱ");
    QTest::newRow("undefined single bytes")
        << QByteArray("\x80x\xa0\xfd") << QStringLiteral("\ufffdx\ufffd\ufffd");
    QTest::newRow("lead byte at the end") << QByteArray("ab\x82") << QStringLiteral("ab\ufffd");
    // 0x20 cannot be a trail byte, so 0x82 alone becomes U+FFFD and the space is decoded as
    // itself. Skipping both bytes would lose a good character.
    QTest::newRow("bad trail keeps the next byte")
        << QByteArray("\x82\x20z") << QStringLiteral("\ufffd z");
}

void TestCodePage::decodesBadBytesOneByOne() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(decodeCp932(bytes), text);
}

void TestCodePage::roundTripShowsWhatComesBack_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("back");
    QTest::newRow("unchanged") << QStringLiteral("メモ ﾒﾓ, 1\r\n")
                               << QStringLiteral("メモ ﾒﾓ, 1\r\n");
    QTest::newRow("one-way mappings") << QStringLiteral("〜¥") << QStringLiteral("～\\");
    // Unlike encodeCp932(), the round trip raises nothing: the three characters without a code are
    // left out and "abc" remains.
    QTest::newRow("unencodable dropped")
        << QStringLiteral("a€b\U0001F600cé") << QStringLiteral("abc");
}

void TestCodePage::roundTripShowsWhatComesBack() {
    QFETCH(QString, text);
    QFETCH(QString, back);
    QCOMPARE(cp932RoundTrip(text), back);
}

QTEST_GUILESS_MAIN(TestCodePage)
#include "tst_codepage.moc"
