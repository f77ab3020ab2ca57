/*
 * Keeps the text within what the memo's record can hold while the user edits it, and rests the
 * cursor when input pauses. Typed keys, pasted or dropped text and input method commits go to
 * admissibleInsertion with the range they would replace. Keys and commits that come back unchanged
 * are left to QPlainTextEdit; otherwise only the admitted part goes in.
 */
#include "memotextbox.h"

#include "memotext.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QStyleHints>

#include <algorithm>

namespace tamu::memo {

namespace {

// The text a key press would put in; empty for keys that edit or move instead.
QString typedText(const QKeyEvent* event) {
    // Qt gives these keys the text "\r", which is not printable and would pass for an editing key.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return QStringLiteral("\n");
    const QString text = event->text();
    // Backspace, Escape and Ctrl with a letter carry control characters, so they count as editing
    // keys; a tab is the one control character let in.
    if (!text.isEmpty() && (text.at(0).isPrint() || text.at(0) == u'\t'))
        return text;
    return {};
}

} // namespace

// The blink is Qt's, timed by the process-wide flash time, which this box, the only text box
// of its process, stops and starts: a flash time of 0 shows the cursor steadily.
MemoTextBox::MemoTextBox(QWidget* parent)
    : QPlainTextEdit(parent)
    , m_flashTime(QGuiApplication::styleHints()->cursorFlashTime()) {
    m_blinkTimeout.setSingleShot(true);
    m_blinkTimeout.setInterval(kBlinkTimeoutMs);
    connect(&m_blinkTimeout, &QTimer::timeout, this,
            [] { QGuiApplication::styleHints()->setCursorFlashTime(0); });
}

// The flash time belongs to the process: a 0 set by the timeout would outlive the box.
MemoTextBox::~MemoTextBox() {
    QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
}

// Starting a running timer restarts it, so the wait counts from the latest input.
void MemoTextBox::wakeCursor() {
    if (QGuiApplication::styleHints()->cursorFlashTime() != m_flashTime)
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
    m_blinkTimeout.start();
}

void MemoTextBox::focusInEvent(QFocusEvent* event) {
    wakeCursor();
    QPlainTextEdit::focusInEvent(event);
}

void MemoTextBox::mousePressEvent(QMouseEvent* event) {
    wakeCursor();
    QPlainTextEdit::mousePressEvent(event);
}

void MemoTextBox::keyPressEvent(QKeyEvent* event) {
    wakeCursor();
    const QString typed = typedText(event);
    if (typed.isEmpty())
        return QPlainTextEdit::keyPressEvent(event);
    const QTextCursor cursor = textCursor();
    const QString kept =
        admissibleInsertion(toPlainText(), cursor.selectionStart(), cursor.selectionEnd(), typed);
    if (kept == typed)
        return QPlainTextEdit::keyPressEvent(event);
    // Reached when the text was cut or mapped to another character. With nothing admitted, a
    // selection stays as it is instead of being deleted.
    if (!kept.isEmpty())
        insertPlainText(kept);
    event->accept();
}

void MemoTextBox::commitComposedText() {
    if (m_composed.isEmpty())
        return;
    QInputMethodEvent commit;
    commit.setCommitString(m_composed);
    // This handler applies the record's limit and, as the event has no preedit text, empties
    // m_composed, so a second call does nothing.
    inputMethodEvent(&commit);
    if (QInputMethod* inputMethod = QGuiApplication::inputMethod())
        inputMethod->reset();
}

void MemoTextBox::inputMethodEvent(QInputMethodEvent* event) {
    wakeCursor();
    m_composed = event->preeditString();
    const QString commit = event->commitString();
    // Text still being composed is not part of toPlainText(); the limit applies once it is
    // committed.
    if (commit.isEmpty())
        return QPlainTextEdit::inputMethodEvent(event);
    // The selection goes first, then the commit replaces a range around the cursor.
    const QTextCursor cursor = textCursor();
    QString text = toPlainText();
    text.remove(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart());
    // The replacement start is relative to the cursor: with the cursor at 5, a start of -2 and a
    // length of 2 give the range 3 to 5.
    const int from =
        std::clamp(cursor.selectionStart() + event->replacementStart(), 0, int(text.size()));
    const int to = std::clamp(from + event->replacementLength(), from, int(text.size()));
    const QString kept = admissibleInsertion(text, from, to, commit);
    if (kept == commit)
        return QPlainTextEdit::inputMethodEvent(event);
    // The preedit text and the replaced range are carried over, so that only the committed text
    // differs.
    QInputMethodEvent changed(event->preeditString(), event->attributes());
    changed.setCommitString(kept, event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&changed);
}

void MemoTextBox::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText())
        return;
    const QTextCursor cursor = textCursor();
    const QString kept = admissibleInsertion(toPlainText(), cursor.selectionStart(),
                                             cursor.selectionEnd(), source->text());
    if (!kept.isEmpty())
        insertPlainText(kept);
}

void MemoTextBox::mouseDoubleClickEvent(QMouseEvent* event) {
    // The base class is not called, as it would select the word under the pointer.
    event->accept();
    Q_EMIT doubleClicked();
}

} // namespace tamu::memo
