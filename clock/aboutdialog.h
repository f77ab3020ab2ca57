#pragma once

#include <QDialog>

namespace tamu::clock {

// The About dialog (Form3): name, version, author and the project's addresses, each with a
// button that puts it on the clipboard. Places itself over its parent, the clock window, each
// time it is shown. It has no cancel role: Esc leaves it open, the close button closes it.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* clock = nullptr);

    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace tamu::clock
