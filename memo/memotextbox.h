#pragma once

#include <QPlainTextEdit>
#include <QTimer>

namespace tamu::memo {

// The memo's text box (Text1). It takes in only what the 1000-byte record can hold, in the form
// it will be stored in, whether typed, pasted, dropped or committed by an input method; a
// double-click is the rip, not a word selection. Its cursor blinks for kBlinkTimeoutMs after
// the last input and then stays on, so that a memo left with the focus sleeps.
class MemoTextBox : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int kBlinkTimeoutMs = 10000;

    explicit MemoTextBox(QWidget* parent = nullptr);
    ~MemoTextBox() override;

    // Test hook: a shorter wait before the cursor stops blinking.
    void setBlinkTimeout(int ms) { m_blinkTimeout.setInterval(ms); }

    // Text an input method is still composing goes in as if committed, within the record's
    // limit, and the input method lets go of it.
    void commitComposedText();

Q_SIGNALS:
    void doubleClicked();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void wakeCursor();

    QString m_composed; // what the input method shows underlined, not yet in the text
    int m_flashTime;    // the desktop's, while the cursor blinks
    QTimer m_blinkTimeout;
};

} // namespace tamu::memo
