#include "settingsdialog.h"

#include "dialogplacement.h"

#include "platform/color.h"
#include "platform/twips.h"
#include "platform/windowkind.h"
#include "store/records.h"
#include "store/storeerror.h"

#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>

namespace tamu::clock {

namespace {

class NarrowLabelGap : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_RadioButtonLabelSpacing)
            return 3;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

template <typename W>
W* place(W* widget, const char* name, double left, double top, double width, double height) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(platform::twipsRect(left, top, width, height));
    return widget;
}

QFrame* swatch(QWidget* frame, const char* name, double left, double top, quint32 colorValue) {
    auto* square = place(new QFrame(frame), name, left, top, 375, 375);
    square->setFrameStyle(QFrame::Box | QFrame::Plain);
    square->setLineWidth(1);
    QPalette palette = square->palette();
    palette.setColor(QPalette::Window, platform::fromColorValue(colorValue));
    palette.setColor(QPalette::WindowText, Qt::black);
    square->setPalette(palette);
    square->setAutoFillBackground(true);
    return square;
}

} // namespace

SettingsDialog::SettingsDialog(const ClockSettings& current, Store store, QWidget* clock)
    : QDialog(clock, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint)
    , m_chosen(current)
    , m_store(std::move(store)) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("設定"));
    // The Japanese desktop's dialog font, which every control takes; the fixed-pitch default of
    // a ja_JP session here would not fit the captions into their places.
    setFont(QFont(QStringLiteral("ＭＳ Ｐゴシック"), 9));
    setFixedSize(platform::twipsRect(0, 0, 4425, 2655).size());
    setModal(true);
    platform::keepOutOfTaskbar(this);

    // Created in tab order, so that the focus chain follows it.
    auto* frame1 =
        place(new QGroupBox(QStringLiteral("日付の表示"), this), "Frame1", 2280, 840, 1695, 975);
    // The date samples only fit their designed widths with a narrow gap after the mark.
    auto* narrowGap = new NarrowLabelGap;
    narrowGap->setParent(this);
    m_dateStyles = {
        place(new QRadioButton(QStringLiteral("97/09/23"), frame1), "Dte1", 240, 240, 1095, 180),
        place(new QRadioButton(QStringLiteral("SEP 23, '97"), frame1), "Dte2", 240, 480, 1215, 180),
        place(new QRadioButton(QStringLiteral("9月 23日"), frame1), "Dte3", 240, 720, 1095, 180),
    };

    auto* frame2 =
        place(new QGroupBox(QStringLiteral("「画像を開く」のデフォルトディレクトリー"), this),
              "Frame2", 120, 120, 4215, 615);
    m_defDir = place(new QLineEdit(frame2), "DefDir", 120, 240, 3975, 270);

    auto* ok = place(new QPushButton(QStringLiteral("OK"), this), "Command1", 2280, 2040, 975, 495);
    ok->setDefault(true);
    auto* cancel = place(new QPushButton(QStringLiteral("キャンセル"), this), "Command2", 3360,
                         2040, 975, 495);

    auto* frame3 =
        place(new QGroupBox(QStringLiteral("メモの背景色"), this), "Frame3", 120, 840, 1935, 1695);
    // Only the selection marks show; the swatch beside each tells its colour.
    m_memoColors = {
        place(new QRadioButton(QStringLiteral("Option1"), frame3), "C1", 120, 360, 255, 255),
        place(new QRadioButton(QStringLiteral("Option2"), frame3), "C2", 120, 840, 255, 255),
        place(new QRadioButton(QStringLiteral("Option3"), frame3), "C3", 120, 1320, 255, 255),
        place(new QRadioButton(QStringLiteral("Option4"), frame3), "C4", 1080, 360, 255, 255),
        place(new QRadioButton(QStringLiteral("Option5"), frame3), "C5", 1080, 840, 255, 255),
        place(new QRadioButton(QStringLiteral("Option6"), frame3), "C6", 1080, 1320, 255, 255),
    };
    swatch(frame3, "Co1", 400, 240, store::kMemoColorValues[0]);
    swatch(frame3, "Co2", 400, 720, store::kMemoColorValues[1]);
    swatch(frame3, "Co3", 400, 1200, store::kMemoColorValues[2]);
    swatch(frame3, "Co4", 1360, 240, store::kMemoColorValues[3]);
    swatch(frame3, "Co5", 1360, 720, store::kMemoColorValues[4]);
    swatch(frame3, "Co6", 1360, 1200, store::kMemoColorValues[5]);

    for (QRadioButton* dateStyle : m_dateStyles)
        dateStyle->setStyle(narrowGap);

    QWidget* chain[] = {
        m_dateStyles[0], m_dateStyles[1], m_dateStyles[2], m_defDir,        ok,
        cancel,          m_memoColors[0], m_memoColors[1], m_memoColors[2], m_memoColors[3],
        m_memoColors[4], m_memoColors[5]};
    for (std::size_t i = 1; i < std::size(chain); ++i)
        setTabOrder(chain[i - 1], chain[i]);

    connect(ok, &QPushButton::clicked, this, &SettingsDialog::confirm);
    connect(cancel, &QPushButton::clicked, this, &SettingsDialog::reject);

    m_defDir->setText(current.picDir);
    if (current.memoColor >= 1 && current.memoColor <= 6)
        m_memoColors[std::size_t(current.memoColor - 1)]->setChecked(true);
    if (current.dateStyle >= 1 && current.dateStyle <= 3)
        m_dateStyles[std::size_t(current.dateStyle - 1)]->setChecked(true);
}

void SettingsDialog::setVisible(bool visible) {
    if (visible && !isVisible() && parentWidget())
        placeOverClock(this, parentWidget());
    QDialog::setVisible(visible);
}

void SettingsDialog::confirm() {
    ClockSettings next = m_chosen;
    next.picDir = m_defDir->text();
    // A text field ends at the next double quote: such a directory would not read back, and
    // the clock could not start again.
    if (next.picDir.contains(u'"')) {
        complain(QStringLiteral("「画像を開く」のデフォルトディレクトリーに \" (二重引用符) は"
                                "使えません。\n取り除いてから OK を押してください。"));
        return;
    }
    for (std::size_t i = 0; i < m_dateStyles.size(); ++i) {
        if (m_dateStyles[i]->isChecked())
            next.dateStyle = qint16(i + 1);
    }
    for (std::size_t i = 0; i < m_memoColors.size(); ++i) {
        if (m_memoColors[i]->isChecked())
            next.memoColor = qint16(i + 1);
    }
    try {
        m_store(next);
    } catch (const store::StoreError& error) {
        complain(QStringLiteral("設定を保存できませんでした。\n") + error.message());
        return;
    }
    m_chosen = next;
    accept();
}

// Window-modal, so the dialog stays open behind the message with everything as typed.
void SettingsDialog::complain(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    platform::keepOutOfTaskbar(box);
    box->open();
}

} // namespace tamu::clock
