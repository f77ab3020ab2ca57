/*
 * Runs real memo windows over data folders built for each test and compares what they show with
 * what they leave in the memo list, the counter, the 1000-byte archive records and the journals.
 * Most tests follow one path: seed the files, build a MemoStart, show the window, feed its text
 * box by key, input method or clipboard, then close the window and read the files back. The show
 * must come before the box or the stamp bar is looked up, because the window builds them only
 * then. Positions are twips in the files and pixels on the screen, 15 twips to a pixel, so many
 * expected numbers are one form worked out from the other.
 */
#include "memo/memotext.h"
#include "memo/memotextbox.h"
#include "memo/memowindow.h"
#include "typing.h"

#include "store/codepage.h"
#include "store/handoff.h"
#include "store/journal.h"
#include "store/records.h"
#include "store/testing/datafiles.h"
#include "store/testing/smalldisk.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tamu;
using memo::MemoTextBox;
using memo::MemoWindow;

namespace {

using store::testing::DataFiles;

// The archive record expected for text: its CP932 bytes, then spaces up to 1000. Line breaks must
// be given as CR LF, as nothing is converted here, and the text must encode to 1000 bytes at most.
// "kept" gives 4 bytes and 996 spaces.
QByteArray textRecord(const QString& text) {
    const QByteArray bytes = store::encodeCp932(text);
    return bytes + QByteArray(1000 - bytes.size(), ' ');
}

// Records count from 1, like the lines of the list: n = 3 takes the bytes 2000 to 2999. Past the
// end of the archive the result is short or empty, which then fails the comparison.
QByteArray archiveRecord(const QByteArray& archive, int n) {
    return archive.mid((n - 1) * 1000, 1000);
}

// Finds the box by its object name; null until the window's first show, which newMemoLayout relies
// on to prove that nothing is built early.
MemoTextBox* textBox(const MemoWindow& window) {
    return window.findChild<MemoTextBox*>(QStringLiteral("Text1"));
}

QLabel* stampBar(const MemoWindow& window) {
    return window.findChild<QLabel*>(QStringLiteral("DT"));
}

// The text in the one journal file of a memo in dir (without its fill); null when there is
// none yet.
QString journalText(const store::DataDir& dir) {
    // Exactly one match is required: with two journals there would be no telling which is this
    // window's, so that case reads as null too and a polling comparison goes on waiting. A journal
    // that holds something other than a memo makes std::get throw.
    const QStringList names =
        QDir(dir.file(store::files::OpenItems)).entryList({QStringLiteral("M-*.jrn")}, QDir::Files);
    if (names.size() != 1)
        return {};
    return store::withoutFill(std::get<store::OpenMemo>(store::readJournal(dir, names[0])).text);
}

// A new memo whose box holds text, the cursor at its start.
memo::MemoStart memoHolding(const QString& text) {
    // Only the text is replaced, in its stored form, since that is what MemoStart carries and the
    // window turns back into the box's form. The record stays empty, as this text was not read
    // from one. Spaces at the end of text would be lost as fill.
    memo::MemoStart start = memo::newMemo(QStringLiteral("s"), 1);
    start.text = memo::storedText(text);
    return start;
}

} // namespace

// Qt Test runs the private slots in the order declared here, and a slot named like another with
// _data added supplies that one's rows. Each test, or each row of one, makes its own files and
// window, so the files of one cannot colour the next; the clipboard is shared, and each test that
// pastes sets it first.
class TestMemoWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newMemoLayout();
    void newMemoJournalFollowsFirstFrame();
    void memoColor_data();
    void memoColor();
    void handedOverMemoComesBackUnchanged();
    void closeSaves_data();
    void closeSaves();
    void longTextIsCut();
    void inputIsLimited_data();
    void inputIsLimited();
    void unkeptCharactersAreNamed_data();
    void unkeptCharactersAreNamed();
    void composedTextIsSaved_data();
    void composedTextIsSaved();
    void ripRecordsNothing();
    void sessionEndSavesOnce();
    void failedJournalWriteIsMarkedAndRetried();
    void placeOutOfSightComesIntoView_data();
    void placeOutOfSightComesIntoView();
};

