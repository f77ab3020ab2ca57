#include "clockwindow.h"

#include "aboutdialog.h"
#include "commands.h"
#include "placement.h"
#include "restore.h"
#include "settingsdialog.h"

#include "platform/app.h"
#include "platform/frame.h"
#include "platform/timetext.h"
#include "platform/twips.h"
#include "platform/windowkind.h"
#include "store/storeerror.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCompleter>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>

#include <algorithm>
#include <cstdio>

namespace tamu::clock {

using platform::toTwips;

namespace {

constexpr double kClientWidth = 1875; // twips
constexpr double kClientHeight = 765;

template <typename W>
W* place(W* widget, const char* name, double left, double top, double width, double height) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(platform::twipsRect(left, top, width, height));
    return widget;
}

std::size_t index(CatFrame frame) {
    return std::size_t(frame);
}

// The stand-in for "ＭＳ Ｐゴシック" has wider digits (10 px against 8 at 12 pt), so a time or
// date that fits the original label would lose its first digits here. Such a text is
// condensed just enough to fit the label; the label keeps its place and height.
void setFittedText(QLabel* label, const QString& text) {
    if (label->text() == text)
        return;
    // The date label reaches one pixel past the designed client area; only what shows there
    // counts, less a pixel on each side so that no digit touches the border. A window resized
    // by its border changes nothing.
    const int clientWidth = platform::toPixels(kClientWidth);
    const int room = std::min(label->width(), clientWidth - label->x()) - 2;
    QFont font = label->font();
    font.setStretch(100);
    const qreal width = QFontMetricsF(font).horizontalAdvance(text);
    int stretch = 100;
    if (width > room) {
        stretch = int(100 * room / width);
        font.setStretch(stretch);
        while (stretch > 50 && QFontMetricsF(font).horizontalAdvance(text) > room)
            font.setStretch(--stretch);
    }
    if (label->font().stretch() != stretch)
        label->setFont(font);
    label->setText(text);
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
    m_timer1.setInterval(500);
    connect(&m_timer1, &QTimer::timeout, this, &ClockWindow::tick);
}

void ClockWindow::buildFace() {
    resize(platform::toPixels(QSizeF(kClientWidth, kClientHeight)));

    m_frames = {QPixmap(QStringLiteral(":/assets/cat_a.bmp")),
                QPixmap(QStringLiteral(":/assets/cat_b.bmp")),
                QPixmap(QStringLiteral(":/assets/cat_c.bmp"))};
    m_nek = place(new QLabel(this), "Nek", 0, 0, 600, 765);
    m_nek->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_nek->setLineWidth(2);
    m_nek->setAlignment(Qt::AlignCenter);
    m_nek->installEventFilter(this);
    showFrame(CatFrame::A);

    QFont gothic(QStringLiteral("ＭＳ Ｐゴシック"));
    gothic.setPointSizeF(12);
    m_dt = place(new QLabel(this), "Dt", 680, 0, 1215, 255);
    m_dt->setFont(gothic);
    m_dt->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_tm = place(new QLabel(this), "Tm", 840, 240, 825, 255);
    m_tm->setFont(gothic);
    m_tm->setAlignment(Qt::AlignRight | Qt::AlignTop);

    QFont arial(QStringLiteral("Arial"));
    arial.setPointSizeF(8.25);
    m_command1 =
        place(new QPushButton(QStringLiteral("Memo"), this), "Command1", 620, 510, 590, 255);
    m_command2 =
        place(new QPushButton(QStringLiteral("BMP"), this), "Command2", 1280, 510, 590, 255);
    for (QPushButton* button : {m_command1, m_command2}) {
        button->setFont(arial);
        button->setAutoDefault(false);
    }
    setTabOrder(m_command1, m_command2);
    m_command1->setFocus();
    connect(m_command1, &QPushButton::clicked, this, &ClockWindow::addMemo);
    connect(m_command2, &QPushButton::clicked, this, &ClockWindow::addPicture);
}

void ClockWindow::buildMenu() {
    // Qt's popup menus need no owner window; the menu just lives as long as the clock.
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("M"));
    QAction* mnSet = m_menu->addAction(QStringLiteral("設定(&S)..."));
    mnSet->setObjectName(QStringLiteral("MnSet"));
    QAction* mnVer = m_menu->addAction(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報..."));
    mnVer->setObjectName(QStringLiteral("MnVer"));
    m_menu->addSeparator()->setObjectName(QStringLiteral("MnH1"));
    QAction* mnXt = m_menu->addAction(QStringLiteral("終了(&X)"));
    mnXt->setObjectName(QStringLiteral("MnXt"));
    connect(mnSet, &QAction::triggered, this, &ClockWindow::openSettings);
    connect(mnVer, &QAction::triggered, this, &ClockWindow::openAbout);
    connect(mnXt, &QAction::triggered, this, &QWidget::close);
}

void ClockWindow::load() {
    m_startDir = m_dataDir.startDir();
    m_catPhase = 1;
    const QString settingsFile = m_dataDir.file(store::files::Settings);
    const store::SettingsRecord settings = store::readSettings(settingsFile);
    // A clock whose place could never be saved must not start.
    store::checkWritable(settingsFile, settings);
    m_picDir = settings.picDir;
    m_dateStyle = settings.dateStyle;
    m_memoColor = settings.memoColor;
    m_cdInitialDir = m_picDir;
    placeOnScreenAt(settings.clockLeft, settings.clockTop);
    restoreLastRun();
    showDateTime();
}

void ClockWindow::start() {
    show();
    m_timer1.start();
    if (m_waitingItems > 0)
        QTimer::singleShot(0, this, [this] { tellWaitingItems(); });
}

void ClockWindow::tellWaitingItems() {
    platform::tellUser(this, QMessageBox::Information, kClockTitle,
                       QStringLiteral("メモと画像が多すぎるため、%1 件はまだ開いていません。\n"
                                      "いくつか閉じてから時計を起動し直すと、続きが開きます。")
                           .arg(m_waitingItems));
}

// The outer size counts the window manager's frame, which it tells before the first show.
void ClockWindow::placeOnScreenAt(double left, double top) {
    const QSize outer = size().grownBy(platform::frameExtents(this));
    const TwipsGeometry placed = placeOnScreen(
        {float(left), float(top), float(toTwips(outer.width())), float(toTwips(outer.height()))},
        platform::screenSizeTwips());
    m_place = QPointF(placed.left, placed.top);
    m_lastFramePos = platform::toPixels(m_place);
    platform::moveFrameTo(this, m_lastFramePos);
}

void ClockWindow::restoreLastRun() {
    m_waitingItems = restoreAtStartup(m_dataDir, m_launch);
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
    QFileDialog* cd = openFileDialog();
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
        QMessageBox box(QMessageBox::Warning, kClockTitle, refusal, QMessageBox::Ok, this);
        platform::keepOutOfTaskbar(&box);
        box.exec();
        return;
    }
    pinPicture(m_dataDir, chosenFile, m_launch);
}

