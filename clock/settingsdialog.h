#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <functional>

class QLineEdit;
class QRadioButton;

namespace tamu::clock {

// The three choices of the settings dialog, as the clock keeps them.
struct ClockSettings {
    QString picDir;
    qint16 dateStyle = 1;
    qint16 memoColor = 1;

    friend bool operator==(const ClockSettings&, const ClockSettings&) = default;
};

// The settings dialog (Form2): memo colour, the picture dialog's start directory, date style.
// Built anew for every opening; it places itself over its parent, the clock window, each time
// it is shown. OK hands the new choices to store, which writes the settings file and throws
// tamu::store::StoreError when it cannot; the dialog then says so and stays open. Cancel, Esc
// and the close button write nothing.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    using Store = std::function<void(const ClockSettings&)>;

    SettingsDialog(const ClockSettings& current, Store store, QWidget* clock = nullptr);

    // The stored choices once OK has succeeded; before that, the settings it opened with.
    ClockSettings chosen() const { return m_chosen; }

    void setVisible(bool visible) override;

private:
    void confirm();
    void complain(const QString& text);

    ClockSettings m_chosen;
    Store m_store;
    QLineEdit* m_defDir = nullptr;
    std::array<QRadioButton*, 3> m_dateStyles{};
    std::array<QRadioButton*, 6> m_memoColors{};
};

} // namespace tamu::clock
