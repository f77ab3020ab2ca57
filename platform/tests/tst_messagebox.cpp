/*
 * Checks message boxes as they really appear, on exposed windows, together with the text
 * preparation behind their line breaks. One part compares widths with and without fitMessageBox,
 * one asks Qt where it may break text passed through keepJapaneseWordsWhole, and one reads a
 * waiting warn or inform box from a timer and then answers it. The text function adds the
 * invisible word joiner U+2060, which forbids a break where it stands, so the tests strip it
 * before comparing wording but keep it when looking for breaks.
 */
#include "platform/messagebox.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(QMessageBox::Icon)

class TestMessageBox : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void captionFits_data();
    void captionFits();
    void japaneseBreaks_data();
    void japaneseBreaks();
    void countersStayWithTheirNumbers();
    void boxWrapsBetweenWords();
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
    // The unfitted box gives the width Qt would choose under the same font and style; both are
    // exposed first, as the size is settled when a box is shown.
    QMessageBox plain(QMessageBox::Critical, title, text, QMessageBox::Ok);
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QMessageBox fitted(QMessageBox::Critical, title, text, QMessageBox::Ok);
    tamu::platform::fitMessageBox(fitted);
    fitted.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fitted));

    QFont bold = fitted.font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // Each button is taken as a square one text line high: a title of 150 pixels in a font 20
    // pixels high needs 150 + 4 * 20 = 230.
    const int captionNeeds = metrics.horizontalAdvance(title) + 4 * metrics.height();
    QVERIFY2(fitted.width() >= captionNeeds,
             qPrintable(QStringLiteral("%1 < %2").arg(fitted.width()).arg(captionNeeds)));
    // Where widened is false, this check and the next together demand equal widths: not greater,
    // and not smaller.
    QCOMPARE(fitted.width() > plain.width(), widened);
    QVERIFY(fitted.width() >= plain.width());
}

// Where Qt's line breaker may now break the text, shown as "|" between two visible characters.
QString breaksShown(const QString& text) {
    const QString joined = tamu::platform::keepJapaneseWordsWhole(text);
    QString shown;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, joined);
    for (qsizetype i = 0; i < joined.size(); ++i) {
        // A joiner is not shown, so a break found at one is left out, and the next visible
        // character is asked about instead.
        if (joined[i] == QChar(0x2060))
            continue;
        finder.setPosition(i);
        // Breaks beside a space are not marked, since a space already shows where a line may end.
        if (i > 0 && !shown.isEmpty() && !shown.back().isSpace() && !joined[i].isSpace() &&
            finder.isAtBoundary())
            shown.append(u'|');
        shown.append(joined[i]);
    }
    return shown;
}

void TestMessageBox::japaneseBreaks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("breaks");
    QTest::newRow("a word in hiragana stays whole")
        << QStringLiteral("メモリが足りません。") << QStringLiteral("メモリが|足りません。");
    QTest::newRow("phrases end at kanji, katakana and Latin after hiragana")
        << QStringLiteral("データフォルダを新しく準備します。Tamutokiのメモ")
        << QStringLiteral("データフォルダを|新しく|準備します。|Tamutokiの|メモ");
    // No bar stands between ル and T: Latin starts a phrase after hiragana, not after katakana.
    QTest::newRow("particles stay with a file name")
        << QStringLiteral("設定ファイルTamu.datを読めません")
        << QStringLiteral("設定ファイルTamu.datを|読めません");
    QTest::newRow("spaces and Latin text keep their breaks")
        << QStringLiteral("プログラム Tamunote を起動できません: no such file")
        << QStringLiteral("プログラム Tamunote を|起動できません: no such file");
    QTest::newRow("no Japanese: unchanged") << QStringLiteral("Error!") << QStringLiteral("Error!");
}

void TestMessageBox::japaneseBreaks() {
    QFETCH(QString, text);
    QFETCH(QString, breaks);
    QCOMPARE(breaksShown(text), breaks);
    // With the joiners gone the input must come back, so the function may add them but change
    // nothing else.
    QCOMPARE(tamu::platform::keepJapaneseWordsWhole(text).remove(QChar(0x2060)), text);
}

