#include "resetwindow.h"

#include "platform/app.h"
#include "platform/twips.h"
#include "platform/windowkind.h"
#include "resetdata.h"

#include <QLabel>
#include <QPushButton>

namespace tamu::reset {

using platform::toPixels;
using platform::twipsRect;

ResetWindow::ResetWindow(QWidget* parent)
    : QDialog(parent) {
    // Title bar without close box, system menu or min/max buttons. Window managers that honour
    // the Motif hints drop the buttons; openbox draws them all the same, so a close through the
    // window manager must stay harmless.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(QStringLiteral("Reset"));
    setFont(QFont(QStringLiteral("ＭＳ Ｐゴシック"), 9));
    setFixedSize(toPixels(QSizeF(2790, 1155)));
    move(toPixels(QPointF(1875, 2520)));
    platform::keepOutOfTaskbar(this);

    m_label1 = new QLabel(QStringLiteral("メモや設定などはすべて削除されます。いいですか？"), this);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_label1->setWordWrap(true);
    m_label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label1->setGeometry(twipsRect(120, 120, 2655, 375));

    m_command1 = new QPushButton(QStringLiteral("OK"), this);
    m_command1->setObjectName(QStringLiteral("Command1"));
    m_command1->setGeometry(twipsRect(120, 600, 1215, 495));
    m_command1->setDefault(true);

    m_command2 = new QPushButton(QStringLiteral("Cancel"), this);
    m_command2->setObjectName(QStringLiteral("Command2"));
    m_command2->setGeometry(twipsRect(1440, 600, 1215, 495));

    setTabOrder(m_command1, m_command2);
    m_command1->setFocus();

    connect(m_command1, &QPushButton::clicked, this, &ResetWindow::confirm);
    // Esc and a close request reach reject() as well: they end the program like Cancel.
    connect(m_command2, &QPushButton::clicked, this, &QDialog::reject);
}

void ResetWindow::confirm() {
    // An error must not unwind through the event loop: it is reported (and the program ended)
    // right here.
    platform::runGuarded(windowTitle(), [] {
        resetDataFiles();
        return 0;
    });
    accept();
}

} // namespace tamu::reset
