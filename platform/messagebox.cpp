#include "messagebox.h"

#include "windowkind.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include <cstdio>

namespace tamu::platform {

namespace {

// The same words go to stderr, so that a session's log keeps what the user was told.
void showAndWait(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                 const QString& text) {
    std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stderr);
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    keepOutOfTaskbar(&box);
    fitMessageBox(box);
    box.exec();
}

constexpr QChar kWordJoiner(0x2060);

bool isHiragana(char32_t c) {
    return c >= 0x3041 && c <= 0x309F;
}

bool isKatakana(char32_t c) {
    return (c >= 0x30A0 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
           (c >= 0xFF66 && c <= 0xFF9F);
}

bool isKanji(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x3005 && c <= 0x3007);
}

bool isDigit(char32_t c) {
    return c >= u'0' && c <= u'9';
}

bool isLatinWord(char32_t c) {
    return isDigit(c) || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// No break between before and after: hiragana (a particle, an ending) stays with what precedes
// it, and a word of kanji, katakana or Latin letters stays whole, also where the scripts meet.
bool mustJoin(char32_t before, char32_t after) {
    if (isHiragana(after))
        return !QChar::isSpace(before);
    if (isHiragana(before))
        return false;
    const bool japaneseBefore = isKanji(before) || isKatakana(before);
    const bool japaneseAfter = isKanji(after) || isKatakana(after);
    return (japaneseBefore || japaneseAfter) && (japaneseBefore || isLatinWord(before)) &&
           (japaneseAfter || isLatinWord(after));
}

} // namespace

QString keepJapaneseWordsWhole(const QString& text) {
    const QList<uint> characters = text.toUcs4();
    QString joined;
    joined.reserve(text.size() * 2);
    for (qsizetype i = 0; i < characters.size(); ++i) {
        // A number and its counter ("2 番目", "3 行目") are one word across their space.
        const bool counterSpace = characters[i] == u' ' && i > 0 && i + 1 < characters.size() &&
                                  isDigit(characters[i - 1]) && isKanji(characters[i + 1]);
        if (i > 0 && (counterSpace || mustJoin(characters[i - 1], characters[i])))
            joined.append(kWordJoiner);
        joined.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&characters[i]), 1));
        if (counterSpace)
            joined.append(kWordJoiner);
    }
    return joined;
}

void fitMessageBox(QMessageBox& box) {
    if (!box.text().contains(kWordJoiner))
        box.setText(keepJapaneseWordsWhole(box.text()));
    // Window managers draw captions in a bold face of about the application's size, next to up
    // to four buttons (window menu, minimise, maximise, close) as wide as the bar is high.
    QFont font = box.font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int barHeight = metrics.height() + 8;
    const int width = metrics.horizontalAdvance(box.windowTitle()) + 4 * barHeight + 16;
    // QMessageBox fixes its size from its layout's minimum when shown; a spacer row widens it.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

void warn(QWidget* parent, const QString& title, const QString& text) {
    showAndWait(QMessageBox::Warning, parent, title, text);
}

void inform(QWidget* parent, const QString& title, const QString& text) {
    showAndWait(QMessageBox::Information, parent, title, text);
}

} // namespace tamu::platform
