#pragma once

// The memo program shows one sticky memo per process.
//
// - main.cpp reads the hand-off and the memo colour before any window exists (MemoStart), so
//   the clock can hand out its next item while this window is still being built.
// - MemoWindow is the memo: the red stamp bar DT above the text box Text1 (MemoTextBox), both
//   built on the first show. It is a PinnedWindow: its journal follows every change, its close
//   records it in the memo list; a double-click in the text rips it: it goes to the ripped
//   items, not to the list, and the
//   program ends.

#include "platform/pinnedwindow.h"
#include "store/handoff.h"

#include <QColor>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;

namespace tamu::memo {

class MemoTextBox;

inline const QString kMemoTitle = QStringLiteral("Tamutoki <メモ用紙>");

// Where a new memo's frame corner goes, in twips.
inline constexpr QPoint kNewMemoPosition{2280, 2400};

struct MemoStart {
    QPoint position; // the frame's corner, twips
    QString text;    // in its stored form
    // The record a handed-over text was read from: saved as it is while the text is unedited.
    QByteArray record;
    QString stamp;
    qint16 color = 1;
};

MemoStart newMemo(const QString& stamp, qint16 color);
MemoStart handedOverMemo(const store::MemoHandoff& handoff, qint16 color);

// The text box's background for a memo colour number; a number outside 1 to 6 gives colour 1.
QColor memoColor(int number);

class MemoWindow : public platform::PinnedWindow {
    Q_OBJECT

public:
    // journal: the one handed over with a restored memo; a new memo makes its own.
    MemoWindow(const store::DataDir& dir, const MemoStart& start,
               std::optional<store::Journal> journal = {});

protected:
    void buildContent() override;
    void prepareSave() override;

private:
    void takeText();
    void showUnkeptCharacters();

    MemoStart m_start;
    QString m_shownText; // what the box held before any edit

    QLabel* m_stampBar = nullptr;
    MemoTextBox* m_textBox = nullptr;
};

} // namespace tamu::memo
