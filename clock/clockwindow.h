#pragma once

#include "clockface.h"

#include "platform/launch.h"
#include "platform/timetext.h"
#include "store/datafiles.h"
#include "store/records.h"

#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QFileDialog;
class QLabel;
class QMenu;
class QPushButton;

// The clock program's one window (Form1) and the program state it carries.
//
// Life: the constructor builds the face while the window is hidden; load() runs the start
// sequence (settings read, window placed, last run moved into the journal, first date and
// time); start() shows the window, starts the half-second tick and, once the face has painted,
// the programs of the restored items. Every way the window goes away (Exit, a
// close request, a signal, the session manager's Die) ends in closeEvent, which saves the
// settings once and ends the program; a broken display saves through saveOnLostDisplay().
namespace tamu::clock {

inline const QString kClockTitle = QStringLiteral("Tamutoki");

class ClockWindow : public QWidget {
    Q_OBJECT

public:
    explicit ClockWindow(store::DataDir dataDir,
                         platform::Launcher launch = platform::defaultLauncher(),
                         QWidget* parent = nullptr);

    // Throws StoreError when the settings or the last run's lists cannot be read.
    void load();
    void start();

    // From an exit handler when the display is gone: saves from state kept on every move.
    void saveOnLostDisplay();
    // The session manager's save: the settings with the window's place now; the clock goes on.
    void saveForSession();

    // Test hooks: a fixed moment for the date and time, and a tick without waiting for the timer.
    void setNow(std::function<platform::WallClock()> now) { m_now = std::move(now); }
    void tick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void buildFace();
    void showDateTime();
    void buildMenu();
    void popUpMenuAtCat();
    void placeOnScreenAt(double left, double top);
    void keepOnMonitors();
    void startRestoredItems();
    void tellWaitingItems();
    void tellSetAside(const QStringList& paths);
    void addMemo();
    void bringBackRipped();
    void addPicture();
    QFileDialog* pictureDialog();
    void showFrame(CatFrame frame);
    void openSettings();
    void openAbout();
    void saveSettings(const store::SettingsRecord& settings, QPoint framePos);
    QPoint placeToSave() const;

    // Program state.
    store::DataDir m_dataDir;
    // As read at start, the place made to fit the screen (in twips): an untouched window saves
    // back exactly what it read. The settings dialog changes the rest.
    store::SettingsRecord m_settings;
    qint16 m_catPhase = 1;
    // Until the window has shown (the window manager placed and mapped it), the place it is put
    // at: what the X server says of a window still on its way is not a place it was shown at.
    QPoint m_lastFramePos;
    bool m_shown = false;
    bool m_closed = false;
    QStringList m_toRestore; // journal files whose programs start once the clock shows
    bool m_restoreStarted = false;
    int m_waitingItems = 0;             // items the restore left in the journal
    QStringList m_setAside;             // journal files the restore found damaged
    std::optional<QPoint> m_dragOffset; // only when the window manager cannot move us
    Qt::MouseButton m_catPress = Qt::NoButton;

    platform::Launcher m_launch;
    std::function<platform::WallClock()> m_now = &platform::localNow;
    std::array<QPixmap, 3> m_frames;
    CatFrame m_shownFrame = CatFrame::A;
    QDate m_shownDate;
    qint16 m_shownDateStyle = 0;
    int m_shownSecond = -1;

    CatView* m_cat = nullptr;
    FaceText* m_dateText = nullptr;
    FaceText* m_timeText = nullptr;
    QPushButton* m_memoButton = nullptr;
    QPushButton* m_pictureButton = nullptr;
    QMenu* m_catMenu = nullptr;
    // Made at the first "BMP"; kept so that it offers the last choice.
    QFileDialog* m_pictureDialog = nullptr;
    QString m_pictureDialogDir; // the start directory the dialog was last given
    QString m_chosenFile;       // the file chosen last, offered again
    QTimer m_tickTimer;
};

} // namespace tamu::clock
