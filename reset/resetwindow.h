#pragma once

#include <QDialog>
#include <QString>

namespace tamu::reset {

inline const QString kResetTitle = QStringLiteral("Reset");

// The confirmation window. OK resets the data files of the current directory and ends the
// program; Cancel, Esc and every other way of closing end it without touching any file.
class ResetWindow : public QDialog {
    Q_OBJECT

public:
    explicit ResetWindow(QWidget* parent = nullptr);

private Q_SLOTS:
    void confirm();
};

} // namespace tamu::reset
