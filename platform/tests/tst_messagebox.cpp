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

    // What the box showed, read while it waits; it is answered whatever it showed, so that a
    // wrong box fails the test instead of hanging it.
    QMessageBox* seen = nullptr;
    QWidget* seenParent = nullptr;
    QMessageBox::Icon seenIcon{};
    QString seenTitle, seenText;
    qsizetype seenButtons = 0;
    int seenWidth = 0;
    QTimer::singleShot(0, this, [&] {
        seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!seen)
            return;
        seenParent = seen->parentWidget();
        seenIcon = seen->icon();
        seenTitle = seen->windowTitle();
        seenText = seen->text();
        seenButtons = seen->buttons().size();
        seenWidth = seen->width();
        seen->button(QMessageBox::Ok)->click();
    });
    const QString title = QStringLiteral("Tamutoki <メモ用紙> の保存");
    const auto show = warning ? &tamu::platform::warn : &tamu::platform::inform;
    show(&parent, title, QStringLiteral("保存できませんでした。"));
    QVERIFY(seen);
    QCOMPARE(seenParent, &parent);
    QCOMPARE(seenIcon, icon);
    QCOMPARE(seenTitle, title);
    QCOMPARE(seenText, QStringLiteral("保存できませんでした。"));
    QCOMPARE(seenButtons, 1);
    // Wide enough for its caption, as every box here.
    QFont bold = parent.font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    QVERIFY2(seenWidth >= metrics.horizontalAdvance(title) + 4 * metrics.height(),
             qPrintable(QString::number(seenWidth)));
    QVERIFY(!parent.findChild<QMessageBox*>());
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
