/*
 * Drives a real ResetWindow on a display and checks its look and its outcomes. layout() compares
 * flags, geometry, texts and focus with fixed pixel values and renders the label to prove that its
 * text fits. endsWithOrWithoutReset() opens the window over a scratch data directory, ends it in
 * one of seven ways and checks both the dialog result and the files. Both wait for the window to
 * become active first, because the focus checks and the key presses depend on it.
 */
#include "platform/app.h"
#include "resetwindow.h"
#include "scratchdir.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using tamu::reset::ResetWindow;

namespace {

// Holds data that differs from a fresh set, one backup and one foreign file, so a reset and an
// untouched directory cannot be confused.
const Files kOldData = {
    {QStringLiteral("Tamu.dat"), QByteArrayLiteral("1200,-300,\"\",3,5\r\n")},
    {QStringLiteral("TamuMM.dat"), QByteArrayLiteral("300,450,\"a\"\r\n")},
    {QStringLiteral("TamuMMp.dat"), QByteArrayLiteral("1\r\n")},
    {QStringLiteral("TamuMMa.dat"), QByteArray(1000, 'x')},
    {QStringLiteral("TamuBM.dat"), QByteArrayLiteral("\r\n")},
    {QStringLiteral("TamuTM.dat"), QByteArrayLiteral("\r\n")},
    {QStringLiteral("tamu.bak"), QByteArrayLiteral("\r\n")},
    {QStringLiteral("memo.txt"), QByteArrayLiteral("not ours")},
};

enum class Action { Return, Enter, Escape, TabReturn, ClickOk, ClickCancel, CloseRequest };

} // namespace

// Lets QTest::addColumn and QFETCH carry an Action; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Action)

class TestResetWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void layout();
    void endsWithOrWithoutReset_data();
    void endsWithOrWithoutReset();
};

// Qt Test calls this once before the other tests. QTEST_MAIN has created the QApplication by then,
// the same order as in the program's main().
void TestResetWindow::initTestCase() {
    tamu::platform::prepareApplication();
}

void TestResetWindow::layout() {
    ResetWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    const auto flags = window.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    for (Qt::WindowType absent : {Qt::WindowCloseButtonHint, Qt::WindowSystemMenuHint,
                                  Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint})
        QVERIFY(!flags.testFlag(absent));
    QCOMPARE(window.windowTitle(), QStringLiteral("Reset"));
    // The constructor gives positions and sizes in twips, 15 to a pixel here: 1875 / 15 = 125 and
    // 2520 / 15 = 168, and for the size 2790 / 15 = 186 and 1155 / 15 = 77.
    QCOMPARE(window.pos(), QPoint(125, 168));
    QCOMPARE(window.size(), QSize(186, 77));
    // Equal limits are what setFixedSize() leaves behind: the user cannot resize the window.
    QCOMPARE(window.minimumSize(), window.maximumSize());

    auto* label = window.findChild<QLabel*>(QStringLiteral("Label1"));
    auto* ok = window.findChild<QPushButton*>(QStringLiteral("Command1"));
    auto* cancel = window.findChild<QPushButton*>(QStringLiteral("Command2"));
    QVERIFY(label && ok && cancel);
    QCOMPARE(label->text(), QStringLiteral("メモや設定などはすべて削除されます。いいですか？"));
    QCOMPARE(label->geometry(), QRect(8, 8, 177, 25));
    QVERIFY(label->wordWrap()); // the question takes two lines
    // Every control whole inside the window, none over another.
    for (const QWidget* control :
         {static_cast<QWidget*>(label), static_cast<QWidget*>(ok), static_cast<QWidget*>(cancel)})
        QVERIFY2(window.rect().contains(control->geometry()), control->objectName().toLatin1());
    // The gaps are narrow: the label ends at 8 + 25 = 33 and the buttons begin at 40; OK ends at 8
    // + 81 = 89 and Cancel begins at 96.
    QVERIFY(!label->geometry().intersects(ok->geometry()));
    QVERIFY(!label->geometry().intersects(cancel->geometry()));
    QVERIFY(!ok->geometry().intersects(cancel->geometry()));
    // Wrapped in a taller label, the text must leave no ink below the designed height, or
    // the second line is cut off.
    const int designedHeight = label->height();
    // At three times its height of 25 the label has room for overflowing text, and as the text is
    // aligned to the top it stays where it was. Rows 25 to 74 are then searched for ink.
    label->resize(label->width(), 3 * designedHeight);
    QImage ink(label->size(), QImage::Format_RGB32);
    ink.fill(Qt::white);
    // Empty render flags leave out the window background, which would otherwise cover the white
    // and count as ink.
    label->render(&ink, QPoint(), QRegion(), QWidget::RenderFlags());
    for (int y = designedHeight; y < ink.height(); ++y) {
        for (int x = 0; x < ink.width(); ++x)
            QVERIFY2(ink.pixel(x, y) == qRgb(255, 255, 255), qPrintable(QString::number(y)));
    }
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QCOMPARE(ok->geometry(), QRect(8, 40, 81, 33));
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(cancel->geometry(), QRect(96, 40, 81, 33));
    QVERIFY(ok->isDefault());
    QCOMPARE(QApplication::focusWidget(), ok);
    QCOMPARE(ok->nextInFocusChain(), cancel);
}

