#pragma once

// The picture program pins one picture to the desktop per process.
//
// - main.cpp reads the hand-off, loads the picture and only then builds the window; with no
//   picture to show it says "Error!" (showError) and ends without writing anything.
// - PictureWindow shows the picture (Pic) at its natural size: the client area is exactly the
//   picture. It is a PinnedWindow: its journal follows every move, its close records it in the
//   picture list; a double-click rips it: it goes to the ripped items, not to the list, and the
//   program ends.

#include "platform/pinnedwindow.h"
#include "store/records.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace tamu::picture {

inline const QString kPictureTitle = QStringLiteral("Tamutoki <Picture>");

// The picture at path; a null pixmap when there is none or it is no picture the loader takes.
QPixmap loadPicture(const QString& path);

// The "Error!" box; once it is up, the start-up counts as done. A journal handed over with the
// picture is removed first: a picture that cannot be shown does not come back. Returns the
// exit status.
int showError(std::optional<store::Journal> journal = {});

class PictureWindow : public platform::PinnedWindow {
    Q_OBJECT

public:
    // journal: the one handed over with a restored picture; a new picture makes its own.
    PictureWindow(const store::DataDir& dir, const store::PictureTransfer& transfer,
                  const QPixmap& picture, std::optional<store::Journal> journal = {});

protected:
    void buildContent() override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QLabel* m_picture = nullptr;
    QString m_name;
};

} // namespace tamu::picture
