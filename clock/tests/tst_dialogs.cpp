/*
 * Drives the settings and About dialogs with key, mouse and input-method events, then compares
 * what the widgets show, what lands in the settings file and what lands on the clipboard. Before
 * each test row init makes a new temporary directory and a fresh SettingsFile, whose store
 * function is handed to the settings dialog and writes through writeSettings. Widgets are looked
 * up by object name, numbered options by a prefix and a number, so those names are part of what is
 * tested. Stored files are compared byte for byte, including the CP932 encoding and the CRLF at
 * the end. Places and swatches are compared in pixels.
 */
#include "aboutdialog.h"
#include "settingsdialog.h"

#include "child.h"

#include "platform/color.h"
#include "platform/twips.h"
#include "store/records.h"
#include "store/storeerror.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTest>

// Lets settingsOk_data keep a whole record in one column and QFETCH take it out again. The macro
// must stand at global scope, before the first use of the type in a column.
Q_DECLARE_METATYPE(tamu::store::SettingsRecord)

using tamu::clock::AboutDialog;
using tamu::clock::SettingsDialog;
using tamu::store::SettingsRecord;

namespace {

// The clock window's place, in twips: the dialog opens with it and hands it back with every
// confirmed setting.
constexpr double kClockLeft = 1234;
// Both numbers are whole, so each line expected from a confirmed dialog starts with 1234,567.
constexpr double kClockTop = 567;

// Takes ints because the data columns are ints. The casts lose nothing for values from -32768 to
// 32767, and -32768 is the lowest one a row uses.
SettingsRecord opening(const QString& picDir, int dateStyle, int memoColor) {
    return {kClockLeft, kClockTop, picDir, qint16(dateStyle), qint16(memoColor)};
}

// A file that cannot be opened reads as empty, just like one of 0 bytes. A test that has to tell
// the two apart must also ask whether the file exists or count the files.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Stores as the clock does, counting the calls and keeping the message of a failure.
struct SettingsFile {
    // Read at the moment of storing, so a test may still change it after init, as
    // settingsStoreFailure does.
    QString path;
    int calls = 0;
    QString failure;

    // The closure keeps a pointer to this object, not a copy of it: the counts and the message
    // arrive here, and the object must outlive every dialog that can still call the closure.
    SettingsDialog::Store store() {
        return [this](const SettingsRecord& s) {
            // Counted before the write, so an attempt that fails counts too; settingsStoreFailure
            // expects 1.
            ++calls;
            try {
                tamu::store::writeSettings(path, s);
            } catch (const tamu::store::StoreError& error) {
                failure = error.message();
                // Thrown on after the message is kept, because the dialog must learn of the
                // failure to stay open and report it.
                throw;
            }
        };
    }
};

// With prefix "Dte" and number 3 this looks up "Dte3". The joined name is a temporary that lives
// until the whole expression ends, so the pointer passed to child stays valid during the call.
QRadioButton* option(QWidget& dialog, const char* prefix, int number) {
    return child<QRadioButton>(dialog, QByteArray(prefix + QByteArray::number(number)).constData());
}

// Which option of a group is selected: 0 for none, -1 for more than one.
int selected(QWidget& dialog, const char* prefix, int count) {
    int found = 0;
    for (int i = 1; i <= count; ++i) {
        // A second selected option turns the result to -1, and a third leaves it there, since -1
        // counts as found too. With options 1, 2 and 3 selected the steps are 1, -1, -1.
        if (option(dialog, prefix, i)->isChecked())
            found = found ? -1 : i;
    }
    return found;
}

// Edits the box as a user would instead of calling setText. An empty text just clears the box.
void typeDirectory(SettingsDialog& dialog, const QString& text) {
    auto* defDir = child<QLineEdit>(dialog, "DefDir");
    defDir->selectAll();
    // Removes the selected text; in a box that is already empty the key changes nothing.
    QTest::keyClick(defDir, Qt::Key_Delete);
    // Keys for ASCII, a committed input-method text for the rest, as Japanese is typed.
    for (const QChar c : text) {
        // Works on single UTF-16 units, which suits the characters used here: a comma, a space or
        // a quote goes as a key, while é (U+00E9) and 写 take the other branch.
        if (c.unicode() < 0x80) {
            QTest::keyClicks(defDir, QString(c));
        } else {
            // The event carries no preedit text and replaces nothing, so each character is
            // inserted at the cursor, behind those typed before it.
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(defDir, &commit);
        }
    }
    // A failed comparison returns from this helper alone. The test is marked as failed, but its
    // caller runs on.
    QCOMPARE(defDir->text(), text);
}

// Number 0 clicks nothing, so the selection stays as the dialog opened with it.
void choose(SettingsDialog& dialog, const char* prefix, int number) {
    if (number)
        QTest::mouseClick(option(dialog, prefix, number), Qt::LeftButton);
}

// The box's words as read: without the joiners that only steer its line breaks.
QString wordsOf(const QMessageBox* box) {
    // text() returns a copy, so the box itself keeps its joiners. U+2060 is invisible but still a
    // character, and would stop a search for the plain failure message from matching.
    return box->text().remove(QChar(0x2060));
}

// Gives null when there is no box below the dialog or the one found is hidden, for example after
// accept(). It can be asked right after a click only because that click returns while the box is
// still open.
QMessageBox* message(QWidget& dialog) {
    auto* box = dialog.findChild<QMessageBox*>();
    return box && box->isVisible() ? box : nullptr;
}

} // namespace

