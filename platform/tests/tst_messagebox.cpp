#include "platform/messagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

Q_DECLARE_METATYPE(QMessageBox::Icon)

class TestMessageBox : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void captionFits_data();
    void captionFits();
    void messageWaitsForOk_data();
    void messageWaitsForOk();
};

void TestMessageBox::captionFits_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("widened");
    QTest::newRow("picture error")
        << QStringLiteral("Tamutoki <Picture>") << QStringLiteral("Error!") << true;
    QTest::newRow("memo error report")
        << QStringLiteral("Tamutoki <メモ用紙>") << QStringLiteral("メモリが足りません。") << true;
    QTest::newRow("text wider than the caption")
        << QStringLiteral("T") << QStringLiteral("ファイルが見つかりません: ").repeated(4) << false;
}

// Room for the caption in a bold face and four title-bar buttons, and no wider than needed.
void TestMessageBox::captionFits() {
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, widened);
    QMessageBox plain(QMessageBox::Critical, title, text, QMessageBox::Ok);
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QMessageBox fitted(QMessageBox::Critical, title, text, QMessageBox::Ok);
    tamu::platform::fitCaption(fitted);
    fitted.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fitted));

    QFont bold = fitted.font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int captionNeeds = metrics.horizontalAdvance(title) + 4 * metrics.height();
    QVERIFY2(fitted.width() >= captionNeeds,
             qPrintable(QStringLiteral("%1 < %2").arg(fitted.width()).arg(captionNeeds)));
    QCOMPARE(fitted.width() > plain.width(), widened);
    QVERIFY(fitted.width() >= plain.width());
}

void TestMessageBox::messageWaitsForOk_data() {
    QTest::addColumn<bool>("warning");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::newRow("warn") << true << QMessageBox::Warning;
    QTest::newRow("inform") << false << QMessageBox::Information;
}

// The box is modal over its parent with the caption and text given, and OK alone ends it.
void TestMessageBox::messageWaitsForOk() {
    QFETCH(bool, warning);
    QFETCH(QMessageBox::Icon, icon);
    QWidget parent;
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    bool answered = false;
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->parentWidget(), &parent);
        QCOMPARE(box->icon(), icon);
        QCOMPARE(box->windowTitle(), QStringLiteral("Tamutoki"));
        QCOMPARE(box->text(), QStringLiteral("保存できませんでした。"));
        QCOMPARE(box->buttons().size(), 1);
        box->button(QMessageBox::Ok)->click();
        answered = true;
    });
    const auto show = warning ? &tamu::platform::warn : &tamu::platform::inform;
    show(&parent, QStringLiteral("Tamutoki"), QStringLiteral("保存できませんでした。"));
    QVERIFY(answered);
    QVERIFY(!parent.findChild<QMessageBox*>());
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
