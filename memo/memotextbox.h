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

Q_SIGNALS:
    void doubleClicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

} // namespace tamu::memo