// Qt Test runs each private slot as a test, apart from init, which it calls before every row, and
// the slots ending in _data, which fill the table for the test of the same name.
class TestDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void settingsOpening_data();
    void settingsOpening();
    void settingsOk_data();
    void settingsOk();
    void settingsCancel_data();
    void settingsCancel();
    void settingsRefusesQuote();
    void settingsStoreFailure_data();
    void settingsStoreFailure();
    void settingsSwatches();

    void placedOverClock_data();
    void placedOverClock();

    void aboutCopy_data();
    void aboutCopy();
    void aboutEnter_data();
    void aboutEnter();
    void aboutEscapeLeavesItOpen();
    void aboutShowsIconAndMark();
    void layoutsKeepClear();

private:
    // Deleting the object removes the directory with all its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    // A member, so it outlives the dialogs, which are locals of the tests.
    SettingsFile m_file;
};

// The new directory is made before the old one is deleted, and the count and failure message start
// afresh, so nothing passes from one row to the next. If the check here fails, Qt Test does not
// run the test function for that row.
void TestDialogs::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_file = SettingsFile();
    m_file.path = m_dir->filePath(QStringLiteral("Tamu.dat"));
}

// The last two columns hold what selected() must give. A style outside 1 to 3 or a colour outside
// 1 to 6 must open with no option selected, which is 0, and not with a default; the rows try
// values both below and above each range.
void TestDialogs::settingsOpening_data() {
    QTest::addColumn<QString>("picDir");
    QTest::addColumn<int>("dateStyle");
    QTest::addColumn<int>("memoColor");
    QTest::addColumn<int>("dateOption");
    QTest::addColumn<int>("colorOption");

    QTest::newRow("defaults") << QString() << 1 << 1 << 1 << 1;
    QTest::newRow("style 2, colour 6") << QStringLiteral("/home/u/写真") << 2 << 6 << 2 << 6;
    QTest::newRow("style 3, colour 3") << QStringLiteral("/tmp") << 3 << 3 << 3 << 3;
    QTest::newRow("style 7, colour 0") << QStringLiteral("/tmp") << 7 << 0 << 0 << 0;
    QTest::newRow("style 0, colour 7") << QStringLiteral("x") << 0 << 7 << 0 << 0;
    QTest::newRow("style -1, colour -32768") << QStringLiteral("x") << -1 << -32768 << 0 << 0;
}

void TestDialogs::settingsOpening() {
    QFETCH(QString, picDir);
    QFETCH(int, dateStyle);
    QFETCH(int, memoColor);
    QFETCH(int, dateOption);
    QFETCH(int, colorOption);

    SettingsDialog dialog(opening(picDir, dateStyle, memoColor), m_file.store());
    dialog.show();
    QCOMPARE(child<QLineEdit>(dialog, "DefDir")->text(), picDir);
    QCOMPARE(selected(dialog, "Dte", 3), dateOption);
    QCOMPARE(selected(dialog, "C", 6), colorOption);
}