// One dialog for the program's life. A file chosen before is offered again in its own folder,
// which wins over the initial directory, as the file name's folder does in the system dialog.
QFileDialog* ClockWindow::openFileDialog() {
    if (!m_cd) {
        m_cd = new QFileDialog(this, QStringLiteral("ファイルを開く"));
        m_cd->setObjectName(QStringLiteral("CD"));
        m_cd->setOption(QFileDialog::DontUseNativeDialog);
        m_cd->setAcceptMode(QFileDialog::AcceptOpen);
        m_cd->setFileMode(QFileDialog::ExistingFile);
        m_cd->setNameFilters(pictureNameFilters(QImageReader::supportedImageFormats()));
        platform::keepOutOfTaskbar(m_cd);
    }
    if (m_cdInitialDir != m_cdShownDir) {
        m_cdShownDir = m_cdInitialDir;
        m_cd->setDirectory(m_cdInitialDir);
    }
    if (!m_chosenFile.isEmpty())
        m_cd->selectFile(m_chosenFile);
    return m_cd;
}

void ClockWindow::showDateTime() {
    const QDateTime now = m_now();
    const QLocale locale = QLocale::system();
    setFittedText(m_dt, dateText(m_dateStyle, now.date(), locale));
    setFittedText(m_tm, platform::timeOfDayText(now.time(), locale));
}

void ClockWindow::tick() {
    showDateTime();
    const CatStep step = catStep(m_catPhase);
    if (step.frame)
        showFrame(*step.frame);
    m_catPhase = step.nextPhase;
}

void ClockWindow::showFrame(CatFrame frame) {
    m_shownFrame = frame;
    m_nek->setPixmap(m_frames[index(frame)]);
}

store::SettingsRecord ClockWindow::settingsAt(QPoint framePos) const {
    const QPointF place = framePos == platform::toPixels(m_place)
                              ? m_place
                              : QPointF(toTwips(framePos.x()), toTwips(framePos.y()));
    return {float(place.x()), float(place.y()), m_picDir, m_dateStyle, m_memoColor};
}

// A failed save keeps the clock open and says why; the next close tries again.
void ClockWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (m_closed)
        return;
    try {
        store::writeSettings(m_dataDir.file(store::files::Settings),
                             settingsAt(platform::framePosition(this)));
    } catch (const store::StoreError& e) {
        event->ignore();
        platform::tellUser(this, QMessageBox::Warning, kClockTitle,
                           QStringLiteral("時計の位置を保存できませんでした。\n%1\n"
                                          "もう一度閉じると保存をやり直します。")
                               .arg(e.message()));
        return;
    }
    m_closed = true;
    m_timer1.stop();
    // Ends every event loop, a dialog's too: an open dialog goes with the process.
    QCoreApplication::exit(0);
}

void ClockWindow::saveOnLostDisplay() {
    if (m_closed)
        return;
    m_closed = true;
    try {
        store::writeSettings(m_dataDir.file(store::files::Settings), settingsAt(m_lastFramePos));
    } catch (const store::StoreError& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(kClockTitle), qPrintable(e.message()));
    }
}

void ClockWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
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
    if (watched != m_nek)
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
                           m_nek->rect().contains(mouse->position().toPoint());
        m_catPress = Qt::NoButton;
        if (click)
            m_menu->popup(mouse->globalPosition().toPoint());
        return true;
    }
    case QEvent::MouseMove:
        return true;
    default:
        return false;
    }
}

void ClockWindow::openSettings() {
    SettingsDialog form2(
        {m_picDir, m_dateStyle, m_memoColor},
        [this](const ClockSettings& chosen) {
            store::SettingsRecord record = settingsAt(platform::framePosition(this));
            record.picDir = chosen.picDir;
            record.dateStyle = chosen.dateStyle;
            record.memoColor = chosen.memoColor;
            store::writeSettings(m_dataDir.file(store::files::Settings), record);
            m_picDir = chosen.picDir;
            m_dateStyle = chosen.dateStyle;
            m_memoColor = chosen.memoColor;
            m_cdInitialDir = m_picDir;
        },
        this);
    form2.exec();
}

void ClockWindow::openAbout() {
    AboutDialog form3(this);
    form3.exec();
}

} // namespace tamu::clock
