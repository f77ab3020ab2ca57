#include "settingsdialog.h"

#include "dialogplacement.h"

#include "platform/app.h"
#include "platform/color.h"
#include "platform/messagebox.h"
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
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>

namespace tamu::clock {

using platform::placeChild;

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

QFrame* swatch(QWidget* group, const QString& name, double left, double top, quint32 colorValue) {
    auto* square = placeChild(new QFrame(group), name, left, top, 375, 375);
    square->setFrameStyle(QFrame::Box | QFrame::Plain);
    square->setLineWidth(1);
    QPalette palette = square->palette();
    palette.setColor(QPalette::Window, platform::fromColorValue(colorValue));
    palette.setColor(QPalette::WindowText, Qt::black);
    square->setPalette(palette);
    square->setAutoFillBackground(true);
    return square;
}

// Where the group's content begins, below the border the style draws under its caption.
int contentsTop(const QGroupBox* group) {
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    return group->style()
        ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, group)
        .top();
}

// The layout puts the first option 16 px into its frame, below a border drawn through the
// caption's middle; this toolkit's styles draw the border under the caption, through that
// option's mark. The options move down below the border, the frame growing by as much.
void clearOfCaption(QGroupBox* group, const std::array<QRadioButton*, 3>& options) {
    QStyleOptionButton first;
    first.initFrom(options[0]);
    const int markTop = options[0]
                            ->style()
                            ->subElementRect(QStyle::SE_RadioButtonIndicator, &first, options[0])
                            .top() +
                        options[0]->y();
    const int shift = contentsTop(group) - markTop;
    if (shift <= 0)
        return;
    for (QRadioButton* option : options)
        option->move(option->x(), option->y() + shift);
    group->resize(group->width(), group->height() + shift);
}

} // namespace

SettingsDialog::SettingsDialog(const store::SettingsRecord& current, Store store, QWidget* clock)
    : QDialog(clock, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint)
    , m_opened(current)
    , m_store(std::move(store)) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("設定"));
    // The Japanese desktop's dialog font, which every control takes; the fixed-pitch default of
    // a ja_JP session here would not fit the captions into their places.
    setFont(QFont(platform::kGothicFamily, 9));
    setFixedSize(platform::twipsRect(0, 0, 4425, 2655).size());
    setModal(true);
    platform::keepOutOfTaskbar(this);

    // Created in tab order, so that the focus chain follows it.
    auto* dateGroup = placeChild(new QGroupBox(QStringLiteral("日付の表示"), this), "Frame1", 2280,
                                 840, 1695, 975);
    // The date samples only fit their designed widths with a narrow gap after the mark.
    auto* narrowGap = new NarrowLabelGap;
    narrowGap->setParent(this);
    m_dateStyles = {
        placeChild(new QRadioButton(QStringLiteral("97/09/23"), dateGroup), "Dte1", 240, 240, 1095,
                   180),
        placeChild(new QRadioButton(QStringLiteral("SEP 23, '97"), dateGroup), "Dte2", 240, 480,
                   1215, 180),
        placeChild(new QRadioButton(QStringLiteral("9月 23日"), dateGroup), "Dte3", 240, 720, 1095,
                   180),
    };

    auto* picDirGroup =
        placeChild(new QGroupBox(QStringLiteral("「画像を開く」のデフォルトディレクトリー"), this),
                   "Frame2", 120, 120, 4215, 615);
    m_picDirEdit = placeChild(new QLineEdit(picDirGroup), "DefDir", 120, 240, 3975, 270);

    auto* ok =
        placeChild(new QPushButton(QStringLiteral("OK"), this), "Command1", 2280, 2040, 975, 495);
    ok->setDefault(true);
    auto* cancel = placeChild(new QPushButton(QStringLiteral("キャンセル"), this), "Command2", 3360,
                              2040, 975, 495);

    auto* colorGroup = placeChild(new QGroupBox(QStringLiteral("メモの背景色"), this), "Frame3",
                                  120, 840, 1935, 1695);
    // Only the selection marks show; the swatch beside each tells its colour. Two columns of
    // three, colours 1 to 3 on the left.
    for (std::size_t i = 0; i < m_memoColors.size(); ++i) {
        const QString number = QString::number(i + 1);
        const double left = i < 3 ? 120 : 1080;
        const double top = 360 + 480 * double(i % 3);
        m_memoColors[i] =
            placeChild(new QRadioButton(QStringLiteral("Option") + number, colorGroup),
                       QStringLiteral("C") + number, left, top, 255, 255);
        swatch(colorGroup, QStringLiteral("Co") + number, left + 280, top - 120,
               store::kMemoColorValues[i]);
    }

    for (QRadioButton* dateStyle : m_dateStyles)
        dateStyle->setStyle(narrowGap);
    clearOfCaption(dateGroup, m_dateStyles);

    QWidget* chain[] = {
        m_dateStyles[0], m_dateStyles[1], m_dateStyles[2], m_picDirEdit,    ok,
        cancel,          m_memoColors[0], m_memoColors[1], m_memoColors[2], m_memoColors[3],
        m_memoColors[4], m_memoColors[5]};
    for (std::size_t i = 1; i < std::size(chain); ++i)
        setTabOrder(chain[i - 1], chain[i]);

    connect(ok, &QPushButton::clicked, this, &SettingsDialog::confirm);
    connect(cancel, &QPushButton::clicked, this, &SettingsDialog::reject);

    m_picDirEdit->setText(current.picDir);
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
    store::SettingsRecord next = m_opened;
    next.picDir = m_picDirEdit->text();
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
    accept();
}

// Window-modal, so the dialog stays open behind the message with everything as typed.
void SettingsDialog::complain(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    platform::keepOutOfTaskbar(box);
    platform::fitMessageBox(*box);
    box->open();
}

} // namespace tamu::clock
