#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace tamu::platform {

// The text with a word joiner (U+2060) wherever a Japanese line must not break: Qt's line
// breaker allows a break between any two kana or kanji, cutting words such as ません. A break
// stays allowed after a run of hiragana before kanji, katakana or Latin (where a phrase ends),
// at spaces and where punctuation allows one.
QString keepJapaneseWordsWhole(const QString& text);

// Makes a message box wrap its text only where a line may break, and be at least as wide as the
// window manager's title bar needs for its caption and buttons: a box sized to a short text
// alone gets its caption cut.
void fitMessageBox(QMessageBox& box);

// A message over parent that waits for OK, kept out of the task bar as every window here is and
// wide enough for its caption; the same words go to stderr.
void warn(QWidget* parent, const QString& title, const QString& text);
void inform(QWidget* parent, const QString& title, const QString& text);

} // namespace tamu::platform
