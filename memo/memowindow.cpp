#include "memowindow.h"

#include "memotext.h"
#include "memotextbox.h"

#include "platform/app.h"
#include "platform/color.h"
#include "platform/frame.h"
#include "platform/twips.h"
#include "platform/windowkind.h"
#include "store/records.h"
#include "store/storeerror.h"

#include <QCloseEvent>
#include <QLabel>

namespace tamu::memo {

namespace {

const QString kFontName = QStringLiteral("ＭＳ Ｐゴシック");

QFont memoFont(double points) {
    QFont font(kFontName);
    font.setPointSizeF(points);
    return font;
}

} // namespace

MemoStart newMemo(const QString& stamp, qint16 color) {
    return {kNewMemoPosition, {}, stamp, color};
}

MemoStart handedOverMemo(const store::MemoHandoff& handoff, qint16 color) {
    return {{handoff.transfer.left, handoff.transfer.top},
            boxText(handoff.text),
            handoff.transfer.stamp,
            color};
}

QColor memoColor(int number) {
    const bool known = number >= 1 && number <= int(store::kMemoColorValues.size());
    return platform::fromColorValue(store::kMemoColorValues[known ? std::size_t(number - 1) : 0]);
}

MemoWindow::MemoWindow(const store::DataDir& dir, const MemoStart& start)
    : m_stampBar(new QLabel(start.stamp, this))
    , m_textBox(new MemoTextBox(this)) {
    // Measured under openbox: a Qt::Tool window stays up while another program is active, as a
    // normal one does; the hints ask window managers that honour them for a close button alone.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("DoubleClick to rip this memo."));
    setFixedSize(platform::toPixels(QSizeF(3015, 2295)));

    m_stampBar->setObjectName(QStringLiteral("DT"));
    m_stampBar->setGeometry(platform::twipsRect(0, 0, 3015, 255));
    m_stampBar->setAlignment(Qt::AlignCenter);
    m_stampBar->setFont(memoFont(11.25));
    m_stampBar->setAutoFillBackground(true);
    QPalette barPalette = m_stampBar->palette();
    barPalette.setColor(QPalette::Window, QColor(192, 0, 0));
    barPalette.setColor(QPalette::WindowText, Qt::white);
    m_stampBar->setPalette(barPalette);

    m_textBox->setObjectName(QStringLiteral("Text1"));
    m_textBox->setGeometry(platform::twipsRect(0, 240, 3015, 2055));
    m_textBox->setFrameShape(QFrame::NoFrame);
    m_textBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textBox->setFont(memoFont(12));
    QPalette boxPalette = m_textBox->palette();
    boxPalette.setColor(QPalette::Base, memoColor(start.color));
    boxPalette.setColor(QPalette::Text, Qt::black);
    m_textBox->setPalette(boxPalette);
    m_textBox->setPlainText(start.text);
    m_textBox->setAccessibleName(QStringLiteral("メモ %1").arg(start.stamp));
    m_textBox->setFocus();

    const QPoint framePosition = platform::toPixels(QPointF(start.position));
    m_keeper = std::make_shared<MemoKeeper>(dir, start.stamp, framePosition, start.text);
    connect(m_textBox, &QPlainTextEdit::textChanged, this,
            [this] { m_keeper->setBoxText(m_textBox->toPlainText()); });
    connect(m_textBox, &MemoTextBox::doubleClicked, this, &MemoWindow::rip);

    platform::keepOutOfTaskbar(this);
    platform::moveFrameTo(this, framePosition);
}

void MemoWindow::closeEvent(QCloseEvent* event) {
    if (!m_keeper->isFinished()) {
        m_keeper->setFramePosition(platform::framePosition(this));
        try {
            m_keeper->save();
        } catch (const store::StoreError& e) {
            platform::reportFatal(kMemoTitle, e.message());
        }
    }
    event->accept();
    Q_EMIT ended();
}

void MemoWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    m_keeper->setFramePosition(platform::framePosition(this));
}

void MemoWindow::rip() {
    m_keeper->rip();
    hide();
    Q_EMIT ended();
}

} // namespace tamu::memo
