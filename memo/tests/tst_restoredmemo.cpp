#include "clock/restore.h"
#include "memo/memotextbox.h"
#include "memo/memowindow.h"
#include "typing.h"

#include "store/journal.h"
#include "store/testing/datafiles.h"

#include <QTest>

#include <memory>

using namespace tamu;

namespace {

using store::DataDir;
using store::testing::DataFiles;

QByteArray filled(const QByteArray& bytes) {
    return bytes.leftJustified(1000, ' ');
}

memo::MemoTextBox* textBox(const memo::MemoWindow& window) {
    return window.findChild<memo::MemoTextBox*>(QStringLiteral("Text1"));
}

// The memo program as the clock starts it, run in this process: the memo of the journal the
// clock names, shown.
platform::Launcher startsIn(const DataDir& dir, std::unique_ptr<memo::MemoWindow>* window) {
    return [&dir, window](const QString&, const QString&) {
        store::StartedItem<store::MemoHandoff> started = store::takeStartedMemo(dir);
        if (!started.handoff || !started.journal)
            return;
        *window = std::make_unique<memo::MemoWindow>(dir, memo::handedOverMemo(*started.handoff, 1),
                                                     std::move(started.journal));
        (*window)->show();
    };
}

// The clock's restore of the memo saved last.
std::unique_ptr<memo::MemoWindow> restored(const DataFiles& files) {
    std::unique_ptr<memo::MemoWindow> window;
    clock::restoreAtStartup(files.dir(), startsIn(files.dir(), &window), 120);
    return window;
}

// The cat's menu bringing back the memo ripped last.
std::unique_ptr<memo::MemoWindow> broughtBack(const DataFiles& files) {
    std::unique_ptr<memo::MemoWindow> window;
    clock::restoreLastRipped(files.dir(), startsIn(files.dir(), &window));
    return window;
}

// Closes the memo once typed is in its box; record 1 of the archive then.
QByteArray closed(const std::unique_ptr<memo::MemoWindow>& window, const DataFiles& files,
                  const QString& typed = {}) {
    if (!window)
        return "the memo did not start";
    typeText(textBox(*window), typed);
    window->close();
    return files.read(store::files::MemoArchive).left(1000);
}

} // namespace

class TestRestoredMemo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordKeepsItsBytesUntilEdited_data();
    void recordKeepsItsBytesUntilEdited();
};

void TestRestoredMemo::recordKeepsItsBytesUntilEdited_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("edited"); // after an "x" typed at the start of the text
    // Characters CP932 has two codes for come back with the one its encoder picks.
    QTest::newRow("0x8790 NEC ≒") << filled("\x87\x90") << filled("x\x81\xE0");
    QTest::newRow("0x8791 NEC ≡") << filled("\x87\x91") << filled("x\x81\xDF");
    QTest::newRow("0x879A NEC ∵") << filled("\x87\x9A") << filled("x\x81\xE6");
    QTest::newRow("0xFA5B IBM ∵") << filled("\xFA\x5B") << filled("x\x81\xE6");
    QTest::newRow("0xED40 NEC-selected 纊") << filled("\xED\x40") << filled("x\xFA\x5C");
    QTest::newRow("0xEEF9 NEC-selected ￢") << filled("\xEE\xF9") << filled("x\x81\xCA");
    // A record cut inside a character by a writer that cuts by bytes.
    QByteArray hiragana;
    for (int i = 0; i < 499; ++i)
        hiragana += "\x82\xA0";
    QTest::newRow("lead byte 0x82 as byte 1000")
        << hiragana + "a\x82" << QByteArray("x" + hiragana + "a");
    // The box shows a lone line feed as a line break, which is stored as CR LF.
    QTest::newRow("lone line feed") << filled("a\nb") << filled("xa\r\nb");
}

// An unedited memo saves its record's bytes as read, however often it is restored, ripped and
// brought back, or closed; the first edit saves the text as it now stands.
void TestRestoredMemo::recordKeepsItsBytesUntilEdited() {
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, edited);
    QCOMPARE(record.size(), 1000);
    DataFiles files(store::testing::kInitialFiles);
    files.write(store::files::MemoList, "15,30,\"1997/09/23  9:05:07\"\r\n");
    files.write(store::files::MemoArchive, record);

    QCOMPARE(closed(restored(files), files), record);
    const std::unique_ptr<memo::MemoWindow> ripped = restored(files);
    QVERIFY(ripped);
    QTest::mouseDClick(textBox(*ripped)->viewport(), Qt::LeftButton);
    QVERIFY(!ripped->isVisible());
    QCOMPARE(closed(broughtBack(files), files), record);
    QCOMPARE(closed(restored(files), files, QStringLiteral("x")), edited);
    QCOMPARE(files.read(store::files::MemoList).count("\r\n"), 1); // the memo's own line
}

QTEST_MAIN(TestRestoredMemo)
#include "tst_restoredmemo.moc"