void TestMemoWindow::newMemoLayout() {
    // Declared before the window here and in the tests below, so that it is destroyed after it:
    // the window works on these files for as long as it lives.
    DataFiles files;
    MemoWindow window(files.dir(), memo::newMemo(QStringLiteral("1997/09/23  13時04分05秒"), 1));

    QCOMPARE(window.windowTitle(), QStringLiteral("DoubleClick to rip this memo."));
    QVERIFY(window.windowFlags().testFlag(Qt::Tool));
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
    // Equal minimum and maximum sizes are what setFixedSize leaves behind: 3015 x 2295 twips
    // divided by 15 give 201 x 153 pixels.
    QCOMPARE(window.minimumSize(), QSize(201, 153));
    QCOMPARE(window.maximumSize(), QSize(201, 153));
    QCOMPARE(window.pos(), QPoint(152, 160)); // 2280, 2400 twips
    // Built once the window is asked to map, so that the map does not wait for the fonts.
    QVERIFY(!stampBar(window) && !textBox(window));

    // The show builds the children before it returns, so they can be looked up at once, without
    // waiting for the window to be exposed.
    window.show();
    QLabel* bar = stampBar(window);
    QCOMPARE(bar->geometry(), QRect(0, 0, 201, 17));
    QCOMPARE(bar->text(), QStringLiteral("1997/09/23  13時04分05秒"));
    QCOMPARE(bar->alignment(), Qt::AlignCenter);
    QCOMPARE(bar->palette().color(QPalette::Window), QColor(192, 0, 0));
    QCOMPARE(bar->palette().color(QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(bar->font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
    QCOMPARE(bar->font().pointSizeF(), 11.25);

    MemoTextBox* box = textBox(window);
    // The bar is 255 twips high (17 pixels) but the box starts at 240 (16), so the two overlap by
    // one pixel row. 16 + 137 = 153 brings the box down to the window's lower edge.
    QCOMPARE(box->geometry(), QRect(0, 16, 201, 137));
    QVERIFY(box->toPlainText().isEmpty());
    QCOMPARE(box->font().pointSizeF(), 12.0);
    QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(box->frameShape(), QFrame::NoFrame);
    // Asks the window which child would get the focus, not whether the box has it now: that holds
    // even while the window is not the active one.
    QCOMPARE(window.focusWidget(), box);
    QCOMPARE(bar->focusPolicy(), Qt::NoFocus);
}

// Its first journal write (two syncs) waits for the first frame, not for the flush delay.
void TestMemoWindow::newMemoJournalFollowsFirstFrame() {
    DataFiles files;
    MemoWindow window(files.dir(), memo::newMemo(QStringLiteral("s"), 1));
    const QDir openItems(files.dir().file(store::files::OpenItems));
    // Counts the files anew at each call, since the journal appears only while the test runs.
    auto journals = [&openItems] {
        return openItems.entryList({QStringLiteral("M-*.jrn")}, QDir::Files).size();
    };

    window.showPinned();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // One pass over the pending events and no polling: a journal write still waiting for a delay
    // to run out would leave the count at 0.
    QCoreApplication::processEvents();
    QCOMPARE(journals(), 1);
}

void TestMemoWindow::memoColor_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QColor>("color");
    const QColor yellow(255, 255, 192);
    // 0, 7 and -1 lie outside 1 to 6 and fall back to colour 1, so they check both edges of the
    // range and a negative number.
    QTest::newRow("0") << 0 << yellow;
    QTest::newRow("1") << 1 << yellow;
    QTest::newRow("2") << 2 << QColor(192, 255, 192);
    QTest::newRow("3") << 3 << QColor(192, 255, 255);
    QTest::newRow("4") << 4 << QColor(192, 192, 255);
    QTest::newRow("5") << 5 << QColor(255, 192, 192);
    QTest::newRow("6") << 6 << QColor(255, 224, 192);
    QTest::newRow("7") << 7 << yellow;
    QTest::newRow("-1") << -1 << yellow;
}

void TestMemoWindow::memoColor() {
    QFETCH(int, number);
    QFETCH(QColor, color);
    DataFiles files;
    // The colour number is the fifth field of the settings line. It goes through the file,
    // readMemoColor and the window's palette, so each row checks the whole way and not just the
    // colour table.
    files.write(store::files::Settings, "500,500,\"\",1," + QByteArray::number(number) + "\r\n");
    const qint16 read = store::readMemoColor(files.dir().file(store::files::Settings));
    MemoWindow window(files.dir(), memo::newMemo(QString(), read));
    window.show();
    QCOMPARE(textBox(window)->palette().color(QPalette::Base), color);
}

void TestMemoWindow::handedOverMemoComesBackUnchanged() {
    DataFiles files;
    // 300 and -45 twips are 20 and -3 pixels. A memo slightly above the screen's top still counts
    // as visible and is not moved, so the close below writes back the very same numbers.
    files.write(store::files::Transfer, "300,-45,\"1997/09/23  13:04:05\",2\r\n");
    const QByteArray record = textRecord(QStringLiteral("一行目\r\n二行目, \"x\""));
    files.write(store::files::MemoTextTransfer, record);
    files.write(store::files::MemoList, "\r\n");

    const auto handoff = store::takeMemoHandoff(files.dir());
    QVERIFY(handoff);
    MemoWindow window(files.dir(), memo::handedOverMemo(*handoff, 3));
    QCOMPARE(window.pos(), QPoint(20, -3));
    window.show();
    QCOMPARE(stampBar(window)->text(), QStringLiteral("1997/09/23  13:04:05"));
    // The fill is no part of the text; the save puts it back.
    QCOMPARE(textBox(window)->toPlainText(), QStringLiteral("一行目\n二行目, \"x\""));

    QSignalSpy ended(&window, &MemoWindow::ended);
    window.close();
    QCOMPARE(ended.count(), 1);
    QCOMPARE(files.read(store::files::MemoList), "300,-45,\"1997/09/23  13:04:05\"\r\n");
    QCOMPARE(files.read(store::files::MemoCounter), "1\r\n");
    // The text was not edited, so the window hands the keeper the record it was given rather than
    // one encoded anew from the box.
    QCOMPARE(files.read(store::files::MemoArchive), record);
}

void TestMemoWindow::closeSaves_data() {
    QTest::addColumn<bool>("listExists");
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QByteArray>("counter");
    QTest::addColumn<int>("record");
    const QByteArray twoLines = "1,2,\"a\"\r\n3,4,\"b\"\r\n";
    // The record column is the number of list lines plus one, whatever the counter says: a list of
    // a lone line break counts as empty, so a counter of 7 still gives record 1, and two lines
    // give 3 even when the counter is no number.
    QTest::newRow("empty list, any counter")
        << true << QByteArray("\r\n") << QByteArray("7\r\n") << 1;
    QTest::newRow("list of 2 lines") << true << twoLines << QByteArray("2\r\n") << 3;
    QTest::newRow("0-byte list") << true << QByteArray() << QByteArray("1\r\n") << 1;
    QTest::newRow("no list") << false << QByteArray() << QByteArray() << 1;
    QTest::newRow("counter no number") << true << twoLines << QByteArray("x\r\n") << 3;
    // An empty counter value stands for no counter file, as closeSaves then writes none.
    QTest::newRow("counter missing") << true << twoLines << QByteArray() << 3;
}

// Line n of the list and record n of the archive belong to one memo, whatever state the
// list and counter were in.
void TestMemoWindow::closeSaves() {
    QFETCH(bool, listExists);
    QFETCH(QByteArray, list);
    QFETCH(QByteArray, counter);
    QFETCH(int, record);
    DataFiles files;
    if (listExists)
        files.write(store::files::MemoList, list);
    if (!counter.isEmpty())
        files.write(store::files::MemoCounter, counter);
    // Four records of different letters, more than the highest record number used, so that a write
    // at the wrong place or a truncated archive shows up.
    const QByteArray oldRecords = QByteArray(1000, 'o') + QByteArray(1000, 'p') +
                                  QByteArray(1000, 'q') + QByteArray(1000, 'r');
    files.write(store::files::MemoArchive, oldRecords);

    MemoWindow window(files.dir(), memo::newMemo(QStringLiteral("2024/01/02  3時04分05秒"), 1));
    // 100 and 50 pixels come back in the list as 1500 and 750 twips.
    window.move(100, 50);
    window.show();
    typeText(textBox(window), QStringLiteral("メモ, \"一\"\nabc"));
    window.close();

    const QByteArray line =
        "1500,750,\"" + store::encodeCp932(QStringLiteral("2024/01/02  3時04分05秒")) + "\"\r\n";
    // A list holding only a line break is replaced by the new line; every other list keeps its
    // bytes and gets the line added at its end.
    QCOMPARE(files.read(store::files::MemoList), (list == "\r\n" ? QByteArray() : list) + line);
    QCOMPARE(files.read(store::files::MemoCounter), QByteArray::number(record) + "\r\n");
    const QByteArray archive = files.read(store::files::MemoArchive);
    QCOMPARE(archive.size(), oldRecords.size());
    // The quotes go into the archive as they are, since a record has a fixed length and needs no
    // delimiters, while the one typed line break takes two bytes as CR LF.
    QCOMPARE(archiveRecord(archive, record), textRecord(QStringLiteral("メモ, \"一\"\r\nabc")));
    for (int n = 1; n <= 4; ++n) {
        if (n != record)
            QCOMPARE(archiveRecord(archive, n), archiveRecord(oldRecords, n));
    }
}

void TestMemoWindow::longTextIsCut() {
    DataFiles files;
    MemoWindow window(files.dir(), memo::newMemo(QStringLiteral("s"), 1));
    window.show();
    // Each key is a separate insertion, so the limit is tested 1200 times: the first 1000 go in
    // and the last 200 leave the text as it was.
    QTest::keyClicks(textBox(window), QString(1200, u'x'));
    QCOMPARE(textBox(window)->toPlainText(), QString(1000, u'x'));
    window.close();
    QCOMPARE(files.read(store::files::MemoArchive), QByteArray(1000, 'x'));
}

// The ways text reaches the box, each through a different event handler of MemoTextBox, so the
// limit has to hold in each one separately.
enum class Input { Typed, InputMethod, Pasted };

void TestMemoWindow::inputIsLimited_data() {
    QTest::addColumn<Input>("path");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("after");
    // One byte short of the record: a kanji takes two bytes in CP932 and a line break two as CR
    // LF, so either would make 1001 and is refused whole.
    const QString full999 = QString(999, u'a');
    QTest::newRow("typed Japanese") << Input::Typed << QString() << QStringLiteral("日本語のメモ")
                                    << QStringLiteral("日本語のメモ");
    QTest::newRow("typed unencodable shown")
        << Input::Typed << QStringLiteral("a") << QStringLiteral("\u00e9\u20ac")
        << QStringLiteral("a\u00e9\u20ac");
    // The box shows the character that the code page gives back, here U+FF5E for U+301C, so that
    // the screen already agrees with what a save will write.
    QTest::newRow("typed wave dash as stored")
        << Input::Typed << QString() << QStringLiteral("\u301c") << QStringLiteral("\uff5e");
    QTest::newRow("typed kanji past the limit")
        << Input::Typed << full999 << QStringLiteral("漢") << full999;
    QTest::newRow("typed Return past the limit")
        << Input::Typed << full999 << QStringLiteral("\n") << full999;
    // In the cut row below, 996 + 3 x 2 = 1002 bytes are too many, so the commit is cut to two
    // characters, which fill the record exactly.
    QTest::newRow("input method Japanese")
        << Input::InputMethod << QString() << QStringLiteral("日本語") << QStringLiteral("日本語");
    QTest::newRow("input method cut at the limit")
        << Input::InputMethod << QString(996, u'a') << QStringLiteral("日本語")
        << QString(996, u'a') + QStringLiteral("日本");
    // 995 + 2 x 2 = 999 bytes fit and a third kanji would make 1001: the last byte stays free
    // rather than taking half a character.
    QTest::newRow("pasted cut at the limit")
        << Input::Pasted << QString(995, u'a') << QStringLiteral("漢漢漢漢")
        << QString(995, u'a') + QStringLiteral("漢漢");
    QTest::newRow("pasted unencodable shown")
        << Input::Pasted << QString() << QStringLiteral("a\U0001F600b")
        << QStringLiteral("a\U0001F600b");
}

void TestMemoWindow::unkeptCharactersAreNamed_data() {
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("note"); // empty: none
    QTest::addColumn<QString>("saved");
    // Four characters are dropped at the save but the spaces between them stay, which leaves four
    // spaces in a row between "caf" and "end".
    QTest::newRow("Latin, euro, emoji")
        << QStringLiteral("caf\u00e9 \u20ac \U0001F600 \u00fc end")
        << QStringLiteral("保存できない文字：\u00e9 \u20ac \U0001F600 \u00fc")
        << QStringLiteral("caf    end");
    QTest::newRow("each named once")
        << QStringLiteral("\u00e9t\u00e9 \u00e9") << QStringLiteral("保存できない文字：\u00e9")
        << QStringLiteral("t ");
    // A character with a one-way mapping is not lost but changed, as the yen sign to a backslash,
    // so no note appears for it.
    QTest::newRow("Japanese and one-way mappings")
        << QStringLiteral("日本語 \u301c \u00a5 ｱ") << QString()
        << QStringLiteral("日本語 \uff5e \\ ｱ");
}

// Characters the code page cannot hold stay in the box and are named at the window's foot for
// as long as the text holds them; the save drops them and keeps every other byte.
void TestMemoWindow::unkeptCharactersAreNamed() {
    QFETCH(QString, pasted);
    QFETCH(QString, note);
    QFETCH(QString, saved);
    DataFiles files;
    MemoWindow window(files.dir(), memo::newMemo(QStringLiteral("s"), 1));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    MemoTextBox* box = textBox(window);
    // Looked up at each use because the label may not exist until there is something to name; a
    // row without a note accepts both no label and a hidden one.
    const auto band = [&window] { return window.findChild<QLabel*>(QStringLiteral("footNote")); };
    QApplication::clipboard()->setText(pasted);
    box->paste();
    if (note.isEmpty()) {
        QVERIFY(!band() || band()->isHidden());
    } else {
        QVERIFY(band() && band()->isVisible());
        QCOMPARE(band()->text(), note);
        // The band covers the lowest 16 pixels of the window, from 137 to 153, and leaves the
        // window's size alone.
        QCOMPARE(band()->geometry(), QRect(0, window.height() - 16, window.width(), 16));
        // Every row that expects a note contains U+00E9, so one check serves them all; it also
        // covers the padding to four upper-case hex digits.
        QVERIFY2(band()->toolTip().contains(QStringLiteral("\u00e9 U+00E9")),
                 qPrintable(band()->toolTip()));
        // Named while one is left, gone with the last.
        QString text = pasted;
        // remove() takes out all occurrences at once, so after each round one fewer character is
        // named. The check comes before the removal, which leaves the last round's result to the
        // hidden check after the loop.
        for (const QString& character : memo::unkeptCharacters(pasted)) {
            QVERIFY(band()->isVisible());
            text.remove(character);
            box->setPlainText(text);
        }
        QVERIFY(band()->isHidden());
        // Puts the full text back, since the close at the end must save the pasted text and not
        // the one stripped by the loop.
        box->setPlainText(pasted);
        QVERIFY(band()->isVisible());
    }
    QCOMPARE(box->toPlainText(), memo::admissibleInsertion({}, 0, 0, pasted));
    window.close();
    QCOMPARE(files.read(store::files::MemoArchive), textRecord(saved));
}

void TestMemoWindow::inputIsLimited() {
    QFETCH(Input, path);
    QFETCH(QString, before);
    QFETCH(QString, input);
    QFETCH(QString, after);
    DataFiles files;
    MemoWindow window(files.dir(), memoHolding(before));
    window.show();
    MemoTextBox* box = textBox(window);
    // The box starts with its cursor at the beginning; without this step the input would land in
    // front of the existing text.
    box->moveCursor(QTextCursor::End);
    switch (path) {
    case Input::Typed:
        typeText(box, input);
        break;
    case Input::InputMethod: {
        QInputMethodEvent event;
        event.setCommitString(input);
        QApplication::sendEvent(box, &event);
        break;
    }
    case Input::Pasted:
        QApplication::clipboard()->setText(input);
        box->paste();
        break;
    }
    QCOMPARE(box->toPlainText(), after);
}

void TestMemoWindow::composedTextIsSaved_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("events"); // preedit strings; "=x" commits x
    QTest::addColumn<QString>("saved");
    QTest::newRow("composing") << QStringLiteral("メモ")
                               << QStringList{QStringLiteral("み"), QStringLiteral("みかくてい")}
                               << QStringLiteral("メモみかくてい");
    QTest::newRow("cut at the limit")
        << QString(996, u'a') << QStringList{QStringLiteral("にほんご"), QStringLiteral("日本語")}
        << QString(996, u'a') + QStringLiteral("日本");
    QTest::newRow("committed, then composing")
        << QString()
        << QStringList{QStringLiteral("にほん"), QStringLiteral("=日本"), QStringLiteral("ご")}
        << QStringLiteral("日本ご");
    // An empty preedit string ends the composition without a commit, so nothing of it may be
    // saved.
    QTest::newRow("composing given up")
        << QStringLiteral("x") << QStringList{QStringLiteral("にほん"), QString()}
        << QStringLiteral("x");
}

// The close commits what is still being composed; the record's limit holds for it too.
void TestMemoWindow::composedTextIsSaved() {
    QFETCH(QString, before);
    QFETCH(QStringList, events);
    QFETCH(QString, saved);
    DataFiles files;
    MemoWindow window(files.dir(), memoHolding(before));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    MemoTextBox* box = textBox(window);
    box->moveCursor(QTextCursor::End);
    for (const QString& step : std::as_const(events)) {
        // A commit event carries an empty preedit string, which also clears what was being
        // composed before.
        QInputMethodEvent event(step.startsWith(u'=') ? QString() : step, {});
        if (step.startsWith(u'='))
            event.setCommitString(step.mid(1));
        QApplication::sendEvent(box, &event);
    }
    window.close();
    QCOMPARE(files.read(store::files::MemoArchive), textRecord(saved));
    // The composed text must be in the box as well as in the file: the close puts it into the text
    // under the same limit instead of adding it to the record alone.
    QCOMPARE(box->toPlainText(), saved);
}

void TestMemoWindow::ripRecordsNothing() {
    DataFiles files;
    files.write(store::files::MemoList, "\r\n");
    files.write(store::files::MemoCounter, "1\r\n");
    // Taken before the window exists, so that it can be compared with the files after the rip and
    // both further attempts to save.
    const auto before = files.snapshot();
    MemoWindow window(files.dir(), memo::newMemo(QStringLiteral("s"), 1));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyClicks(textBox(window), QStringLiteral("word"));
    QSignalSpy ended(&window, &MemoWindow::ended);
    // Sent to the viewport, as a scroll area gets its mouse events there.
    QTest::mouseDClick(textBox(window)->viewport(), Qt::LeftButton);
    QVERIFY(!window.isVisible());
    QCOMPARE(ended.count(), 1);
    // Neither the quit's close nor the exit handler may save a ripped memo.
    window.close();
    QVERIFY(!window.keeper()->save());
    QCOMPARE(files.snapshot(), before);
    // Only kept among the ripped items, for the clock to bring back.
    const QString back = store::bringBackRipped(files.dir());
    // The ripped item still equals what the keeper holds, typed word included, so a memo brought
    // back loses nothing.
    QVERIFY(store::readJournal(files.dir(), back) == window.keeper()->item());
}

void TestMemoWindow::sessionEndSavesOnce() {
    DataFiles files;
    files.write(store::files::MemoList, "\r\n");
    MemoWindow window(files.dir(), memo::newMemo(QStringLiteral("s"), 1));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyClicks(textBox(window), QStringLiteral("kept"));
    window.move(400, 300);
    // The exit handler's save works from what the keeper holds: the last place, the text.
    QVERIFY(window.keeper()->save());
    // The memo is already saved here, so neither close may add to the list: a second save would
    // show as a second line in the comparison below.
    window.close();
    window.close();
    QVERIFY(!window.keeper()->save());
    QCOMPARE(files.read(store::files::MemoList), "6000,4500,\"s\"\r\n");
    QCOMPARE(files.read(store::files::MemoArchive), textRecord(QStringLiteral("kept")));
}

// The disk fills while the user types: the window says so once, keeps the text and tries the
// journal again each second; once there is space again the journal catches up, the mark goes,
// and the close saves every character.
void TestMemoWindow::failedJournalWriteIsMarkedAndRetried() {
    const store::testing::SmallDisk disk(store::testing::kInitialFiles);
    if (!disk.mounted())
        QSKIP("mounting a small tmpfs needs root");
    const store::DataDir& dir = disk.dir();
    MemoWindow window(dir, memo::newMemo(QStringLiteral("s"), 1));
    window.show();
    MemoTextBox* box = textBox(window);
    const auto mark = [&window] {
        return window.findChild<QLabel*>(QStringLiteral("journalFailedMark"));
    };
    typeText(box, QStringLiteral("before"));
    // Polls, because the journal is written some time after the typing. It must be current before
    // the disk is filled, so that "before" is the known last good state.
    QTRY_COMPARE(journalText(dir), QStringLiteral("before"));
    QVERIFY(!mark());

    QVERIFY(disk.fill());
    typeText(box, QStringLiteral(" 日本語"));
    QTRY_VERIFY(mark() && mark()->isVisible());
    QCOMPARE(mark()->text(), QStringLiteral("保存できません（再試行中）"));
    QVERIFY2(mark()->toolTip().contains(store::files::OpenItems), qPrintable(mark()->toolTip()));
    typeText(box, QStringLiteral(" more"));
    // Each try makes and removes a temporary file in the journal folder: once it has been
    // touched after the mark showed, a further try has failed, with no second mark or box.
    const QString folder = dir.file(store::files::OpenItems);
    const QDateTime marked = QFileInfo(folder).lastModified();
    QTRY_VERIFY(QFileInfo(folder).lastModified() != marked);
    QCOMPARE(window.findChildren<QLabel*>(QStringLiteral("journalFailedMark")).size(), 1);
    QVERIFY(mark()->isVisible());
    // The failure may be shown only inside the memo: a message box would be another visible
    // top-level window.
    for (const QWidget* shown : QApplication::topLevelWidgets())
        QVERIFY(shown == &window || !shown->isVisible());
    QCOMPARE(box->toPlainText(), QStringLiteral("before 日本語 more"));
    // The failed tries have left the last good journal whole, so a crash at this point would lose
    // only what was typed since.
    QCOMPARE(journalText(dir), QStringLiteral("before"));

    disk.free();
    QElapsedTimer sinceFreed;
    sinceFreed.start();
    // The limit is far above the one second between tries, so a slow machine does not fail the
    // test.
    QTRY_COMPARE_WITH_TIMEOUT(journalText(dir), QStringLiteral("before 日本語 more"), 10000);
    qInfo("the journal was current %lld ms after the space was freed", sinceFreed.elapsed());
    QVERIFY(mark()->isHidden());

    window.close();
    QVERIFY(!window.isVisible());
    QFile archive(dir.file(store::files::MemoArchive));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QCOMPARE(archive.readAll(), textRecord(QStringLiteral("before 日本語 more")));
}

void TestMemoWindow::placeOutOfSightComesIntoView_data() {
    QTest::addColumn<QPoint>("saved"); // twips
    QTest::addColumn<QPoint>("shown"); // pixels; the screen is 800 x 800, the memo 201 x 153
    QTest::newRow("on the screen") << QPoint(3000, 1500) << QPoint(200, 100);
    // At -100 pixels 101 of the memo's 201 columns are still on the screen, which is enough to
    // leave it where it is.
    QTest::newRow("half off the left edge") << QPoint(-1500, 1500) << QPoint(-100, 100);
    // 30000 twips are 2000 pixels; the memo is brought back to 800 - 201 = 599, its right edge on
    // the screen's.
    QTest::newRow("beyond the right edge") << QPoint(30000, 1500) << QPoint(599, 100);
    // -2100 twips are -140 pixels, which leaves 13 of 153 rows in sight: too few, so the memo
    // moves down to 0.
    QTest::newRow("a strip left above the top") << QPoint(1500, -2100) << QPoint(100, 0);
    // The ends of the signed 16-bit range, about 2184 pixels off either way; the lower edge gives
    // 800 - 153 = 647.
    QTest::newRow("far off below and left") << QPoint(-32768, 32767) << QPoint(0, 647);
}

// Where the memo cannot be seen it comes fully into sight; the item keeps its place until the
// memo is closed where it now is.
void TestMemoWindow::placeOutOfSightComesIntoView() {
    QFETCH(QPoint, saved);
    QFETCH(QPoint, shown);
    // The expected places are worked out for this screen size, so on another one the test stops
    // here with a clear cause.
    QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 800, 800));
    DataFiles files;
    files.write(store::files::MemoList, "\r\n");
    memo::MemoStart start = memo::newMemo(QStringLiteral("s"), 1);
    start.position = saved;
    MemoWindow window(files.dir(), start);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.pos(), shown);
    const auto& entry = std::get<store::OpenMemo>(window.keeper()->item()).entry;
    QCOMPARE(QPoint(entry.left, entry.top), saved);

    window.close();
    // The close records the place shown, not the one handed in: 599 and 100 pixels become 8985 and
    // 1500 twips.
    QCOMPARE(files.read(store::files::MemoList),
             QStringLiteral("%1,%2,\"s\"\r\n").arg(shown.x() * 15).arg(shown.y() * 15).toLatin1());
}

// Supplies main() with a QApplication, which widgets need. The moc file has to be included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMemoWindow)
#include "tst_memowindow.moc"