// Option 0 leaves a group alone. The last column is the complete file expected: left, top, the
// directory in double quotes, date style and memo colour.
void TestDialogs::settingsOk_data() {
    QTest::addColumn<SettingsRecord>("opened");
    QTest::addColumn<QString>("typed"); // a null text: the directory is left as it is
    QTest::addColumn<int>("dateOption");
    QTest::addColumn<int>("colorOption");
    QTest::addColumn<bool>("byEnter");
    QTest::addColumn<QByteArray>("line");

    const SettingsRecord pics = opening(QStringLiteral("/home/u/pics"), 1, 1);
    // Shows that a stored 7 and 0, which no option can display, go back unchanged when the user
    // selects nothing.
    const SettingsRecord outOfRange = opening(pics.picDir, 7, 0);
    QTest::newRow("no change") << pics << QString() << 0 << 0 << false
                               << QByteArray("1234,567,\"/home/u/pics\",1,1\r\n");
    QTest::newRow("no change, Enter")
        << pics << QString() << 0 << 0 << true << QByteArray("1234,567,\"/home/u/pics\",1,1\r\n");
    QTest::newRow("style 3, colour 4")
        << pics << QString() << 3 << 4 << false << QByteArray("1234,567,\"/home/u/pics\",3,4\r\n");
    QTest::newRow("style 2, colour 6, Enter")
        << pics << QString() << 2 << 6 << true << QByteArray("1234,567,\"/home/u/pics\",2,6\r\n");
    QTest::newRow("out of range kept") << outOfRange << QString() << 0 << 0 << false
                                       << QByteArray("1234,567,\"/home/u/pics\",7,0\r\n");
    QTest::newRow("out of range replaced") << outOfRange << QString() << 1 << 5 << false
                                           << QByteArray("1234,567,\"/home/u/pics\",1,5\r\n");
    // QStringLiteral("") is empty but not null, so settingsOk does clear the box in this row,
    // while QString() in the others leaves it untouched.
    QTest::newRow("empty directory")
        << pics << QStringLiteral("") << 0 << 0 << false << QByteArray("1234,567,\"\",1,1\r\n");
    // In CP932 写 is 8E CA and 真 is 90 5E, and 5E is also the ASCII code of ^, hence that character
    // in the literal. The comma and the space before the closing quote must come through as typed.
    QTest::newRow("Japanese directory, comma and spaces")
        << pics << QStringLiteral("/home/u/写真, 2 ") << 0 << 2 << false
        << QByteArray("1234,567,\"/home/u/\x8e\xca\x90^, 2 \",1,2\r\n");
}

// Even a row without a change must store once. Return is sent to the directory box and not to a
// button, so the dialog has to turn the key into a confirmation.
void TestDialogs::settingsOk() {
    QFETCH(SettingsRecord, opened);
    QFETCH(QString, typed);
    QFETCH(int, dateOption);
    QFETCH(int, colorOption);
    QFETCH(bool, byEnter);
    QFETCH(QByteArray, line);

    SettingsDialog dialog(opened, m_file.store());
    dialog.show();
    if (!typed.isNull())
        typeDirectory(dialog, typed);
    choose(dialog, "Dte", dateOption);
    choose(dialog, "C", colorOption);
    if (byEnter)
        QTest::keyClick(child<QLineEdit>(dialog, "DefDir"), Qt::Key_Return);
    else
        QTest::mouseClick(child<QPushButton>(dialog, "Command1"), Qt::LeftButton);

    QCOMPARE(m_file.calls, 1);
    QCOMPARE(readAll(m_file.path), line);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
}

// The numbers stand for the branches in settingsCancel: 0 clicks Command2, 1 presses Escape, and
// anything else closes the window.
void TestDialogs::settingsCancel_data() {
    QTest::addColumn<int>("way");
    QTest::newRow("キャンセル") << 0;
    QTest::newRow("Esc") << 1;
    QTest::newRow("close button") << 2;
}

// The file is written beforehand and then all three settings are changed in the dialog, so a store
// by mistake would alter its bytes. The call count would reveal even one that wrote the same bytes
// again.
void TestDialogs::settingsCancel() {
    QFETCH(int, way);
    const SettingsRecord opened = opening(QStringLiteral("/home/u"), 2, 3);
    tamu::store::writeSettings(m_file.path, opened);
    const QByteArray before = readAll(m_file.path);

    SettingsDialog dialog(opened, m_file.store());
    dialog.show();
    typeDirectory(dialog, QStringLiteral("/elsewhere"));
    choose(dialog, "Dte", 3);
    choose(dialog, "C", 6);
    // Escape is sent to the option clicked last, so the key has to pass from a child widget up to
    // the dialog.
    if (way == 0)
        QTest::mouseClick(child<QPushButton>(dialog, "Command2"), Qt::LeftButton);
    else if (way == 1)
        QTest::keyClick(child<QRadioButton>(dialog, "C6"), Qt::Key_Escape);
    else
        QVERIFY(dialog.close());

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(m_file.calls, 0);
    QCOMPARE(readAll(m_file.path), before);
}

