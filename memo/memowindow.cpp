#include "memowindow.h"

#include "memotext.h"
#include "memotextbox.h"

#include "platform/app.h"
#include "platform/color.h"
#include "platform/twips.h"
#include "store/records.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QLabel>

namespace tamu::memo {

namespace {

QFont memoFont(double points) {
    QFont font(platform::kGothicFamily);
    font.setPointSizeF(points);
    return font;
}

} // namespace

MemoStart newMemo(const QString& stamp, qint16 color) {
    return {kNewMemoPosition, storedText({}), {}, stamp, color};
}

MemoStart handedOverMemo(const store::MemoHandoff& handoff, qint16 color) {
    return {{handoff.transfer.left, handoff.transfer.top},
            handoff.text,
            handoff.record,
            handoff.transfer.stamp,
            color};
}

QColor memoColor(int number) {
    const bool known = number >= 1 && number <= int(store::kMemoColorValues.size());
    return platform::fromColorValue(store::kMemoColorValues[known ? std::size_t(number - 1) : 0]);
}

MemoWindow::MemoWindow(const store::DataDir& dir, const MemoStart& start,
                       std::optional<store::Journal> journal)
    : platform::PinnedWindow(
          std::make_shared<store::OpenItemKeeper>(
              dir,
              store::OpenMemo{{store::toListPosition(start.position.x()),
                               store::toListPosition(start.position.y()), start.stamp},
                              start.text,
                              start.record},
              std::move(journal)),
          kMemoTitle)
    , m_start(start) {
    setWindowTitle(QStringLiteral("DoubleClick to rip this memo."));
    setFixedSize(platform::toPixels(QSizeF(3015, 2295)));
    // The text box is born with it: its first layout then loads the one font the memo uses.
    setFont(memoFont(12));
    pinAtItemPosition();
}

void MemoWindow::buildContent() {
    m_stampBar = platform::placeChild(new QLabel(m_start.stamp, this), "DT", 0, 0, 3015, 255);
    m_stampBar->setAlignment(Qt::AlignCenter);
    m_stampBar->setFont(memoFont(11.25));
    m_stampBar->setAutoFillBackground(true);
    QPalette barPalette = m_stampBar->palette();
    barPalette.setColor(QPalette::Window, QColor(192, 0, 0));
    barPalette.setColor(QPalette::WindowText, Qt::white);
    m_stampBar->setPalette(barPalette);
    // The caption is cut in a window this narrow; the hint to rip reads in full here.
    m_stampBar->setToolTip(windowTitle());
    m_stampBar->show();

    m_textBox = platform::placeChild(new MemoTextBox(this), "Text1", 0, 240, 3015, 2055);
    m_textBox->setFrameShape(QFrame::NoFrame);
    m_textBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette boxPalette = m_textBox->palette();
    boxPalette.setColor(QPalette::Base, memoColor(m_start.color));
    boxPalette.setColor(QPalette::Text, Qt::black);
    m_textBox->setPalette(boxPalette);
    m_textBox->setPlainText(boxText(m_start.text));
    m_shownText = m_textBox->toPlainText();
    m_textBox->setAccessibleName(QStringLiteral("メモ %1").arg(m_start.stamp));
    m_textBox->show();
    m_textBox->setFocus();

    connect(m_textBox, &QPlainTextEdit::textChanged, this, [this] {
        takeText();
        itemChanged();
        showUnkeptCharacters();
    });
    connect(m_textBox, &MemoTextBox::doubleClicked, this, &MemoWindow::rip);
}

// A word still being composed is the user's text too. The input method is asked first, as it
// knows its own state (ibus and fcitx5 send their commit at once); what the box still holds
// underlined goes in as it stands.
void MemoWindow::prepareSave() {
    if (QInputMethod* inputMethod = QGuiApplication::inputMethod())
        inputMethod->commit();
    m_textBox->commitComposedText();
    takeText();
}

// Kept in the stored form on every change, so that a save from an exit handler has it. While
// the box holds what it was given, the memo keeps its text as handed over, down to the bytes
// of its record: the box's form of a text is not always the stored one's (a lone line feed).
void MemoWindow::takeText() {
    const QString shown = m_textBox->toPlainText();
    if (shown == m_shownText)
        keeper()->setMemoText(m_start.text, m_start.record);
    else
        keeper()->setMemoText(storedText(shown));
}

// The box shows what it was given or typed; what the code page cannot hold is named at the
// window's foot while the text holds it, so that nothing goes without a word at the save.
void MemoWindow::showUnkeptCharacters() {
    const QStringList unkept = unkeptCharacters(m_textBox->toPlainText());
    if (unkept.isEmpty())
        return setFootNote({}, {});
    QStringList codes;
    for (const QString& character : unkept)
        codes.append(character + QStringLiteral(" U+") +
                     QStringLiteral("%1")
                         .arg(uint(character.toUcs4().value(0)), 4, 16, QLatin1Char('0'))
                         .toUpper());
    setFootNote(QStringLiteral("保存できない文字：") + unkept.join(u' '),
                QStringLiteral("次の文字はメモに保存できません。閉じると消えます。\n") +
                    codes.join(QStringLiteral("、")));
}

} // namespace tamu::memo
