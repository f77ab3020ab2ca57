#include "clockwindow.h"

#include "aboutdialog.h"
#include "commands.h"
#include "placement.h"
#include "restore.h"
#include "settingsdialog.h"

#include "platform/app.h"
#include "platform/frame.h"
#include "platform/messagebox.h"
#include "platform/monitors.h"
#include "platform/timetext.h"
#include "platform/twips.h"
#include "platform/windowkind.h"
#include "store/journal.h"
#include "store/log.h"
#include "store/shared.h"
#include "store/storeerror.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCompleter>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tamu::clock {

using platform::placeChild;
using platform::toTwips;

namespace {

constexpr double kClientWidth = 1875; // twips
constexpr double kClientHeight = 765;

std::size_t index(CatFrame frame) {
    return std::size_t(frame);
}

// The labels were laid out for a Gothic with 8 px digits at 12 pt; the face installed here has
// 10 px digits, so a time or date would lose its first digits. Such a text is condensed just
// enough to fit the label; the label keeps its place and height.
void setFittedText(FaceText* label, const QString& text) {
    // The date label reaches one pixel past the designed client area; only what shows there
    // counts, less a pixel on each side so that no digit touches the border. A window resized
    // by its border changes nothing.
    const int clientWidth = platform::toPixels(kClientWidth);
    label->setFittedText(text, std::min(label->width(), clientWidth - label->x()) - 2);
}

} // namespace

ClockWindow::ClockWindow(store::DataDir dataDir, platform::Launcher launch, QWidget* parent)
    : QWidget(parent)
    , m_dataDir(std::move(dataDir))
    , m_launch(std::move(launch)) {
    setObjectName(QStringLiteral("Form1"));
    platform::useBorderWithoutTitle(this);
    platform::keepOutOfTaskbar(this);
    setWindowIcon(QIcon(QStringLiteral(":/assets/icon.bmp")));
    buildFace();
    buildMenu();
    m_tickTimer.setInterval(500);
    connect(&m_tickTimer, &QTimer::timeout, this, &ClockWindow::tick);
}

void ClockWindow::buildFace() {
    resize(platform::toPixels(QSizeF(kClientWidth, kClientHeight)));

    m_frames = {QPixmap(QStringLiteral(":/assets/cat_a.bmp")),
                QPixmap(QStringLiteral(":/assets/cat_b.bmp")),
                QPixmap(QStringLiteral(":/assets/cat_c.bmp"))};
    m_cat = placeChild(new CatView(this), "Nek", 0, 0, 600, 765);
    m_cat->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_cat->setLineWidth(2);
    m_cat->setAlignment(Qt::AlignCenter);
    m_cat->installEventFilter(this);
    showFrame(CatFrame::A);

    QFont gothic(platform::kGothicFamily);
    gothic.setPointSizeF(12);
    m_dateText = placeChild(new FaceText(this), "Dt", 680, 0, 1215, 255);
    m_dateText->setFont(gothic);
    m_dateText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_timeText = placeChild(new FaceText(this), "Tm", 840, 240, 825, 255);
    m_timeText->setFont(gothic);
    m_timeText->setAlignment(Qt::AlignRight | Qt::AlignTop);

    QFont arial(QStringLiteral("Arial"));
    arial.setPointSizeF(8.25);
    m_memoButton =
        placeChild(new QPushButton(QStringLiteral("Memo"), this), "Command1", 620, 510, 590, 255);
    m_pictureButton =
        placeChild(new QPushButton(QStringLiteral("BMP"), this), "Command2", 1280, 510, 590, 255);
    for (QPushButton* button : {m_memoButton, m_pictureButton}) {
        button->setFont(arial);
        button->setAutoDefault(false);
    }
    setTabOrder(m_memoButton, m_pictureButton);
    m_memoButton->setFocus();
    connect(m_memoButton, &QPushButton::clicked, this, &ClockWindow::addMemo);
    connect(m_pictureButton, &QPushButton::clicked, this, &ClockWindow::addPicture);
}

