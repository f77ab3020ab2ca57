#pragma once

// The picture program pins one picture to the desktop per process.
//
// - main.cpp reads the hand-off, loads the picture and only then builds the window; with no
//   picture to show it says "Error!" (showError) and ends without writing anything.
// - PictureWindow shows the picture (Pic) at its natural size: the client area is exactly the
//   picture. Its close saves the picture's entry; a double-click rips it: nothing is saved and
//   the program ends.
// - PictureKeeper holds what the save needs apart from the window system and makes sure the
//   picture is saved once at most, whatever ends the session.

#include "picturekeeper.h"

#include "store/records.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;

namespace tamu::picture {

inline const QString kPictureTitle = QStringLiteral("Tamutoki <Picture>");

// The picture at path; a null pixmap when there is none or it is no picture the loader takes.
QPixmap loadPicture(const QString& path);

// The "Error!" box; once it is up, the start-up counts as done. Returns the exit status.
int showError();

class PictureWindow : public QWidget {
    Q_OBJECT

public:
    PictureWindow(const store::DataDir& dir, const store::PictureTransfer& transfer,
                  const QPixmap& picture);

    std::shared_ptr<PictureKeeper> keeper() const { return m_keeper; }

Q_SIGNALS:
    // The window is done with: closed (and saved) or ripped. The program ends on it.
    void ended();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void rip();

    QLabel* m_picture = nullptr;
    std::shared_ptr<PictureKeeper> m_keeper;
};

} // namespace tamu::picture