// A record error's place: no line may begin at a counter, even after the space.
void TestMessageBox::countersStayWithTheirNumbers() {
    const QString text = QStringLiteral("Tamu.dat を読めません (3 行目, 2 番目の項目)");
    const QString joined = tamu::platform::keepJapaneseWordsWhole(text);
    QCOMPARE(QString(joined).remove(QChar(0x2060)), text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, joined);
    for (const char16_t counter : {u'行', u'番'}) {
        const qsizetype at = joined.indexOf(QChar(counter));
        QVERIFY(at > 0);
        // Starts at the space before the counter and ends at the counter: in 3 行目 a break is
        // refused before the space, after it and at any joiner between.
        for (qsizetype i = joined.lastIndexOf(u' ', at); i <= at; ++i) {
            finder.setPosition(i);
            QVERIFY2(!finder.isAtBoundary(), qPrintable(joined.left(i) + u'|' + joined.mid(i)));
        }
    }
    // The space after the comma still breaks.
    finder.setPosition(joined.indexOf(u", ") + 2);
    QVERIFY(finder.isAtBoundary());
}

// A long message wraps in its box, and only between phrases, whatever the width.
void TestMessageBox::boxWrapsBetweenWords() {
    const QString sentence =
        QStringLiteral("メモを保存できませんでした。ディスクの空きを確かめてから"
                       "もう一度お試しください。");
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Tamutoki"), sentence.repeated(4),
                    QMessageBox::Ok);
    tamu::platform::fitMessageBox(box);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Qt's own object name for the label that holds the text; the check below catches a Qt that
    // names it otherwise.
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label);
    QVERIFY(label->wordWrap());

    const QFontMetrics metrics(label->font());
    // Words a bad break would cut; none is longer than four characters, which the comparison
    // across line ends below relies on.
    static const QStringList kWords = {QStringLiteral("ません"), QStringLiteral("ください"),
                                       QStringLiteral("でした"), QStringLiteral("ディスク")};
    // Narrower widths are tried on a layout of the label's text, without resizing the box: with a
    // line height of 18 the width shrinks by 6 and stops below 72.
    for (int width = label->contentsRect().width(); width >= 4 * metrics.height();
         width -= metrics.height() / 3) {
        QTextLayout layout(label->text(), label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QStringList lines;
        // Each line needs its width before the next is created, as that fixes where the next one
        // starts.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines.append(
                label->text().mid(line.textStart(), line.textLength()).remove(QChar(0x2060)));
        }
        layout.endLayout();
        // A single line would leave the loop below with nothing to check.
        QVERIFY2(lines.size() > 1, qPrintable(lines.join(u'/')));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // A cut word has at most three characters on either side, so four are enough. For ません
            // the loop looks for ま|せん and ませ|ん.
            const QString across = lines[i - 1].right(4) + u'|' + lines[i].left(4);
            for (const QString& word : kWords)
                for (qsizetype cut = 1; cut < word.size(); ++cut)
                    QVERIFY2(!across.contains(word.left(cut) + u'|' + word.mid(cut)),
                             qPrintable(u"%1 px: "_s.arg(width) + lines.join(u'/')));
        }
    }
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
    // Copied while the box lives; afterwards the box pointer is only tested for null.
    QWidget* seenParent = nullptr;
    QMessageBox::Icon seenIcon{};
    QString seenTitle, seenText;
    qsizetype seenButtons = 0;
    int seenWidth = 0;
    // Queued before the call because show blocks until the box is answered; the timer then fires
    // inside the box's own event loop.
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
    QCOMPARE(seenText.remove(QChar(0x2060)), QStringLiteral("保存できませんでした。"));
    QCOMPARE(seenButtons, 1);
    // Wide enough for its caption, as every box here.
    QFont bold = parent.font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    QVERIFY2(seenWidth >= metrics.horizontalAdvance(title) + 4 * metrics.height(),
             qPrintable(QString::number(seenWidth)));
    // The box must not stay behind as a child, or each message would add one to the parent.
    QVERIFY(!parent.findChild<QMessageBox*>());
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