void ClockWindow::buildMenu() {
    // Qt's popup menus need no owner window; the menu just lives as long as the clock.
    m_catMenu = new QMenu(this);
    m_catMenu->setObjectName(QStringLiteral("M"));
    QAction* settingsAction = m_catMenu->addAction(QStringLiteral("設定(&S)..."));
    settingsAction->setObjectName(QStringLiteral("MnSet"));
    QAction* aboutAction = m_catMenu->addAction(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報..."));
    aboutAction->setObjectName(QStringLiteral("MnVer"));
    QAction* bringBackAction = m_catMenu->addAction(QStringLiteral("破ったメモを戻す(&U)"));
    bringBackAction->setObjectName(QStringLiteral("MnBack"));
    m_catMenu->addSeparator()->setObjectName(QStringLiteral("MnH1"));
    QAction* exitAction = m_catMenu->addAction(QStringLiteral("終了(&X)"));
    exitAction->setObjectName(QStringLiteral("MnXt"));
    connect(settingsAction, &QAction::triggered, this, &ClockWindow::openSettings);
    connect(aboutAction, &QAction::triggered, this, &ClockWindow::openAbout);
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
    connect(bringBackAction, &QAction::triggered, this, &ClockWindow::bringBackRipped);
    connect(m_catMenu, &QMenu::aboutToShow, this, [this, bringBackAction] {
        bringBackAction->setEnabled(store::hasRippedItems(m_dataDir));
    });
    m_catMenu->setAccessibleName(QStringLiteral("メニュー"));

    m_cat->setAccessibleName(QStringLiteral("メニュー (猫)"));
    m_cat->setAccessibleDescription(
        QStringLiteral("クリック、Menu キー、Shift+F10 で設定、バージョン情報、"
                       "破ったメモを戻す、終了のメニュー"));
    m_memoButton->setAccessibleName(QStringLiteral("新しいメモ"));
    m_pictureButton->setAccessibleName(QStringLiteral("ビットマップを貼る"));
    // The Menu key arrives as a context menu request (contextMenuEvent); Shift+F10 does not.
    auto* shiftF10 = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
    connect(shiftF10, &QShortcut::activated, this, &ClockWindow::popUpMenuAtCat);
}

void ClockWindow::popUpMenuAtCat() {
    m_catMenu->popup(m_cat->mapToGlobal(m_cat->rect().center()));
}

void ClockWindow::contextMenuEvent(QContextMenuEvent* event) {
    // The mouse opens the menu on the cat alone (eventFilter); the keyboard from anywhere.
    if (event->reason() != QContextMenuEvent::Keyboard)
        return QWidget::contextMenuEvent(event);
    event->accept();
    popUpMenuAtCat();
}

void ClockWindow::load() {
    m_catPhase = 1;
    const QString settingsFile = m_dataDir.file(store::files::Settings);
    m_settings = store::readSettings(settingsFile);
    store::takeLocalPlace(m_dataDir, m_settings);
    // A clock whose place could never be saved must not start.
    store::checkWritable(settingsFile, m_settings);
    placeOnScreenAt(m_settings.clockLeft, m_settings.clockTop);
    RestoreStart restore = prepareRestore(m_dataDir);
    m_setAside = std::move(restore.setAside);
    m_toRestore = std::move(restore.journals);
    m_waitingItems = int(std::max<qsizetype>(0, m_toRestore.size() - kMostRestoredAtOnce));
    showDateTime();
}

void ClockWindow::start() {
    platform::onMonitorsChanged(this, [this] { keepOnMonitors(); });
    show();
    windowHandle()->installEventFilter(this);
    // The restored items start once the clock has shown its face (the cat's first paint), or
    // after a while should no paint come.
    QTimer::singleShot(2000, this, [this] { startRestoredItems(); });
    m_tickTimer.start();
    if (!m_setAside.isEmpty())
        QTimer::singleShot(0, this, [this] { tellSetAside(std::exchange(m_setAside, {})); });
}

void ClockWindow::startRestoredItems() {
    if (m_restoreStarted)
        return;
    m_restoreStarted = true;
    try {
        startRestored(m_dataDir, std::exchange(m_toRestore, {}), m_launch, kMostRestoredAtOnce);
    } catch (const std::exception& e) {
        platform::reportFatal(kClockTitle, QString::fromUtf8(e.what()));
    }
    if (m_waitingItems > 0)
        tellWaitingItems();
}

// The files are the user's: moved, never deleted, and the box says where they are.
void ClockWindow::tellSetAside(const QStringList& paths) {
    constexpr qsizetype kNamed = 10;
    QStringList names;
    for (qsizetype i = 0; i < paths.size() && i < kNamed; ++i)
        names.append(QStringLiteral("  ") + QFileInfo(paths.at(i)).fileName());
    if (paths.size() > kNamed)
        names.append(QStringLiteral("  ほか %1 件").arg(paths.size() - kNamed));
    platform::warn(
        this, kClockTitle,
        QStringLiteral("開いていたメモと画像のファイルのうち %1 件は、壊れているため"
                       "開けませんでした。\n"
                       "中身はそのまま次のフォルダーへ移してあります:\n  %2\n%3")
            .arg(paths.size())
            .arg(store::shownPaths(QFileInfo(paths.first()).absolutePath()), names.join(u'\n')));
}

void ClockWindow::tellWaitingItems() {
    platform::inform(this, kClockTitle,
                     QStringLiteral("メモと画像が多すぎるため、%1 件はまだ開いていません。\n"
                                    "いくつか閉じてから時計を起動し直すと、続きが開きます。")
                         .arg(m_waitingItems));
}

// The outer size counts the window manager's frame, which it tells before the first show.
void ClockWindow::placeOnScreenAt(double left, double top) {
    const QSize outer = size().grownBy(platform::frameExtents(this));
    const TwipsGeometry placed = placeOnMonitors(
        {float(left), float(top), float(toTwips(outer.width())), float(toTwips(outer.height()))},
        platform::monitorsInTwips());
    m_settings.clockLeft = placed.left;
    m_settings.clockTop = placed.top;
    m_lastFramePos = platform::toPixels(QPointF(placed.left, placed.top));
    platform::moveFrameTo(this, m_lastFramePos);
}

// A monitor gone or the screen shrunk: a clock left on none (or as a strip at its edge, where
// the window manager leaves it) comes into the nearest one as at the start.
void ClockWindow::keepOnMonitors() {
    const QRect frame(platform::framePosition(this), frameGeometry().size());
    const QList<QRectF> monitors = platform::monitorGeometries();
    if (platform::isShown(frame, monitors, platform::kLeastShownPixels))
        return;
    const TwipsGeometry placed =
        placeOnMonitors({float(toTwips(frame.x())), float(toTwips(frame.y())),
                         float(toTwips(frame.width())), float(toTwips(frame.height()))},
                        platform::monitorsInTwips());
    platform::moveFrameTo(this, platform::toPixels(QPointF(placed.left, placed.top)));
}

// The item comes back as the restore brings it: at its place, in the memo colour of now.
void ClockWindow::bringBackRipped() {
    QStringList setAside;
    try {
        restoreLastRipped(m_dataDir, m_launch, &setAside);
        if (!setAside.isEmpty())
            tellSetAside(setAside);
    } catch (const std::exception& e) {
        platform::warn(
            this, kClockTitle,
            QStringLiteral("破ったメモを戻せませんでした。\n%1").arg(QString::fromUtf8(e.what())));
    }
}

// The clock cannot go on without its memo program: a failed start is the run-time error.
void ClockWindow::addMemo() {
    try {
        startNewMemo(m_dataDir, m_launch);
    } catch (const std::exception& e) {
        platform::reportFatal(kClockTitle, QString::fromUtf8(e.what()));
    }
}

void ClockWindow::addPicture() {
    QFileDialog* cd = pictureDialog();
    const int result = cd->exec();
    // Return typed while the file-name completion list is open accepts the dialog and leaves
    // the list open behind it, holding the pointer grab: the clock's next click would only
    // close it.
    for (QCompleter* completer : cd->findChildren<QCompleter*>()) {
        if (completer->popup())
            completer->popup()->hide();
    }
    if (result != QDialog::Accepted)
        return;
    const QString chosenFile = cd->selectedFiles().value(0);
    m_chosenFile = chosenFile;
    if (const QString refusal = pictureRefusal(chosenFile); !refusal.isEmpty()) {
        platform::warn(this, kClockTitle, refusal);
        return;
    }
    pinPicture(m_dataDir, chosenFile, m_launch);
}

// One dialog for the program's life. A file chosen before is offered again in its own folder,
// which wins over the initial directory, as the file name's folder does in the system dialog.
QFileDialog* ClockWindow::pictureDialog() {
    if (!m_pictureDialog) {
        m_pictureDialog = new QFileDialog(this, QStringLiteral("ファイルを開く"));
        m_pictureDialog->setObjectName(QStringLiteral("CD"));
        m_pictureDialog->setOption(QFileDialog::DontUseNativeDialog);
        m_pictureDialog->setAcceptMode(QFileDialog::AcceptOpen);
        m_pictureDialog->setFileMode(QFileDialog::ExistingFile);
        m_pictureDialog->setNameFilters(pictureNameFilters(QImageReader::supportedImageFormats()));
        platform::keepOutOfTaskbar(m_pictureDialog);
    }
    if (m_settings.picDir != m_pictureDialogDir) {
        m_pictureDialogDir = m_settings.picDir;
        m_pictureDialog->setDirectory(m_pictureDialogDir);
    }
    if (!m_chosenFile.isEmpty())
        m_pictureDialog->selectFile(m_chosenFile);
    return m_pictureDialog;
}

// Half the ticks fall in the second shown already: those leave the texts alone.
void ClockWindow::showDateTime() {
    const platform::WallClock now = m_now();
    const QLocale locale = QLocale::system();
    if (now.date != m_shownDate || m_settings.dateStyle != m_shownDateStyle) {
        m_shownDate = now.date;
        m_shownDateStyle = m_settings.dateStyle;
        setFittedText(m_dateText, dateText(m_settings.dateStyle, now.date, locale));
    }
    const int second = now.time.msecsSinceStartOfDay() / 1000;
    if (second != m_shownSecond) {
        m_shownSecond = second;
        setFittedText(m_timeText, platform::timeOfDayText(now.time, locale));
    }
}

void ClockWindow::tick() {
    showDateTime();
    const CatStep step = catStep(m_catPhase);
    if (step.frame)
        showFrame(*step.frame);
    m_catPhase = step.nextPhase;
}

void ClockWindow::showFrame(CatFrame frame) {
    if (frame == m_shownFrame && !m_cat->pixmap().isNull())
        return;
    m_shownFrame = frame;
    m_cat->setPixmap(m_frames[index(frame)]);
}

// Writes settings with the window's frame at framePos: a window still on the pixel of the place
// it was given keeps that place, to the twip.
void ClockWindow::saveSettings(const store::SettingsRecord& settings, QPoint framePos) {
    store::SettingsRecord saved = settings;
    if (framePos != platform::toPixels(QPointF(m_settings.clockLeft, m_settings.clockTop))) {
        saved.clockLeft = toTwips(framePos.x());
        saved.clockTop = toTwips(framePos.y());
    }
    store::keepLocalPlace(m_dataDir, saved);
    store::writeSettings(m_dataDir.file(store::files::Settings), saved);
}

// A failed save keeps the clock open and says why; the next close tries again.
void ClockWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (m_closed)
        return;
    try {
        saveSettings(m_settings, placeToSave());
    } catch (const store::StoreError& e) {
        event->ignore();
        platform::warn(this, kClockTitle,
                       QStringLiteral("時計の位置を保存できませんでした。\n%1\n"
                                      "もう一度閉じると保存をやり直します。")
                           .arg(e.message()));
        return;
    }
    m_closed = true;
    m_tickTimer.stop();
    // Ends every event loop, a dialog's too: an open dialog goes with the process.
    QCoreApplication::exit(0);
}

