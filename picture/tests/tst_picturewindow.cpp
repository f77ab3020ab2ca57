/*
 * Checks the picture program's parts against real files in temporary data directories: loading,
 * the window's geometry, what closing and ripping leave on disk, a journal write that fails, and
 * the error box. Most window tests build a picture with DataFiles, hand it to a PictureWindow
 * together with a place in twips, act on the window and then read the data files back. Window
 * places are in pixels and file places in twips, 15 to a pixel, so the expected numbers differ by
 * that factor.
 */
#include "picture/picturewindow.h"

#include "store/codepage.h"
#include "store/handoff.h"
#include "store/journal.h"
#include "store/testing/datafiles.h"
#include "store/testing/smalldisk.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tamu;
using picture::PictureWindow;

namespace {

// Adds real image files to the store's data file helper, which supplies the directory and the
// reading and writing.
class DataFiles : public store::testing::DataFiles {
public:
    QString picture(const QString& name, QSize size, const char* format = "BMP") const {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        image.save(path(name), format);
        return path(name);
    }
};

// Finds the label by its object name, since the window keeps it private; null if the name in the
// constructor changes.
QLabel* pic(const PictureWindow& window) {
    return window.findChild<QLabel*>(QStringLiteral("Pic"));
}

} // namespace

class TestPictureWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadPicture_data();
    void loadPicture();
    void windowIsThePicture();
    void closeSaves_data();
    void closeSaves();
    void ripWritesNothing();
    void failedJournalWriteIsMarked();
    void errorBox();
};

void TestPictureWindow::loadPicture_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // written as is; empty: a real picture
    QTest::addColumn<QSize>("size");         // invalid: no picture
    QTest::newRow("bitmap") << QStringLiteral("a.bmp") << QByteArray() << QSize(100, 50);
    QTest::newRow("commas in the path")
        << QStringLiteral("a,b,c.bmp") << QByteArray() << QSize(3, 7);
    QTest::newRow("Japanese name") << QStringLiteral("写真.bmp") << QByteArray() << QSize(1, 1);
    QTest::newRow("text named .bmp")
        << QStringLiteral("t.bmp") << QByteArray("no picture\r\n") << QSize();
    // An empty but non-null array: the test writes a 0-byte file for it, whereas the null
    // QByteArray() of the next row writes nothing and leaves the file missing.
    QTest::newRow("empty file") << QStringLiteral("e.bmp") << QByteArray("") << QSize();
    QTest::newRow("missing") << QStringLiteral("missing.bmp") << QByteArray() << QSize();
    QTest::newRow("empty path") << QString() << QByteArray() << QSize();
    // The path is then the data directory itself, which exists but cannot be read as a picture.
    QTest::newRow("directory") << QStringLiteral(".") << QByteArray() << QSize();
}

void TestPictureWindow::loadPicture() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QSize, size);
    DataFiles files;
    QString path = name.isEmpty() ? QString() : files.path(name);
    // A valid size asks for a real picture, a non-null content for those very bytes; with neither,
    // nothing is created.
    if (size.isValid())
        files.picture(name, size);
    else if (!content.isNull())
        files.write(name, content);
    // The qualified name is needed: a plain loadPicture would find this test slot. The new
    // variable does not hide the namespace, as a name before :: is looked up among namespaces and
    // types only.
    const QPixmap picture = picture::loadPicture(path);
    QCOMPARE(picture.isNull(), !size.isValid());
    if (size.isValid())
        QCOMPARE(picture.size(), size);
}

void TestPictureWindow::windowIsThePicture() {
    DataFiles files;
    const QString path = files.picture(QStringLiteral("p, 1.bmp"), {100, 50});
    // The path holds a comma, so it must stand in quotes for the two numbers after it to be read
    // as the place.
    files.write(store::files::Transfer, "\"" + store::encodeCp932(path) + "\",2220,2055\r\n");
    const auto handoff = store::takePictureHandoff(files.dir());
    QVERIFY(handoff);
    QCOMPARE(handoff->path, path);
    PictureWindow window(files.dir(), *handoff, picture::loadPicture(handoff->path));
    QCOMPARE(window.windowTitle(), QStringLiteral("DoubleClick to rip this picture."));
    QVERIFY(window.windowFlags().testFlag(Qt::Tool));
    // 2220 / 15 = 148 and 2055 / 15 = 137.
    QCOMPARE(window.pos(), QPoint(148, 137));
    // Equal minimum and maximum are what setFixedSize leaves, so the user cannot resize the window
    // away from the picture.
    QCOMPARE(window.minimumSize(), QSize(100, 50)); // 1500 x 750 twips
    QCOMPARE(window.maximumSize(), QSize(100, 50));
    QCOMPARE(pic(window)->geometry(), QRect(0, 0, 100, 50));
    QCOMPARE(pic(window)->pixmap().size(), QSize(100, 50));
}

void TestPictureWindow::closeSaves_data() {
    QTest::addColumn<bool>("listExists");
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QByteArray>("kept"); // what stays before the new line
    const QByteArray twoLines = "\"/a.bmp\",1,2\r\n\"/b.bmp\",3,4\r\n";
    // A list holding just a line break counts as empty: the break is not kept before the new line.
    QTest::newRow("empty list") << true << QByteArray("\r\n") << QByteArray();
    QTest::newRow("list of 2 lines") << true << twoLines << twoLines;
    QTest::newRow("0-byte list") << true << QByteArray("") << QByteArray();
    QTest::newRow("no list") << false << QByteArray() << QByteArray();
}

