#pragma once

#include "store/records.h"

#include <QDialog>

#include <array>
#include <functional>

class QLineEdit;
class QRadioButton;

namespace tamu::clock {

// The settings dialog (Form2): memo colour, the picture dialog's start directory, date style.
// Built anew for every opening; it places itself over its parent, the clock window, each time
// it is shown. OK hands store the settings it opened with, the three choices made anew; store
// writes the settings file and throws tamu::store::StoreError when it cannot, and the dialog then
// says so and stays open. Cancel, Esc and the close button write nothing.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    using Store = std::function<void(const store::SettingsRecord&)>;

    SettingsDialog(const store::SettingsRecord& current, Store store, QWidget* clock = nullptr);

    void setVisible(bool visible) override;

private:
    void confirm();
    void complain(const QString& text);

    const store::SettingsRecord m_opened;
    Store m_store;
    QLineEdit* m_picDirEdit = nullptr;
    std::array<QRadioButton*, 3> m_dateStyles{};
    std::array<QRadioButton*, 6> m_memoColors{};
};

} // namespace tamu::clock