// The settings line puts the directory between double quotes, so one inside it cannot be told from
// the end. The dialog must refuse before it calls the store: the count stays 0 and no file
// appears.
void TestDialogs::settingsRefusesQuote() {
    SettingsDialog dialog(opening(QStringLiteral("/home/u"), 1, 1), m_file.store());
    dialog.show();
    typeDirectory(dialog, QStringLiteral("/home/u/\"pics\""));
    choose(dialog, "C", 2);
    QTest::mouseClick(child<QPushButton>(dialog, "Command1"), Qt::LeftButton);

    QMessageBox* box = message(dialog);
    QVERIFY(box);
    QVERIFY(box->text().contains(u'"'));
    QCOMPARE(m_file.calls, 0);
    QVERIFY(!QFile::exists(m_file.path));
    QVERIFY(dialog.isVisible());
    QCOMPARE(child<QLineEdit>(dialog, "DefDir")->text(), QStringLiteral("/home/u/\"pics\""));

    // Mended, the same opening stores.
    box->accept();
    typeDirectory(dialog, QStringLiteral("/home/u/pics"));
    QTest::mouseClick(child<QPushButton>(dialog, "Command1"), Qt::LeftButton);
    // Colour 2 was chosen before the refusal and not again after it, so the final 2 shows that the
    // refusal kept the other entries.
    QCOMPARE(readAll(m_file.path), QByteArray("1234,567,\"/home/u/pics\",1,2\r\n"));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

// The first row fails because the folder for the file does not exist, the second because é has no
// code in CP932.
void TestDialogs::settingsStoreFailure_data() {
    QTest::addColumn<bool>("missingDirectory");
    QTest::addColumn<QString>("typed");
    QTest::newRow("directory of the settings file gone") << true << QStringLiteral("/home/u");
    QTest::newRow("character outside the code page") << false << QStringLiteral("/home/café");
}

void TestDialogs::settingsStoreFailure() {
    QFETCH(bool, missingDirectory);
    QFETCH(QString, typed);
    if (missingDirectory)
        m_file.path = m_dir->filePath(QStringLiteral("gone/Tamu.dat"));
    else
        tamu::store::writeSettings(m_file.path, {500, 500, QStringLiteral("/old"), 1, 1});
    // In the row with the missing folder this is empty, and so is the second reading below; there
    // the file count carries the proof.
    const QByteArray before = readAll(m_file.path);
    SettingsDialog dialog(opening(QStringLiteral("/old"), 1, 1), m_file.store());
    dialog.show();
    typeDirectory(dialog, typed);
    choose(dialog, "Dte", 2);
    QTest::mouseClick(child<QPushButton>(dialog, "Command1"), Qt::LeftButton);

    // Unlike a quote, these failures show up in the store itself, so it is called once.
    QCOMPARE(m_file.calls, 1);
    QVERIFY(!m_file.failure.isEmpty());
    QMessageBox* box = message(dialog);
    QVERIFY(box);
    QVERIFY2(wordsOf(box).contains(m_file.failure), qPrintable(wordsOf(box)));
    QVERIFY(dialog.isVisible());
    QCOMPARE(readAll(m_file.path), before);
    // Hidden files are included so that a temporary file left by a failed write would be counted.
    // Folders are not: the first row must leave nothing, the second just the settings file written
    // above.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(),
             missingDirectory ? 0 : 1);
}

// Each swatch shows, inside a black border, the colour a memo gets with the option beside it.
void TestDialogs::settingsSwatches() {
    SettingsDialog dialog({}, m_file.store());
    dialog.show();
    // The array counts from 0 and the widget names from 1, so entry 0 belongs to "Co1".
    for (std::size_t i = 0; i < tamu::store::kMemoColorValues.size(); ++i) {
        const QByteArray name = "Co" + QByteArray::number(qsizetype(i + 1));
        const QColor fill = tamu::platform::fromColorValue(tamu::store::kMemoColorValues[i]);
        const QImage image = child<QWidget>(dialog, name.constData())->grab().toImage();
        // grab() delivers device pixels, so this size holds at a device pixel ratio of 1. The
        // border is pixel 0 and pixel 24 of each direction, which leaves 1 to 23 for the fill.
        QCOMPARE(image.size(), QSize(25, 25));
        QCOMPARE(image.pixelColor(1, 1), fill);
        QCOMPARE(image.pixelColor(12, 12), fill);
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::black));
        QCOMPARE(image.pixelColor(24, 24), QColor(Qt::black));
    }
}

