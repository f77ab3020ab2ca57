/*
 * Drives a real MemoTextBox with key, mouse and input method events. One test loads a stored
 * record as the memo window does, brings the cursor to the end of the text in one of three ways,
 * types, and compares what the box then holds. The other follows the process-wide cursor flash
 * time as the box loses and regains its blink, so the windows must really be shown and active.
 */
#include "memo/memotext.h"
#include "memo/memotextbox.h"
#include "typing.h"

#include "store/codepage.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyleHints>
#include <QTest>

using tamu::memo::MemoTextBox;

namespace {

// A record as the store reads it back: the text, then the fill to 1000 bytes.
QString record(const QString& text) {
    // The fill makes up bytes, not characters: the two-line text below takes 12 bytes and gets 988
    // spaces, 995 characters in all.
    return text + QString(1000 - tamu::store::encodeCp932(text).size(), u' ');
}

} // namespace

class TestMemoTextBox : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void restoredMemoTakesTypingAtItsEnd_data();
    void restoredMemoTakesTypingAtItsEnd();
    void idleCursorStopsBlinking();
};

// Ways a user gets to the end of the text; with the fill still in the box, they would end up
// behind the spaces instead.
enum class Reach { CtrlEnd, ClickBelow, ClickRightOfLastLine };

void TestMemoTextBox::restoredMemoTakesTypingAtItsEnd_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<Reach>("reach");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");
    const QString twoLines = QStringLiteral("買い物\r\n牛乳");
    QTest::newRow("Ctrl+End") << record(twoLines) << Reach::CtrlEnd << QStringLiteral("と卵 2")
                              << QStringLiteral("買い物\n牛乳と卵 2");
    QTest::newRow("click below the text")
        << record(twoLines) << Reach::ClickBelow << QStringLiteral("\nパン")
        << QStringLiteral("買い物\n牛乳\nパン");
    QTest::newRow("click right of the last line")
        << record(twoLines) << Reach::ClickRightOfLastLine << QStringLiteral("!")
        << QStringLiteral("買い物\n牛乳!");
    // The record cannot tell typed spaces at the end from fill, so the "d" lands right behind the
    // "c".
    QTest::newRow("typed trailing spaces were fill")
        << record(QStringLiteral("abc   ")) << Reach::CtrlEnd << QStringLiteral("d")
        << QStringLiteral("abcd");
    // 495 kanji take 990 bytes, which leaves room for the ten digits; the letters after them are
    // refused.
    QTest::newRow("up to 1000 bytes")
        << record(QString(495, u'漢')) << Reach::CtrlEnd << QStringLiteral("0123456789xyz")
        << QString(495, u'漢') + QStringLiteral("0123456789");
    // 500 kanji are 1000 bytes already, so this record has no fill.
    QTest::newRow("a full record takes nothing more")
        << QString(500, u'漢') << Reach::CtrlEnd << QStringLiteral("x") << QString(500, u'漢');
}

void TestMemoTextBox::restoredMemoTakesTypingAtItsEnd() {
    QFETCH(QString, stored);
    QFETCH(Reach, reach);
    QFETCH(QString, typed);
    QFETCH(QString, after);
    // The memo's text box size.
    MemoTextBox box;
    box.resize(201, 137);
    box.setPlainText(tamu::memo::boxText(stored));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // The cursor starts in front of the text, so typing at the end proves that the step below
    // moved it.
    QCOMPARE(box.textCursor().position(), 0);

    QWidget* viewport = box.viewport();
    switch (reach) {
    case Reach::CtrlEnd:
        QTest::keyClick(&box, Qt::Key_End, Qt::ControlModifier);
        break;
    case Reach::ClickBelow:
        // Near the left edge on purpose: below the last line, the cursor must still go to the end
        // of the text.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(10, viewport->height() - 5));
        break;
    case Reach::ClickRightOfLastLine: {
        // textCursor() returns a copy; moving it only finds the height of the last line and leaves
        // the box's own cursor at the start.
        QTextCursor end = box.textCursor();
        end.movePosition(QTextCursor::End);
        const int y = box.cursorRect(end).center().y();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(viewport->width() - 5, y));
        break;
    }
    }
    typeText(&box, typed);
    QCOMPARE(box.toPlainText(), after);
    QVERIFY(tamu::memo::fitsRecord(box.toPlainText()));
}

// Left alone, the focused box stops its cursor's blink (a flash time of 0 is a steady cursor, and
// Qt's blink timer stops with it); any input, or the focus coming back, starts it again.
void TestMemoTextBox::idleCursorStopsBlinking() {
    QStyleHints* hints = QGuiApplication::styleHints();
    const int flashTime = hints->cursorFlashTime();
    // With a flash time of 0 from the start, the waits for 0 below would prove nothing.
    QVERIFY(flashTime > 0);
    {
        QWidget window;
        auto* box = new MemoTextBox(&window);
        // The usual ten seconds would outlast QTRY_COMPARE, which gives up after five by default.
        box->setBlinkTimeout(100);
        auto* other = new QLineEdit(&window);
        other->move(0, 150);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        box->setFocus();
        QTRY_COMPARE(hints->cursorFlashTime(), 0);

        QTest::keyClick(box, Qt::Key_A);
        // Compared at once, without waiting: the key event itself must bring the blink back,
        // before the 100 ms run out again.
        QCOMPARE(hints->cursorFlashTime(), flashTime);
        QCOMPARE(box->toPlainText(), QStringLiteral("a"));
        QTRY_COMPARE(hints->cursorFlashTime(), 0);

        QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(hints->cursorFlashTime(), flashTime);
        QTRY_COMPARE(hints->cursorFlashTime(), 0);

        // Preedit text without a commit: composing alone counts as input.
        QInputMethodEvent composing(QStringLiteral("か"), {});
        QApplication::sendEvent(box, &composing);
        QCOMPARE(hints->cursorFlashTime(), flashTime);
        QTRY_COMPARE(hints->cursorFlashTime(), 0);

        // The box still has the focus, and setting it again would send no event, so the other
        // field takes it first.
        other->setFocus();
        box->setFocus();
        QCOMPARE(hints->cursorFlashTime(), flashTime);
        QTRY_COMPARE(hints->cursorFlashTime(), 0);
    }
    // The desktop's flash time is the process's again once the box is gone.
    QCOMPARE(hints->cursorFlashTime(), flashTime);
}

QTEST_MAIN(TestMemoTextBox)
#include "tst_memotextbox.moc"
