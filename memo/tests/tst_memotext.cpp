/*
 * Checks the conversions between the box's text and the stored text, the record's byte limit and
 * the stamp, without any window. Each test function runs once for each row of the table its _data
 * function builds. The expected values keep two measures apart: the stored form is filled or cut
 * to 1000 characters, while the limit on input counts CP932 bytes, so a kanji is one character in
 * the first and two bytes in the second.
 */
#include "memo/memotext.h"

#include <QTest>

using namespace tamu::memo;

class TestMemoText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void storedText_data();
    void storedText();
    void boxText_data();
    void boxText();
    void fitsRecord_data();
    void fitsRecord();
    void admissibleInsertion_data();
    void admissibleInsertion();
    void memoStamp_data();
    void memoStamp();
};

static QString spaces(int n) {
    return QString(n, u' ');
}

void TestMemoText::storedText_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("stored");
    QTest::newRow("empty") << QString() << spaces(1000);
    QTest::newRow("10 characters")
        << QStringLiteral("0123456789") << QStringLiteral("0123456789") + spaces(990);
    // Four characters once the break is CR LF, which leaves 996 for the fill.
    QTest::newRow("line break is CR LF")
        << QStringLiteral("a\nb") << QStringLiteral("a\r\nb") + spaces(996);
    // QPlainTextEdit puts U+2028 in for Shift+Return, and it must be stored like any other line
    // break.
    QTest::newRow("Shift+Return separator")
        << QStringLiteral("a\u2028b") << QStringLiteral("a\r\nb") + spaces(996);
    // Over-long text loses its end without an error; the box's own limit is what keeps typed text
    // from getting here.
    QTest::newRow("1200 characters cut") << QString(1200, u'x') << QString(1000, u'x');
    QTest::newRow("commas and quotes")
        << QStringLiteral("a,\"b\"") << QStringLiteral("a,\"b\"") + spaces(995);
    // Both the accented letter and the surrogate pair vanish without a substitute, so four
    // characters remain.
    QTest::newRow("unencodable dropped")
        << QStringLiteral("caf\u00e9\U0001F600!") << QStringLiteral("caf!") + spaces(996);
    // The wave dash comes back from CP932 as the full-width tilde: still one character, so 999
    // spaces follow.
    QTest::newRow("wave dash one way")
        << QStringLiteral("\u301c") << QStringLiteral("\uff5e") + spaces(999);
    // The fill counts characters: six of them and 994 spaces, although the six take twelve bytes.
    QTest::newRow("Japanese") << QStringLiteral("日本語のメモ")
                              << QStringLiteral("日本語のメモ") + spaces(994);
}

void TestMemoText::storedText() {
    QFETCH(QString, box);
    QFETCH(QString, stored);
    // The qualified name is needed: inside the class, the plain one finds the test slot of the
    // same name. The other tests do likewise.
    QCOMPARE(tamu::memo::storedText(box), stored);
}

void TestMemoText::boxText_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("box");
    QTest::newRow("filled record") << QStringLiteral("一行目\r\n二行目, \"x\"") + spaces(987)
                                   << QStringLiteral("一行目\n二行目, \"x\"");
    QTest::newRow("typed trailing spaces go with the fill")
        << QStringLiteral("abc   ") + spaces(994) << QStringLiteral("abc");
    // Dropping the fill stops at the line break, so an empty last line survives.
    QTest::newRow("last line break kept")
        << QStringLiteral("a\r\n  ") + spaces(995) << QStringLiteral("a\n");
    QTest::newRow("leading and inner spaces kept")
        << QStringLiteral("  a  b") + spaces(994) << QStringLiteral("  a  b");
    // Only the ordinary space is fill; U+3000 is text, even at the very end.
    QTest::newRow("ideographic space kept")
        << QStringLiteral("a\u3000") + spaces(998) << QStringLiteral("a\u3000");
    QTest::newRow("only fill") << spaces(1000) << QString();
    QTest::newRow("no fill") << QString(1000, u'x') << QString(1000, u'x');
    // A record with bytes that are no CP932 must not leave characters that cannot be saved.
    QTest::newRow("no CP932") << QStringLiteral("a\ufffdb") << QStringLiteral("ab");
}

// The way back is checked only for stored texts of full length. The "no CP932" row has three
// characters and loses one, so it is left out of that check.
void TestMemoText::boxText() {
    QFETCH(QString, stored);
    QFETCH(QString, box);
    QCOMPARE(tamu::memo::boxText(stored), box);
    // Saved unchanged, a record gives back its own bytes.
    if (stored.size() == 1000)
        QCOMPARE(tamu::memo::storedText(box), stored);
}

void TestMemoText::fitsRecord_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("fits");
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("1000 ASCII") << QString(1000, u'a') << true;
    QTest::newRow("1001 ASCII") << QString(1001, u'a') << false;
    // 500 kanji of two bytes each fill the 1000 bytes exactly; one more makes 1002.
    QTest::newRow("500 kanji") << QString(500, u'漢') << true;
    QTest::newRow("501 kanji") << QString(501, u'漢') << false;
    QTest::newRow("half-width kana 1 byte each") << QString(1000, u'ｱ') << true;
    // The one "\n" counts as CR LF: 998 + 2 = 1000 bytes, while 999 + 2 is one too many.
    QTest::newRow("998 and a line break") << QString(998, u'a') + u'\n' << true;
    QTest::newRow("999 and a line break") << QString(999, u'a') + u'\n' << false;
    // 1501 characters, yet only the first one counts.
    QTest::newRow("trailing spaces do not count") << u'a' + spaces(1500) << true;
    // Spaces before a letter are text, not fill: 1000 + 1 bytes.
    QTest::newRow("inner spaces count") << spaces(1000) + u'a' << false;
    // One the box shows until it is changed takes two bytes: a character put in its place fits.
    QTest::newRow("unencodable") << QStringLiteral("\u00e9") << true;
    QTest::newRow("998 and an unencodable") << QString(998, u'a') + u'\u00e9' << true;
    QTest::newRow("999 and an unencodable") << QString(999, u'a') + u'\u00e9' << false;
    // The pair is two UTF-16 units but one character, so it counts as two bytes, not four: 998 + 2
    // = 1000.
    QTest::newRow("998 and a surrogate pair")
        << QString(998, u'a') + QStringLiteral("\U0001F600") << true;
}

