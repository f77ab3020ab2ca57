/*
 * Builds the modal About dialog and decides how it opens and closes. The constructor creates and
 * wires all the controls, placing them on the same scale of twips as the dialog's own size. The
 * address boxes are the source for the clipboard: a copy button reads the text of its box when
 * clicked. setVisible adds the placement over the clock, and keyPressEvent filters the cancel key
 * before QDialog sees it.
 */
#include "aboutdialog.h"

#include "dialogplacement.h"

#include "platform/app.h"
#include "platform/twips.h"
#include "platform/windowkind.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tamu::clock {

using platform::kGothicFamily;
using platform::placeChild;

namespace {

const QString kEmail = QStringLiteral("tamu@example.org");
const QString kHomePage = QStringLiteral("https://tamutoki.example.org/");

QFont dialogFont(const QString& family, double pointSize, bool bold) {
    QFont f(family);
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    return f;
}

// Left edge and height are fixed, so the two boxes differ in top and width alone. The cursor goes
// to the start because a new QLineEdit has it at the end, which would scroll a long address out of
// view.
QLineEdit* addressBox(QWidget* parent, const char* name, double top, double width,
                      const QString& address) {
    auto* box = placeChild(new QLineEdit(address, parent), name, 120, top, width, 270);
    box->setReadOnly(true);
    box->setCursorPosition(0);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, QColor(192, 192, 192));
    box->setPalette(palette);
    return box;
}

// Takes the whole address, whatever part of it is selected in the box.
void copyToClipboard(const QLineEdit* box) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(box->text());
}

} // namespace

// CustomizeWindowHint drops the default title-bar buttons, so the flags name each one that is
// wanted. A null clock is allowed; the dialog is then not placed.
AboutDialog::AboutDialog(QWidget* clock)
    : QDialog(clock, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint) {
    const QPixmap icon(QStringLiteral(":/assets/icon.bmp"));

    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Tamutoki について"));
    // The Japanese desktop's dialog font, as in the settings.
    setFont(dialogFont(kGothicFamily, 9, false));
    setWindowIcon(icon);
    setFixedSize(platform::twipsRect(0, 0, 3615, 3585).size());
    setModal(true);
    platform::keepOutOfTaskbar(this);

    placeChild(new QLabel(this), "Image1", 120, 120, 480, 480)->setPixmap(icon);

    auto* name =
        placeChild(new QLabel(QStringLiteral("Tamutoki"), this), "Label1", 840, 120, 2295, 495);
    name->setFont(dialogFont(QStringLiteral("Arial"), 21.75, true));
    QPalette navy = name->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    name->setPalette(navy);

    placeChild(new QLabel(QStringLiteral("Version " TAMU_CLOCK_VERSION), this), "Label2", 2040, 600,
               1455, 255)
        ->setFont(dialogFont(kGothicFamily, 12, true));

    auto* mark = placeChild(new QLabel(this), "Image2", 120, 840, 540, 540);
    mark->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    mark->setLineWidth(2);
    mark->setAlignment(Qt::AlignCenter);
    mark->setPixmap(QPixmap(QStringLiteral(":/assets/mark.bmp")));

    placeChild(new QLabel(QStringLiteral("Tamutoki 開発チーム"), this), "Label3", 960, 1080, 2415,
               255)
        ->setFont(dialogFont(kGothicFamily, 9.75, false));

    auto* ok =
        placeChild(new QPushButton(QStringLiteral("OK"), this), "Command1", 2280, 3000, 1215, 495);
    // Enter presses OK from the address boxes too. A copy button that has the focus takes Enter
    // itself, as push buttons in a QDialog are auto-default.
    ok->setDefault(true);

    placeChild(new QLabel(QStringLiteral("E-mail:"), this), "Label4", 120, 1560, 615, 255);
    placeChild(new QLabel(QStringLiteral("HomePage:"), this), "Label5", 120, 2160, 975, 255);
    // This box ends at 120 + 1695 = 1815, short of the button at 1860. The home page box ends at
    // 120 + 3375 = 3495, in line with the right edge of all three buttons.
    auto* email = addressBox(this, "Text1", 1800, 1695, kEmail);
    auto* homePage = addressBox(this, "Text2", 2400, 3375, kHomePage);
    // The e-mail box, as wide as its address, reaches the column where the copy buttons were
    // designed to start: they start a little to the right, ending where they did.
    auto* copyEmail = placeChild(new QPushButton(QStringLiteral("Copy to Clipboard"), this),
                                 "Command2", 1860, 1800, 1635, 255);
    auto* copyHomePage = placeChild(new QPushButton(QStringLiteral("Copy to Clipboard"), this),
                                    "Command3", 1860, 2640, 1635, 255);

    // Each call hangs its second control behind the first, so the calls must follow the chain from
    // its start.
    setTabOrder(ok, email);
    setTabOrder(email, homePage);
    setTabOrder(homePage, copyEmail);
    setTabOrder(copyEmail, copyHomePage);

    connect(ok, &QPushButton::clicked, this, &AboutDialog::accept);
    connect(copyEmail, &QPushButton::clicked, this, [email] { copyToClipboard(email); });
    connect(copyHomePage, &QPushButton::clicked, this, [homePage] { copyToClipboard(homePage); });
}

// The isVisible test keeps a repeated show from pulling back a dialog the user has moved. Placing
// comes before the base call, so that the window first appears where it belongs.
void AboutDialog::setVisible(bool visible) {
    if (visible && !isVisible() && parentWidget())
        placeOverClock(this, parentWidget());
    QDialog::setVisible(visible);
}

void AboutDialog::keyPressEvent(QKeyEvent* event) {
    // There is no cancel button: Esc must not reject the dialog as QDialog would.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    // Other keys still need QDialog, which turns Enter into a press of the default button.
    QDialog::keyPressEvent(event);
}

} // namespace tamu::clock
