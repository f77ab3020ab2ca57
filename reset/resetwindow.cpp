#include "resetwindow.h"

#include "platform/app.h"
#include "platform/twips.h"
#include "platform/windowkind.h"
#include "store/datareset.h"

#include <QLabel>
#include <QPushButton>

namespace tamu::reset {

using platform::placeChild;
using platform::toPixels;

ResetWindow::ResetWindow(QWidget* parent)
    : QDialog(parent) {
    // Title bar without close box, system menu or min/max buttons. Window managers that honour
    // the Motif hints drop the buttons; openbox draws them all the same, so a close through the
    // window manager must stay harmless.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(kResetTitle);
    setFont(QFont(platform::kGothicFamily, 9));
    setFixedSize(toPixels(QSizeF(2790, 1155)));
    move(toPixels(QPointF(1875, 2520)));
    platform::keepOutOfTaskbar(this);

    auto* question = placeChild(
        new QLabel(QStringLiteral("メモや設定などはすべて削除されます。いいですか？"), this),
        "Label1", 120, 120, 2655, 375);
    question->setWordWrap(true);
    question->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* ok =
        placeChild(new QPushButton(QStringLiteral("OK"), this), "Command1", 120, 600, 1215, 495);
    ok->setDefault(true);
    auto* cancel = placeChild(new QPushButton(QStringLiteral("Cancel"), this), "Command2", 1440,
                              600, 1215, 495);
    setTabOrder(ok, cancel);
    ok->setFocus();

    connect(ok, &QPushButton::clicked, this, &ResetWindow::confirm);
    // Esc and a close request reach reject() as well: they end the program like Cancel.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void ResetWindow::confirm() {
    // An error must not unwind through the event loop: it is reported (and the program ended)
    // right here.
    platform::runGuarded(windowTitle(), [] {
        store::resetDataFiles();
        return 0;
    });
    accept();
}

} // namespace tamu::reset