void ClockWindow::saveOnLostDisplay() {
    if (m_closed)
        return;
    m_closed = true;
    try {
        saveSettings(m_settings, m_lastFramePos);
    } catch (const store::StoreError& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(kClockTitle), qPrintable(e.message()));
    }
}

void ClockWindow::saveForSession() {
    if (m_closed)
        return;
    try {
        saveSettings(m_settings, placeToSave());
    } catch (const store::StoreError& e) {
        // No box: the session manager did not let us interact; the close tries again.
        qCWarning(lcTamu, "%s: %s", qPrintable(kClockTitle), qPrintable(e.message()));
    }
}

QPoint ClockWindow::placeToSave() const {
    return m_shown ? platform::framePosition(this) : m_lastFramePos;
}

void ClockWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (m_shown)
        m_lastFramePos = platform::framePosition(this);
}

// Presses on the date and the time reach here too: labels pass mouse presses to their parent.
void ClockWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    m_dragOffset = event->globalPosition().toPoint() - platform::framePosition(this);
}

void ClockWindow::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragOffset && (event->buttons() & Qt::LeftButton))
        platform::moveFrameTo(this, event->globalPosition().toPoint() - *m_dragOffset);
}

void ClockWindow::mouseReleaseEvent(QMouseEvent*) {
    m_dragOffset.reset();
}

