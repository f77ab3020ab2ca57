/*
 * Checks what the clock's two buttons do: one starts the memo program, the other opens a file
 * dialog and hands the chosen picture to the picture program. A fixture sets up the data directory
 * and a picture folder and records each start with the transfer file as it stood at that moment.
 * As a dialog blocks the click that opened it, the work on it is given to a polling timer before
 * the click is sent. The tests then compare the recorded starts and a snapshot of the data files
 * with what was there before.
 */
#include "clock/clockwindow.h"
#include "clock/commands.h"
#include "store/testing/datafiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using tamu::clock::ClockWindow;
using tamu::clock::pictureNameFilters;

namespace {

// QVERIFY returns from this helper only, so the calling test goes on after a failure. The bytes
// are flushed when f goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that can't be opened gives an empty array, the same as an empty file.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs handle on the modal window of type T once it is up (a dialog's own event loop runs it).
template <typename T> void whenModal(QObject* context, const std::function<void(T*)>& handle) {
    // Owned by context, so a poll whose dialog never comes up goes away with it.
    auto* poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, handle] {
        // A modal window of another type is passed over and the polling goes on. This lets a wait
        // for a message box begin while the file dialog is still the active one.
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before handle runs, because handle may spin the event loop itself and would
            // otherwise be called a second time. deleteLater() keeps the timer, and the copy of
            // handle in this lambda, alive until the call is over.
            poll->deleteLater();
            poll->stop();
            handle(modal);
        }
    });
    poll->start(10);
}

struct Start {
    QString program;
    QString startDir;
    QByteArray transfer; // the transfer file as the started program finds it
};

// A data directory as Reset leaves it, whose settings name a picture folder, and a clock on it
// whose program starts are recorded instead of made.
class Fixture {
public:
    Fixture()
        : pictures(tmp.filePath(QStringLiteral("pictures")))
        , files(tamu::store::testing::initialWith("500,500,\"" + pictures.toUtf8() + "\",1,1\r\n"))
        , data(files.dir().startDir()) {
        QDir().mkpath(pictures);
        window = std::make_unique<ClockWindow>(
            files.dir(), [this](const QString& program, const QString& startDir) {
                // The transfer file is read inside the callback, since it is emptied again by the
                // time the click returns.
                starts.append({program, startDir, readFile(file("TamuTM.dat"))});
            });
        // Needed before a click: it reads the settings that name the picture folder.
        window->load();
    }

    QString file(const char* name) const { return data + QLatin1Char('/') + QLatin1String(name); }

    // Null if the window has no button of that name.
    QPushButton* button(const char* name) const {
        return window->findChild<QPushButton*>(QLatin1String(name));
    }

    // Clicks "BMP" and lets handle work on the dialog while it is up.
    void clickBmp(const std::function<void(QFileDialog*)>& handle) {
        // Set up before the click, which returns only after the dialog has closed.
        whenModal<QFileDialog>(window.get(), [handle](QFileDialog* cd) {
            // A check that fails in handle leaves it early with the dialog still open. Rejecting
            // it then lets the click return, so the test ends and does not hang.
            handle(cd);
            if (cd->isVisible())
                cd->reject();
        });
        QTest::mouseClick(button("Command2"), Qt::LeftButton);
    }

    // Members are initialised in this order: pictures needs tmp, files needs pictures, and data
    // needs files. The window comes last and so is destroyed first, while the list and the folders
    // its callback uses still exist.
    QTemporaryDir tmp;
    QString pictures;
    tamu::store::testing::DataFiles files;
    QString data;
    QList<Start> starts;
    std::unique_ptr<ClockWindow> window;
};

// The name is that of the field in Qt's own dialog, so a native one would give null here.
QLineEdit* fileNameEdit(QFileDialog* cd) {
    return cd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Types a file name into the dialog and presses Return, as a user would.
void choose(QFileDialog* cd, const QString& path) {
    fileNameEdit(cd)->setText(path);
    QTest::keyClick(fileNameEdit(cd), Qt::Key_Return);
}

// The names the dialog lists in its current folder so far: the folder is read on a thread of the
// model's own, so callers wait for the list they expect.
QStringList listed(QFileDialog* cd) {
    auto* view = cd->findChild<QListView*>(QStringLiteral("listView"));
    QStringList names;
    QAbstractItemModel* model = view->model();
    // The rows are counted under the view's root, which is the folder shown, and column 0 holds
    // the name.
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
        names << model->index(row, 0, view->rootIndex()).data().toString();
    // Sorted by character code, so capitals come before small letters: B.BMP stands ahead of
    // a.bmp.
    names.sort();
    return names;
}

} // namespace

class TestCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void memoStartsTheMemoProgramAndWritesNothing() {
        Fixture f;
        const auto before = f.files.snapshot();
        // Clicked twice, to show that each click makes a start of its own.
        QTest::mouseClick(f.button("Command1"), Qt::LeftButton);
        QTest::mouseClick(f.button("Command1"), Qt::LeftButton);
        QCOMPARE(f.starts.size(), 2);
        for (const Start& start : f.starts) {
            QCOMPARE(start.program, f.file("Tamunote"));
            QCOMPARE(start.startDir, f.data);
            QCOMPARE(start.transfer, QByteArray("\r\n"));
        }
        QCOMPARE(f.files.snapshot(), before);
    }

    void bmpDialogOffersPicturesOfThePictureFolder() {
        Fixture f;
        // Three spellings of the extension that must be listed, and three names that the first
        // filter must leave out: another format, a name without a dot, and one that ends in .txt.
        for (const char* name : {"a.bmp", "B.BMP", "c.Bmp", "d.png", "bmp", "e.bmp.txt"})
            writeFile(f.pictures + QLatin1Char('/') + QLatin1String(name), "x");
        const auto before = f.files.snapshot();
        f.clickBmp([&f](QFileDialog* cd) {
            QCOMPARE(cd->windowTitle(), QStringLiteral("ファイルを開く"));
            const QStringList filters = cd->nameFilters();
            QCOMPARE(filters.size(), 2);
            QCOMPARE(filters.first(), QStringLiteral("Pictures (*.bmp)"));
            QCOMPARE(cd->selectedNameFilter(), filters.first());
            // The patterns are looked for one by one, as the list may hold further formats. The
            // bracket before *.bmp pins it to the first place.
            for (const char* pattern : {" *.png", " *.jpg", " *.jpeg", " *.gif", "(*.bmp "})
                QVERIFY2(filters.last().contains(QLatin1String(pattern)),
                         qPrintable(filters.last()));
            QCOMPARE(cd->fileMode(), QFileDialog::ExistingFile);
            QCOMPARE(cd->directory().absolutePath(), f.pictures);
            QVERIFY(cd->isModal());
            // The list fills while the event loop runs, so the comparison is tried again until it
            // holds or times out.
            QTRY_COMPARE(listed(cd), (QStringList{QStringLiteral("B.BMP"), QStringLiteral("a.bmp"),
                                                  QStringLiteral("c.Bmp")}));
            // The second filter adds the other formats the picture program shows.
            cd->selectNameFilter(filters.last());
            QTRY_COMPARE(listed(cd),
                         (QStringList{QStringLiteral("B.BMP"), QStringLiteral("a.bmp"),
                                      QStringLiteral("c.Bmp"), QStringLiteral("d.png")}));
            cd->selectNameFilter(filters.first());
            // Escape gives the dialog up, so the checks after the click expect no start and
            // unchanged files.
            QTest::keyClick(fileNameEdit(cd), Qt::Key_Escape);
            QVERIFY(!cd->isVisible());
        });
        QVERIFY(f.starts.isEmpty());
        QCOMPARE(f.files.snapshot(), before);
    }

    void pictureFiltersListEachFormatOnce() {
        // JPG and jpg fold into one small-letter pattern, bmp goes to the front, and the others
        // follow in alphabetical order.
        const QStringList filters = pictureNameFilters({"png", "bmp", "JPG", "jpg", "gif"});
        QCOMPARE(filters, (QStringList{QStringLiteral("Pictures (*.bmp)"),
                                       QStringLiteral("All pictures (*.bmp *.gif *.jpg *.png)")}));
    }

    void bmpHandsTheChosenFileOver_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("cp932Name");
        QTest::newRow("plain") << QStringLiteral("cat.bmp") << QByteArray("cat.bmp");
        QTest::newRow("upper-case extension") << QStringLiteral("CAT.BMP") << QByteArray("CAT.BMP");
        // The name mixes a comma and a space with characters that take two bytes each in the code
        // page, so it checks both the quoting and the encoding.
        QTest::newRow("japanese, comma and space")
            << QStringLiteral("猫, 写真.bmp") << QByteArray("\x94\x4c, \x8e\xca\x90\x5e.bmp");
        QTest::newRow("not a picture") << QStringLiteral("notes.bmp") << QByteArray("notes.bmp");
    }

    void bmpHandsTheChosenFileOver() {
        QFETCH(QString, name);
        QFETCH(QByteArray, cp932Name);
        Fixture f;
        const QString path = f.pictures + QLatin1Char('/') + name;
        // Two bytes are no complete picture, yet the file is handed over: the clock passes the
        // name on and leaves the content to the picture program.
        writeFile(path, "BM");
        f.clickBmp([&](QFileDialog* cd) { choose(cd, path); });
        QCOMPARE(f.starts.size(), 1);
        QCOMPARE(f.starts[0].program, f.file("Tamupict"));
        QCOMPARE(f.starts[0].startDir, f.data);
        // The path stands in quotes, so a comma in the name doesn't split the field.
        QCOMPARE(f.starts[0].transfer,
                 "\"" + f.pictures.toLocal8Bit() + "/" + cp932Name + "\",2220,2055\r\n");
        // The callback has only read the file, so it is the clock that empties it after the start.
        QCOMPARE(readFile(f.file("TamuTM.dat")), QByteArray("\r\n"));
    }

    void bmpOffersTheLastChoiceAgain() {
        Fixture f;
        // A folder other than the one in the settings, so an offer that comes from the settings
        // can't pass for the last choice.
        const QString other = f.tmp.filePath(QStringLiteral("elsewhere"));
        QDir().mkpath(other);
        const QString path = other + QStringLiteral("/dog.bmp");
        writeFile(path, "BM");
        f.clickBmp([&](QFileDialog* cd) { choose(cd, path); });
        QString offered;
        f.clickBmp([&](QFileDialog* cd) {
            // The field may hold a bare name or a full path. A bare name is joined to the dialog's
            // folder, and a full path stays as it is.
            offered = QDir(cd->directory()).absoluteFilePath(fileNameEdit(cd)->text());
            // Return without typing accepts the offer, so the second handoff must equal the first.
            QTest::keyClick(fileNameEdit(cd), Qt::Key_Return);
        });
        QCOMPARE(offered, path);
        QCOMPARE(f.starts.size(), 2);
        QCOMPARE(f.starts[1].transfer, f.starts[0].transfer);
    }

    void bmpRefusesWhatThePictureListCannotHold_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        // The dialog takes quotes in its file-name field for a list of names: a quote can only
        // come from a folder the user went into.
        QTest::newRow("double quote")
            << QStringLiteral("say \"cheese\"") << QStringLiteral("a.bmp");
        // A null folder means the picture folder itself. The é has no place in code page 932, so
        // the name can't be written to the list.
        QTest::newRow("not in the code page") << QString() << QStringLiteral("café.bmp");
    }

    void bmpRefusesWhatThePictureListCannotHold() {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        Fixture f;
        const QString dir = f.pictures + QLatin1Char('/') + folder;
        QDir().mkpath(dir);
        const QString path = QDir(dir).filePath(name);
        writeFile(path, "BM");
        const auto before = f.files.snapshot();
        QString caption;
        QString text;
        f.clickBmp([&](QFileDialog* cd) {
            // The wait for the box has to be running before the choice is made, since the box
            // blocks whatever opened it.
            whenModal<QMessageBox>(f.window.get(), [&](QMessageBox* box) {
                caption = box->windowTitle();
                text = box->text();
                box->button(QMessageBox::Ok)->click();
            });
            // Going into the folder first means that only the plain name is typed and the quotes
            // never reach the field.
            cd->setDirectory(dir);
            choose(cd, name);
        });
        QCOMPARE(caption, QStringLiteral("Tamutoki"));
        // The message has to name the full path, not just the file that was typed.
        QVERIFY2(text.contains(path), qPrintable(text));
        QVERIFY(f.starts.isEmpty());
        // A refusal comes before anything is written, so the transfer file is untouched as well.
        QCOMPARE(f.files.snapshot(), before);
    }
};

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