void TestResetWindow::endsWithOrWithoutReset_data() {
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("resets");

    QTest::newRow("Return at open") << Action::Return << true;
    QTest::newRow("keypad Enter at open") << Action::Enter << true;
    QTest::newRow("OK clicked") << Action::ClickOk << true;
    QTest::newRow("Esc") << Action::Escape << false;
    // Once Tab has moved the focus, Return presses the focused Cancel, although OK was made the
    // default button.
    QTest::newRow("Tab to Cancel, Return") << Action::TabReturn << false;
    QTest::newRow("Cancel clicked") << Action::ClickCancel << false;
    QTest::newRow("close request") << Action::CloseRequest << false;
}

void TestResetWindow::endsWithOrWithoutReset() {
    QFETCH(Action, action);
    QFETCH(bool, resets);
    // Declared before the window, so the directory outlives it and is the current one when
    // confirm() resets the files.
    ScratchDir dir(kOldData);

    ResetWindow window;
    // show() returns at once, unlike exec(), so the test can send the input itself. The simulated
    // clicks and keys are delivered synchronously, and the outcome is there when the switch ends.
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* ok = window.findChild<QPushButton*>(QStringLiteral("Command1"));
    auto* cancel = window.findChild<QPushButton*>(QStringLiteral("Command2"));

    switch (action) {
    case Action::Return:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        break;
    case Action::Enter:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        break;
    case Action::Escape:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        break;
    case Action::TabReturn:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), cancel);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        break;
    case Action::ClickOk:
        QTest::mouseClick(ok, Qt::LeftButton);
        break;
    case Action::ClickCancel:
        QTest::mouseClick(cancel, Qt::LeftButton);
        break;
    case Action::CloseRequest:
        window.close();
        break;
    }

    // A dialog's result is Rejected from the start, so in the rows without a reset this check is
    // what proves that the action closed the window.
    QVERIFY(!window.isVisible());
    QCOMPARE(window.result(), resets ? QDialog::Accepted : QDialog::Rejected);
    Files expected = kOldData;
    if (resets) {
        // tamu.bak is not added back: the reset must delete it, while memo.txt must survive with
        // its bytes unchanged.
        expected = kInitialSet;
        expected.insert(QStringLiteral("memo.txt"), kOldData.value(QStringLiteral("memo.txt")));
    }
    QCOMPARE(dir.content(), expected);
}

// Creates a full QApplication, so unlike the data test this one needs a platform with windows.
QTEST_MAIN(TestResetWindow)
#include "tst_resetwindow.moc"
