#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace tamu::reset {

// The confirmation window. OK resets the data files of the current directory and ends the
// program; Cancel, Esc and every other way of closing end it without touching any file.
class ResetWindow : public QDialog {
    Q_OBJECT

public:
    explicit ResetWindow(QWidget* parent = nullptr);

private Q_SLOTS:
    void confirm();

private:
    QLabel* m_label1 = nullptr;
    QPushButton* m_command1 = nullptr;
    QPushButton* m_command2 = nullptr;
};

} // namespace tamu::reset