// Centring adds half the difference in size to the clock's place. For the settings dialog that is
// 300 + (125 - 295) / 2 = 215 and 250 + (51 - 177) / 2 = 187.
void TestDialogs::placedOverClock_data() {
    QTest::addColumn<bool>("about");
    QTest::addColumn<QPoint>("clock");
    QTest::addColumn<QPoint>("placed");

    // The clock's outer size is 125 x 51 px; the dialogs' 295 x 177 and 241 x 239.
    QTest::newRow("settings, centred") << false << QPoint(300, 250) << QPoint(215, 187);
    // Here 300 + (125 - 241) / 2 = 242 and 250 + (51 - 239) / 2 = 156.
    QTest::newRow("about, centred") << true << QPoint(300, 250) << QPoint(242, 156);
    // Centring alone would give -52,-30 here and -25,-61 for the About dialog, so both must be
    // pulled back to the corner.
    QTest::newRow("settings, clock near the corner") << false << QPoint(33, 33) << QPoint(0, 0);
    QTest::newRow("about, clock near the corner") << true << QPoint(33, 33) << QPoint(0, 0);
}

void TestDialogs::placedOverClock() {
    QFETCH(bool, about);
    QFETCH(QPoint, clock);
    QFETCH(QPoint, placed);

    // Frameless, so that its outer size is exactly the clock's.
    QWidget clockWindow(nullptr, Qt::FramelessWindowHint);
    clockWindow.setFixedSize(125, 51);
    clockWindow.move(clock);
    clockWindow.show();
    // The clock has to be on the screen before a dialog takes its place from it.
    QVERIFY(QTest::qWaitForWindowExposed(&clockWindow));

    // Declared after clockWindow and therefore destroyed before it. The other way round the parent
    // would delete the dialog first, and this pointer would delete it again.
    std::unique_ptr<QDialog> dialog;
    if (about)
        dialog = std::make_unique<AboutDialog>(&clockWindow);
    else
        dialog = std::make_unique<SettingsDialog>(SettingsRecord{}, m_file.store(), &clockWindow);
    dialog->show();
    QCOMPARE(dialog->frameGeometry().topLeft(), placed);
}

void TestDialogs::aboutCopy_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("address");
    QTest::newRow("e-mail") << QStringLiteral("Command2") << QStringLiteral("Text1")
                            << QStringLiteral("tamu@example.org");
    QTest::newRow("home page") << QStringLiteral("Command3") << QStringLiteral("Text2")
                               << QStringLiteral("https://tamutoki.example.org/");
}

void TestDialogs::aboutCopy() {
    QFETCH(QString, button);
    QFETCH(QString, box);
    QFETCH(QString, address);

    // The clipboard takes ownership in setMimeData, so this object is not deleted here. Its three
    // formats show whether a copy replaces the whole content or merely the text.
    auto* earlier = new QMimeData;
    earlier->setText(QStringLiteral("earlier"));
    earlier->setHtml(QStringLiteral("<b>earlier</b>"));
    earlier->setData(QStringLiteral("application/x-tamu-test"), "x");
    QGuiApplication::clipboard()->setMimeData(earlier);

    AboutDialog dialog;
    dialog.show();
    auto* text = child<QLineEdit>(dialog, box.toLatin1().constData());
    QCOMPARE(text->text(), address);
    QVERIFY(text->isReadOnly());
    // The second press finds the address already on the clipboard and must leave the same result.
    for (int press = 1; press <= 2; ++press) {
        QTest::mouseClick(child<QPushButton>(dialog, button.toLatin1().constData()),
                          Qt::LeftButton);
        const QMimeData* now = QGuiApplication::clipboard()->mimeData();
        QVERIFY(now);
        QCOMPARE(now->formats(), QStringList{QStringLiteral("text/plain")});
        QCOMPARE(now->text(), address);
    }
    QVERIFY(dialog.isVisible());
}