void TestMemoText::fitsRecord() {
    QFETCH(QString, box);
    QFETCH(bool, fits);
    QCOMPARE(tamu::memo::fitsRecord(box), fits);
}

void TestMemoText::admissibleInsertion_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QString>("admitted");
    QTest::newRow("fits whole") << QStringLiteral("ab") << 1 << 1 << QStringLiteral("xyz")
                                << QStringLiteral("xyz");
    // All three characters would make 1001 bytes. The search then tries lengths 1 and 2, both of
    // which fit, and stops with 2 as the longest.
    QTest::newRow("cut at the limit")
        << QString(998, u'a') << 998 << 998 << QStringLiteral("xyz") << QStringLiteral("xy");
    QTest::newRow("full") << QString(1000, u'a') << 0 << 0 << QStringLiteral("x") << QString();
    // One byte is free and the kanji needs two, so nothing goes in.
    QTest::newRow("no half of a kanji")
        << QString(999, u'a') << 999 << 999 << QStringLiteral("漢") << QString();
    QTest::newRow("line break needs 2 bytes")
        << QString(999, u'a') << 0 << 0 << QStringLiteral("\n") << QString();
    // The three selected characters leave first: 1000 - 3 + 3 is still 1000.
    QTest::newRow("replacing a selection frees room")
        << QString(1000, u'a') << 0 << 3 << QStringLiteral("xyz") << QStringLiteral("xyz");
    // The spaces stay trailing after the insertion, so only "axb" counts.
    QTest::newRow("padding of a restored memo is no obstacle")
        << QStringLiteral("ab") + spaces(998) << 1 << 1 << QStringLiteral("x")
        << QStringLiteral("x");
    // Unlike storedText, this keeps what CP932 cannot hold, so that the window can name it to the
    // user.
    QTest::newRow("unencodable kept in place")
        << QString() << 0 << 0 << QStringLiteral("a\u00e9\U0001F600b")
        << QStringLiteral("a\u00e9\U0001F600b");
    QTest::newRow("only unencodable")
        << QString() << 0 << 0 << QStringLiteral("\u20ac") << QStringLiteral("\u20ac");
    // The character would be dropped at a save, but it still counts two bytes here: 999 + 2 =
    // 1001.
    QTest::newRow("unencodable past the limit")
        << QString(999, u'a') << 999 << 999 << QStringLiteral("\u00e9") << QString();
    // Two pairs give 996 + 2 + 2 = 1000 bytes; the third would need 1002.
    QTest::newRow("no half of a surrogate pair")
        << QString(996, u'a') << 996 << 996 << QStringLiteral("\U0001F600\U0001F600\U0001F600")
        << QStringLiteral("\U0001F600\U0001F600");
    // The text on both sides of the kept character is still mapped: the wave dash to the
    // full-width tilde, the yen sign to a backslash.
    QTest::newRow("one-way beside unencodable")
        << QString() << 0 << 0 << QStringLiteral("\u301c\u00e9\u00a5")
        << QStringLiteral("\uff5e\u00e9\\");
    QTest::newRow("stored form of one-way characters")
        << QString() << 0 << 0 << QStringLiteral("\u301c\u00a5") << QStringLiteral("\uff5e\\");
    QTest::newRow("pasted CR LF") << QString() << 0 << 0 << QStringLiteral("a\r\nb")
                                  << QStringLiteral("a\nb");
    // Five bytes are free: two kanji bring the text to 999 bytes, a third would make 1001.
    // Inserting at the front shows that the text after the cursor counts too.
    QTest::newRow("paste cut between kanji")
        << QString(995, u'a') << 0 << 0 << QString(4, u'漢') << QString(2, u'漢');
}

void TestMemoText::admissibleInsertion() {
    QFETCH(QString, box);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, inserted);
    QFETCH(QString, admitted);
    QCOMPARE(tamu::memo::admissibleInsertion(box, from, to, inserted), admitted);
}

// The rows differ in the hour as well as in the order of the date: Japanese and English write it
// without a leading zero, German with one.
void TestMemoText::memoStamp_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("stamp");
    QTest::newRow("ja_JP") << QStringLiteral("ja_JP") << QStringLiteral("1997/09/23  9:04:05");
    QTest::newRow("en_US") << QStringLiteral("en_US") << QStringLiteral("9/23/97  9:04:05 AM");
    QTest::newRow("de_DE") << QStringLiteral("de_DE") << QStringLiteral("23.09.97  09:04:05");
}

void TestMemoText::memoStamp() {
    QFETCH(QString, locale);
    QFETCH(QString, stamp);
    // Hour, minute and second are all below ten, so that missing or extra zeros show.
    QCOMPARE(tamu::memo::memoStamp(QLocale(locale), QDate(1997, 9, 23), QTime(9, 4, 5)), stamp);
}

// The functions under test need no window, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(TestMemoText)
#include "tst_memotext.moc"