// The cat takes its own presses, so that they never start a drag; a click opens the menu.
bool ClockWindow::eventFilter(QObject* watched, QEvent* event) {
    // A save request can come while the window manager is still taking the window (a session
    // manager asks a new client at once): -1,-1 px was saved under openbox then.
    if (watched == windowHandle() && event->type() == QEvent::Expose) {
        if (!m_shown && windowHandle()->isExposed()) {
            m_shown = true;
            m_lastFramePos = platform::framePosition(this);
            windowHandle()->removeEventFilter(this);
        }
        return false;
    }
    if (watched != m_cat)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        m_catPress = static_cast<QMouseEvent*>(event)->button();
        return true;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const bool click = mouse->button() == m_catPress &&
                           (m_catPress == Qt::LeftButton || m_catPress == Qt::RightButton) &&
                           m_cat->rect().contains(mouse->position().toPoint());
        m_catPress = Qt::NoButton;
        if (click)
            m_catMenu->popup(mouse->globalPosition().toPoint());
        return true;
    }
    case QEvent::MouseMove:
        return true;
    case QEvent::Paint:
        if (!m_restoreStarted)
            QTimer::singleShot(0, this, [this] { startRestoredItems(); });
        return false;
    default:
        return false;
    }
}

void ClockWindow::openSettings() {
    SettingsDialog settingsDialog(
        m_settings,
        [this](const store::SettingsRecord& chosen) {
            saveSettings(chosen, placeToSave());
            m_settings = chosen;
        },
        this);
    settingsDialog.exec();
}

void ClockWindow::openAbout() {
    AboutDialog aboutDialog(this);
    aboutDialog.exec();
}

} // namespace tamu::clock