// "before" is what aboutEnter puts on the clipboard, so rows expecting it say that Return copies
// nothing. On a copy button Return must press that button and leave the dialog open; in the other
// rows it confirms.
void TestDialogs::aboutEnter_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<bool>("closes");
    QTest::newRow("e-mail copy button")
        << QStringLiteral("Command2") << QStringLiteral("tamu@example.org") << false;
    QTest::newRow("home-page copy button")
        << QStringLiteral("Command3") << QStringLiteral("https://tamutoki.example.org/") << false;
    QTest::newRow("OK") << QStringLiteral("Command1") << QStringLiteral("before") << true;
    QTest::newRow("e-mail box") << QStringLiteral("Text1") << QStringLiteral("before") << true;
    QTest::newRow("home-page box") << QStringLiteral("Text2") << QStringLiteral("before") << true;
}

void TestDialogs::aboutEnter() {
    QFETCH(QString, focus);
    QFETCH(QString, clipboard);
    QFETCH(bool, closes);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    AboutDialog dialog;
    dialog.show();
    // Focus reaches a widget only in an active window, so this wait has to come before setFocus.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* target = child<QWidget>(dialog, focus.toLatin1().constData());
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
    QCOMPARE(dialog.isVisible(), !closes);
    // result() is 0 while the dialog has not been finished, but Rejected is 0 as well; the
    // visibility check above is what tells the two apart.
    QCOMPARE(dialog.result(), closes ? int(QDialog::Accepted) : 0);
}

// QDialog normally rejects on Escape. The key goes to the dialog, to a text box and to a button,
// because a child may treat it differently before it reaches the dialog.
void TestDialogs::aboutEscapeLeavesItOpen() {
    AboutDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTest::keyClick(child<QLineEdit>(dialog, "Text2"), Qt::Key_Escape);
    QTest::keyClick(child<QPushButton>(dialog, "Command2"), Qt::Key_Escape);
    QVERIFY(dialog.isVisible());

    // The close button still closes it.
    QVERIFY(dialog.close());
    QVERIFY(!dialog.isVisible());
}

void TestDialogs::aboutShowsIconAndMark() {
    AboutDialog dialog;
    for (const char* name : {"Image1", "Image2"}) {
        const QPixmap picture = child<QLabel>(dialog, name)->pixmap();
        // An image that failed to load gives a null pixmap; the label's name is printed to say
        // which.
        QVERIFY2(!picture.isNull(), name);
        QCOMPARE(picture.size(), QSize(32, 32));
    }
}

// Nothing overlaps, at any scale: each date option's mark lies inside its frame below the border
// under the caption, and the e-mail box ends before its copy button begins. (Also run at
// QT_SCALE_FACTOR 2.)
void TestDialogs::layoutsKeepClear() {
    SettingsDialog settings(opening(QString(), 1, 1), m_file.store());
    settings.show();
    // The style option is filled by hand because the box's own initStyleOption is protected. The
    // title must be in it, since the height of the caption decides where the contents begin.
    auto* group = child<QGroupBox>(settings, "Frame1");
    QStyleOptionGroupBox groupOption;
    groupOption.initFrom(group);
    groupOption.text = group->title();
    groupOption.lineWidth = 1;
    groupOption.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect contents = group->style()->subControlRect(QStyle::CC_GroupBox, &groupOption,
                                                          QStyle::SC_GroupBoxContents, group);
    for (int i = 1; i <= 3; ++i) {
        QRadioButton* radio = option(settings, "Dte", i);
        QStyleOptionButton radioOption;
        radioOption.initFrom(radio);
        // Measures the round mark alone, not the text beside it. The style answers in the button's
        // coordinates, and adding pos() turns them into those of its parent, in which the contents
        // rectangle is given.
        const QRect mark =
            radio->style()
                ->subElementRect(QStyle::SE_RadioButtonIndicator, &radioOption, radio)
                .translated(radio->pos());
        QVERIFY2(contents.contains(mark), qPrintable(radio->objectName()));
    }
    // The frame still ends above the buttons.
    QVERIFY(group->geometry().bottom() < child<QPushButton>(settings, "Command1")->y());

    AboutDialog about;
    about.show();
    const QRect email = child<QLineEdit>(about, "Text1")->geometry();
    const QRect copy = child<QPushButton>(about, "Command2")->geometry();
    // right() is the last column inside the box, so at least three columns stay clear: with
    // right() at 100 the button may start at 104.
    QVERIFY(email.right() + 3 < copy.left());
}

// Creates the QApplication that widgets and the clipboard need.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