void TestPictureWindow::closeSaves() {
    QFETCH(bool, listExists);
    QFETCH(QByteArray, list);
    QFETCH(QByteArray, kept);
    DataFiles files;
    if (listExists)
        files.write(store::files::PictureList, list);
    const QString path = files.picture(QStringLiteral("写真, 1.bmp"), {4, 4});

    PictureWindow window(files.dir(), {path, 2220, 2055}, picture::loadPicture(path));
    // The saved place must be this one and not the one handed over: -10 and 20 pixels become -150
    // and 300 twips. The window is never shown, and closing it must save all the same.
    window.move(-10, 20);
    QSignalSpy ended(&window, &PictureWindow::ended);
    window.close();
    QCOMPARE(ended.count(), 1);

    const QByteArray line = "\"" + store::encodeCp932(path) + "\",-150,300\r\n";
    QCOMPARE(files.read(store::files::PictureList), kept + line);
}

void TestPictureWindow::ripWritesNothing() {
    DataFiles files;
    files.write(store::files::PictureList, "\r\n");
    const QString path = files.picture(QStringLiteral("p.bmp"), {40, 30});
    // Taken before the window exists, so that the comparison at the end covers what the window did
    // over its whole life.
    const auto before = files.snapshot();
    PictureWindow window(files.dir(), {path, 2220, 2055}, picture::loadPicture(path));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy ended(&window, &PictureWindow::ended);
    // The click lands in the middle of the label, which leaves it unhandled; Qt then passes it to
    // the parent window, whose handler rips the picture.
    QTest::mouseDClick(pic(window), Qt::LeftButton, {}, QPoint(20, 15));
    QVERIFY(!window.isVisible());
    QCOMPARE(ended.count(), 1);
    // Neither a second close nor a direct save may bring a ripped picture back into the list.
    window.close();
    QVERIFY(!window.keeper()->save());
    QCOMPARE(files.snapshot(), before);
}

// The place of a picture moved while the disk is full: a mark on the window until the journal,
// tried again each second, has it.
void TestPictureWindow::failedJournalWriteIsMarked() {
    const store::testing::SmallDisk disk(store::testing::kInitialFiles);
    if (!disk.mounted())
        QSKIP("mounting a small tmpfs needs root");
    DataFiles files;
    // The picture lies outside the small disk, so filling that disk affects the journal and not
    // the loading.
    const QString path = files.picture(QStringLiteral("p.bmp"), {120, 90});
    PictureWindow window(disk.dir(), {path, 2220, 2055}, picture::loadPicture(path));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The place in twips held by the only picture journal; (0, 0) when there is none or more than
    // one, which matches none of the places expected below.
    const auto journalPlace = [&disk]() -> QPoint {
        const QStringList names = QDir(disk.dir().file(store::files::OpenItems))
                                      .entryList({QStringLiteral("P-*.jrn")}, QDir::Files);
        if (names.size() != 1)
            return {};
        const auto item = std::get<store::PictureEntry>(store::readJournal(disk.dir(), names[0]));
        return {item.left, item.top};
    };
    // Looked up afresh at each call, because the mark may not exist until a write has failed.
    const auto mark = [&window] {
        return window.findChild<QLabel*>(QStringLiteral("journalFailedMark"));
    };
    window.move(10, 20);
    // Polled, since the journal need not be written by the time move() returns; 10 and 20 pixels
    // are 150 and 300 twips.
    QTRY_COMPARE(journalPlace(), QPoint(150, 300));

    QVERIFY(disk.fill());
    window.move(30, 40);
    QTRY_VERIFY(mark() && mark()->isVisible());
    // The failed write must leave the last good place readable instead of a cut or empty journal.
    QCOMPARE(journalPlace(), QPoint(150, 300));
    // QRect::bottom() is the last row inside the rectangle, hence height - 1 for a mark flush with
    // the window's lower edge.
    QCOMPARE(mark()->geometry().bottom(), window.height() - 1);

    disk.free();
    // No further move is made: the retry alone must bring the place to 30 x 15 = 450 and 40 x 15 =
    // 600.
    QTRY_COMPARE(journalPlace(), QPoint(450, 600));
    QVERIFY(mark()->isHidden());
}

void TestPictureWindow::errorBox() {
    QString text, title;
    // Starts as something other than the expected NoIcon, so the check below fails if the box was
    // never inspected.
    QMessageBox::Icon icon = QMessageBox::Critical;
    QList<QAbstractButton*> buttons;
    QIcon buttonIcon;
    // showError blocks until its box is closed, so the inspection is queued first and runs inside
    // the box's own event loop. It copies out what is checked later, as the box is gone once
    // showError returns; the button pointers dangle by then, and only their number may be used.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        buttons = box->buttons();
        buttonIcon = box->button(QMessageBox::Ok)->icon();
        box->button(QMessageBox::Ok)->click();
    });
    QCOMPARE(picture::showError(), 1);
    QCOMPARE(text, QStringLiteral("Error!"));
    QCOMPARE(title, QStringLiteral("Tamutoki <Picture>"));
    QCOMPARE(icon, QMessageBox::NoIcon);
    QCOMPARE(buttons.size(), 1);
    QVERIFY(buttonIcon.isNull());
}

QTEST_MAIN(TestPictureWindow)
#include "tst_picturewindow.moc"
