#include "platform/messagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

class TestMessageBox : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void captionFits_data();
    void captionFits();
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

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
