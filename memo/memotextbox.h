#pragma once

#include <QPlainTextEdit>

namespace tamu::memo {

// The memo's text box (Text1). It takes in only what the 1000-byte record can hold, in the form
// it will be stored in, whether typed, pasted, dropped or committed by an input method; a
// double-click is the rip, not a word selection.
class MemoTextBox : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit MemoTextBox(QWidget* parent = nullptr);

    // Text an input method is still composing goes in as if committed, within the record's
    // limit, and the input method lets go of it.
    void commitComposedText();

Q_SIGNALS:
    void doubleClicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QString m_composed; // what the input method shows underlined, not yet in the text
};

} // namespace tamu::memo
