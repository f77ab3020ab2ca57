#pragma once

// The memo program shows one sticky memo per process.
//
// - main.cpp reads the hand-off and the memo colour before any window exists (MemoStart), so
//   the clock can hand out its next item while this window is still being built.
// - MemoWindow is the memo: the red stamp bar DT above the text box Text1 (MemoTextBox). Its
//   close saves the memo; a double-click in the text rips it: nothing is saved and the program
//   ends.
// - MemoKeeper holds what the save needs apart from the window system and makes sure a memo is
//   saved once at most, whatever ends the session (close request, signal, lost display).

#include "memokeeper.h"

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
    QString text;    // in the box's form
    QString stamp;
    qint16 color = 1;
};

MemoStart newMemo(const QString& stamp, qint16 color);
MemoStart handedOverMemo(const store::MemoHandoff& handoff, qint16 color);

// The text box's background for a memo colour number; a number outside 1 to 6 gives colour 1.
QColor memoColor(int number);

class MemoWindow : public QWidget {
    Q_OBJECT

public:
    MemoWindow(const store::DataDir& dir, const MemoStart& start);

    std::shared_ptr<MemoKeeper> keeper() const { return m_keeper; }

Q_SIGNALS:
    // The window is done with: closed (and saved) or ripped. The program ends on it.
    void ended();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void rip();

    QLabel* m_stampBar = nullptr;
    MemoTextBox* m_textBox = nullptr;
    std::shared_ptr<MemoKeeper> m_keeper;
};

} // namespace tamu::memo
