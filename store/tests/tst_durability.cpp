// Saves of many processes at once, and saves cut short by SIGKILL at each crash point in turn and
// at random times: the data files must stay readable, line n of the memo list must keep pairing
// with archive record n, and no item may be lost or doubled.
#include "store/datastore.h"
#include "store/fileio.h"
#include "store/journal.h"
#include "store/openitem.h"
#include "store/recordline.h"
#include "store/records.h"
#include "store/storeerror.h"
#include "store/testing/datafiles.h"
#include "store/testing/powercut.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

using namespace tamu::store;

namespace {

QString stampOf(int id) {
    return QStringLiteral("memo-%1").arg(id);
}
QString textOf(int id) {
    return QStringLiteral("text-%1 メモ").arg(id);
}

// Every memo in the list with the text of its archive record; fails the test on a mismatch.
QList<int> pairedMemoIds(const DataDir& dir) {
    QList<int> ids;
    if (isEmptyList(dir.file(files::MemoList)))
        return ids;
    auto list = RecordReader::open(dir.file(files::MemoList));
    for (int recNo = 1; !list.atEnd(); ++recNo) {
        const MemoEntry entry = readMemoEntry(list);
        const int id = entry.stamp.mid(5).toInt();
        const QString text = readTextRecord(dir.file(files::MemoArchive), recNo);
        if (text.trimmed() != textOf(id)) {
            qWarning("line %d holds %s but record %d holds %s", recNo, qPrintable(entry.stamp),
                     recNo, qPrintable(text.trimmed()));
            return {};
        }
        ids.append(id);
    }
    return ids;
}

QStringList pictureIds(const DataDir& dir) {
    QStringList paths;
    if (isEmptyList(dir.file(files::PictureList)))
        return paths;
    auto list = RecordReader::open(dir.file(files::PictureList));
    while (!list.atEnd())
        paths.append(readPictureEntry(list).path);
    return paths;
}

[[noreturn]] void childExit(int status) {
    ::_exit(status);
}

// Runs work in a child process and kills it with SIGKILL after the given microseconds.
void killAfter(qint64 microseconds, const std::function<void()>& work) {
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        // An error in the child must end it, not unwind into the test runner's copy.
        try {
            work();
        } catch (...) {
            childExit(1);
        }
        childExit(0);
    }
    const timespec delay{time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000};
    ::nanosleep(&delay, nullptr);
    ::kill(pid, SIGKILL);
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
}

qint64 randomMicroseconds() {
    return QRandomGenerator::global()->bounded(200, 20000);
}

int crashTarget = 0;
testing::PowerCut* powerCut = nullptr;
QString powerCutStatesPath;
// How many of the work's calls have returned: their effects must survive a power cut.
int callsReturned = 0;

void returned() {
    ++callsReturned;
}

// What a power cut at this instant may leave, for the parent to look at.
void writePowerCutStates() {
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << callsReturned << testing::serialise(powerCut->states());
    QFile out(powerCutStatesPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        childExit(3);
}

void crashAtTarget(int point) {
    if (point == crashTarget) {
        writePowerCutStates();
        ::raise(SIGKILL);
    }
}

enum class Run { CutOff, Finished, Failed };

// Runs work in a child process that kills itself at the given crash point, having written to
// statesPath what a power cut there may leave of dir (a power cut just after the work, when it
// finished).
Run runCutAt(int point, const DataDir& dir, const QString& statesPath,
             const std::function<void()>& work) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return Run::Failed;
    if (pid == 0) {
        testing::PowerCut model(dir.path());
        powerCut = &model;
        powerCutStatesPath = statesPath;
        detail::setFileObserver(&model);
        crashTarget = point;
        detail::setCrashHook(crashAtTarget);
        try {
            work();
        } catch (...) {
            childExit(1);
        }
        writePowerCutStates();
        childExit(0);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return Run::Failed;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return Run::CutOff;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Run::Finished : Run::Failed;
}

struct Cuts {
    int points = -1;   // crash points the work passes; -1 once the test failed
    QStringList order; // the places the item went through, as the process-kill states show
};

// Cuts work off at each of its crash points in turn. prepare sets the files up before each run;
// check tells where the next start finds the item that work moves (an empty place: nowhere),
// given what the killed process left and every state a power cut there may leave. Killed, the
// item moves on from place to place and never back; after a power cut it is where it was when
// the work's last call that returned (see returned()) returned, or somewhere it went since.
Cuts cutAtEveryCrashPoint(const std::function<DataDir()>& prepare,
                          const std::function<void()>& work,
                          const std::function<void(const DataDir&, QString* place)>& check) {
    QTemporaryDir scratch;
    const QString statesPath = scratch.filePath(QStringLiteral("states"));
    Cuts cuts;
    QList<std::pair<int, QString>> killed; // calls returned, place; by crash point
    auto failed = [](const QString& why, int point) {
        if (!why.isEmpty())
            QTest::qFail(qPrintable(why), __FILE__, __LINE__);
        qWarning("cut off at crash point %d", point);
        return Cuts{};
    };
    for (int point = 1; point < 1000; ++point) {
        const DataDir dir = prepare();
        QFile::remove(statesPath);
        const Run run = runCutAt(point, dir, statesPath, work);
        QFile statesFile(statesPath);
        if (run == Run::Failed || !statesFile.open(QIODevice::ReadOnly))
            return failed(QStringLiteral("the work failed"), point);
        QDataStream stream(statesFile.readAll());
        int calls = 0;
        QByteArray states;
        stream >> calls >> states;

        QString place;
        check(dir, &place);
        if (QTest::currentTestFailed())
            return failed({}, point);
        if (cuts.order.isEmpty() || cuts.order.last() != place) {
            if (cuts.order.contains(place))
                return failed(QStringLiteral("back in %1").arg(place), point);
            cuts.order.append(place);
        }
        killed.append({calls, place});

        const QList<testing::Tree> cut = testing::deserialise(states);
        for (qsizetype i = 0; i < cut.size(); ++i) {
            QTemporaryDir folder;
            if (!testing::writeTree(folder.path() + u'/', cut.at(i)))
                return failed(QStringLiteral("cannot write a power-cut state"), point);
            check(DataDir(folder.path()), &place);
            if (QTest::currentTestFailed() || !killed.contains(std::pair(calls, place)))
                for (auto it = cut.at(i).begin(); it != cut.at(i).end(); ++it)
                    qWarning("power-cut state %lld: %s (%lld bytes)", qlonglong(i),
                             qPrintable(it.key()), qlonglong(it.value().size()));
            if (QTest::currentTestFailed())
                return failed(QStringLiteral("power-cut state %1").arg(i), point);
            if (!killed.contains(std::pair(calls, place)))
                return failed(QStringLiteral("in '%1' after power-cut state %2 (%3 calls returned)")
                                  .arg(place)
                                  .arg(i)
                                  .arg(calls),
                              point);
        }
        if (run == Run::Finished) {
            cuts.points = point - 1;
            return cuts;
        }
    }
    return failed(QStringLiteral("the work never finished"), 1000);
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString memoKey(const OpenItem& item) {
    if (const auto* memo = std::get_if<OpenMemo>(&item))
        return memo->entry.stamp;
    return std::get<PictureEntry>(item).path;
}

// Where each item is, by memo stamp or picture path: "list", "journal" (an unowned journal
// file) or "ripped", once per file that holds it.
QMap<QString, QStringList> placesOf(const DataDir& dir) {
    QMap<QString, QStringList> places;
    if (!isEmptyList(dir.file(files::MemoList)))
        for (int id : pairedMemoIds(dir))
            places[stampOf(id)].append(QStringLiteral("list"));
    for (const QString& path : pictureIds(dir))
        places[path].append(QStringLiteral("list"));
    for (const QString& name : unownedJournals(dir))
        places[memoKey(readJournal(dir, name))].append(QStringLiteral("journal"));
    const QString ripped = dir.file(files::OpenItems + QStringLiteral("/ripped/"));
    for (const QString& name : QDir(ripped).entryList(QDir::Files)) {
        const QString journalName = name.mid(name.indexOf(u'-') + 1);
        const OpenItem item = parseJournal(journalName, readBytes(ripped + name), ripped + name);
        places[memoKey(item)].append(QStringLiteral("ripped"));
    }
    return places;
}

// "journal" and what the unowned journal file of the item with that key holds.
QString journalVersionOf(const DataDir& dir, const QString& key) {
    for (const QString& name : unownedJournals(dir)) {
        const OpenItem item = readJournal(dir, name);
        if (memoKey(item) != key)
            continue;
        if (const auto* memo = std::get_if<OpenMemo>(&item))
            return QStringLiteral("journal %1,%2 %3")
                .arg(memo->entry.left)
                .arg(memo->entry.top)
                .arg(memo->text.trimmed());
        const auto& picture = std::get<PictureEntry>(item);
        return QStringLiteral("journal %1,%2").arg(picture.left).arg(picture.top);
    }
    return {};
}

// What the next start finds once it holds the data-directory lock.
QMap<QString, QStringList> placesAtNextStart(const DataDir& dir) {
    { const ListsLock lock(dir); }
    return placesOf(dir);
}

} // namespace

class TestDurability : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void simultaneousCloses();
    void closeCutAtEveryCrashPoint_data();
    void closeCutAtEveryCrashPoint();
    void closeFinishedAfterACutAtEveryCrashPoint();
    void ripCutAtEveryCrashPoint();
    void bringBackCutAtEveryCrashPoint();
    void listMoveCutAtEveryCrashPoint();
    void savesKilledAtRandomPoints();
    void openItemsKilledAtRandomPoints();
    void listMoveKilledAtRandomPoints();
};

void TestDurability::simultaneousCloses() {
    constexpr int kRounds = 20;
    constexpr int kMemos = 20;
    constexpr int kPictures = 5;
    for (int round = 0; round < kRounds; ++round) {
        const testing::DataFiles files(testing::kInitialFiles);
        const DataDir& dir = files.dir();

        int gate[2];
        QVERIFY(::pipe(gate) == 0);
        QList<pid_t> children;
        for (int i = 0; i < kMemos + kPictures; ++i) {
            const pid_t pid = ::fork();
            QVERIFY(pid >= 0);
            if (pid == 0) {
                ::close(gate[1]);
                char byte;
                // Every process leaves this read at the same instant: when the gate closes.
                while (::read(gate[0], &byte, 1) > 0) {
                }
                try {
                    if (i < kMemos)
                        saveMemo(dir, {qint16(i), qint16(i), stampOf(i)}, textOf(i));
                    else
                        savePicture(dir, {QStringLiteral("pic-%1").arg(i), 1, 2});
                } catch (...) {
                    childExit(2);
                }
                childExit(0);
            }
            children.append(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        for (pid_t pid : children) {
            int status = 0;
            QCOMPARE(::waitpid(pid, &status, 0), pid);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }

        const QList<int> ids = pairedMemoIds(dir);
        QCOMPARE(ids.size(), kMemos);
        QCOMPARE(QSet<int>(ids.begin(), ids.end()).size(), kMemos);
        QCOMPARE(RecordReader::open(dir.file(files::MemoCounter)).readInt16(), qint16(kMemos));
        const QStringList pictures = pictureIds(dir);
        QCOMPARE(pictures.size(), kPictures);
        QCOMPARE(QSet<QString>(pictures.begin(), pictures.end()).size(), kPictures);
    }
}

void TestDurability::closeCutAtEveryCrashPoint_data() {
    QTest::addColumn<OpenItem>("item");
    QTest::addColumn<bool>("listed"); // the lists hold an item each, else are empty lists
    const OpenItem memo = OpenMemo{{1, 2, stampOf(9)}, textOf(9)};
    const OpenItem picture = PictureEntry{QStringLiteral("/p/9.bmp"), 1, 2};
    QTest::newRow("memo") << memo << true;
    QTest::newRow("picture") << picture << true;
    // The first close after a restore rewrites its list instead of appending.
    QTest::newRow("memo into an empty list") << memo << false;
    QTest::newRow("picture into an empty list") << picture << false;
}

// An item opened, moved, edited and closed as its program does it, cut off at each crash point:
// it is nowhere yet, then in its journal, then in its list, and never in both. The items saved
// before stay as they were.
void TestDurability::closeCutAtEveryCrashPoint() {
    QFETCH(OpenItem, item);
    QFETCH(bool, listed);
    std::optional<testing::DataFiles> files;
    const Cuts cuts = cutAtEveryCrashPoint(
        [&] {
            files.emplace(testing::kInitialFiles);
            if (listed) {
                saveMemo(files->dir(), {1, 2, stampOf(0)}, textOf(0));
                savePicture(files->dir(), {QStringLiteral("/p/0.bmp"), 3, 4});
            }
            return files->dir();
        },
        [&] {
            OpenItem first = item;
            if (auto* memo = std::get_if<OpenMemo>(&first))
                memo->text += u'?';
            OpenItemKeeper keeper(files->dir(), first, {});
            keeper.flush();
            returned();
            keeper.setPosition(3, 4);
            keeper.flush();
            returned();
            if (std::holds_alternative<OpenMemo>(item)) {
                keeper.setMemoText(std::get<OpenMemo>(item).text);
                keeper.flush();
                returned();
            }
            keeper.save();
            returned();
        },
        [&](const DataDir& dir, QString* place) {
            const QMap<QString, QStringList> places = placesAtNextStart(dir);
            const QStringList before = listed ? QStringList{QStringLiteral("list")} : QStringList();
            QCOMPARE(places.value(stampOf(0)), before);
            QCOMPARE(places.value(QStringLiteral("/p/0.bmp")), before);
            QCOMPARE(places.size(), 2 * listed + !places.value(memoKey(item)).isEmpty());
            const QString where = places.value(memoKey(item)).join(u'+');
            QVERIFY2(where.isEmpty() || where == u"journal" || where == u"list", qPrintable(where));
            // Each rewrite of the journal is a step of its own.
            *place = where == u"journal" ? journalVersionOf(dir, memoKey(item)) : where;
        });
    QVERIFY(cuts.points >= 8);
    QStringList order{{}};
    if (const auto* memo = std::get_if<OpenMemo>(&item))
        order << QStringLiteral("journal 1,2 %1?").arg(memo->text)
              << QStringLiteral("journal 3,4 %1?").arg(memo->text)
              << QStringLiteral("journal 3,4 %1").arg(memo->text);
    else
        order << QStringLiteral("journal 1,2") << QStringLiteral("journal 3,4");
    QCOMPARE(cuts.order, order << QStringLiteral("list"));
    qInfo("%d crash points", cuts.points);
}

// The next holder of the data-directory lock finishing a memo's close that was cut off after its
// list line, itself cut off at each crash point: the memo is in its list alone.
void TestDurability::closeFinishedAfterACutAtEveryCrashPoint() {
    const OpenMemo memo{{1, 2, stampOf(1)}, textOf(1)};
    std::optional<testing::DataFiles> files;
    const Cuts cuts = cutAtEveryCrashPoint(
        [&] {
            files.emplace(testing::kInitialFiles);
            saveMemo(files->dir(), {1, 2, stampOf(0)}, textOf(0));
            const QString list = files->path(files::MemoList);
            const qint64 offset = QFileInfo(list).size();
            OpenItemKeeper(files->dir(), memo, {}).flush();
            // What the close leaves when it is cut off at its journal file's removal.
            saveMemo(files->dir(), memo.entry, memo.text);
            const QString journal = unownedJournals(files->dir()).value(0);
            files->write(files::OpenItems + QStringLiteral("/closing"),
                         journal.toLatin1() + '\n' + QByteArray::number(offset));
            return files->dir();
        },
        [&] {
            { const ListsLock lock(files->dir()); }
            returned();
        },
        [&](const DataDir& dir, QString* place) {
            const QMap<QString, QStringList> places = placesAtNextStart(dir);
            QCOMPARE(places.value(stampOf(0)), QStringList{QStringLiteral("list")});
            QCOMPARE(places.size(), 2);
            *place = places.value(stampOf(1)).join(u'+');
            QCOMPARE(*place, QStringLiteral("list"));
        });
    QVERIFY(cuts.points >= 2);
    qInfo("%d crash points", cuts.points);
}

// A rip cut off at each crash point: the item is in its journal or among the ripped, never both.
void TestDurability::ripCutAtEveryCrashPoint() {
    const OpenMemo memo{{1, 2, stampOf(1)}, textOf(1)};
    std::optional<testing::DataFiles> files;
    const Cuts cuts = cutAtEveryCrashPoint(
        [&] {
            files.emplace(testing::kInitialFiles);
            OpenItemKeeper(files->dir(), memo, {}).flush();
            return files->dir();
        },
        [&] {
            const DataDir& dir = files->dir();
            OpenItemKeeper keeper(dir, memo, Journal::takeOver(dir, unownedJournals(dir).value(0)));
            keeper.setPosition(5, 6);
            keeper.rip();
            returned();
        },
        [&](const DataDir& dir, QString* place) {
            const QMap<QString, QStringList> places = placesAtNextStart(dir);
            QCOMPARE(places.size(), 1);
            const QString where = places.value(stampOf(1)).join(u'+');
            QVERIFY2(where == u"journal" || where == u"ripped", qPrintable(where));
            *place = where;
        });
    QVERIFY(cuts.points >= 5);
    QCOMPARE(cuts.order, (QStringList{QStringLiteral("journal"), QStringLiteral("ripped")}));
    qInfo("%d crash points", cuts.points);
}

// A bring-back cut off at each crash point, up to the started program taking the item over: it
// is among the ripped or in the journal, never both; the item ripped before it stays ripped.
void TestDurability::bringBackCutAtEveryCrashPoint() {
    std::optional<testing::DataFiles> files;
    const Cuts cuts = cutAtEveryCrashPoint(
        [&] {
            files.emplace(testing::kInitialFiles);
            for (int id : {1, 2})
                OpenItemKeeper(files->dir(), OpenMemo{{1, 2, stampOf(id)}, textOf(id)}, {}).rip();
            return files->dir();
        },
        [&] {
            const DataDir& dir = files->dir();
            nameJournalForNextStart(bringBackRipped(dir));
            if (!takeStartedMemo(dir).journal)
                throw std::runtime_error("not taken over");
            returned();
        },
        [&](const DataDir& dir, QString* place) {
            const QMap<QString, QStringList> places = placesAtNextStart(dir);
            QCOMPARE(places.value(stampOf(1)), QStringList{QStringLiteral("ripped")});
            QCOMPARE(places.size(), 2);
            const QString where = places.value(stampOf(2)).join(u'+');
            QVERIFY2(where == u"ripped" || where == u"journal", qPrintable(where));
            *place = where;
        });
    QVERIFY(cuts.points >= 2);
    QCOMPARE(cuts.order, (QStringList{QStringLiteral("ripped"), QStringLiteral("journal")}));
    qInfo("%d crash points", cuts.points);
}

// The restore's start, as far as the store takes part, cut off at each crash point: stale
// temporaries removed, damaged journal files set aside, both lists moved into the journal, and
// each journal file taken over by the program started for it. Once the next holder of the
// data-directory lock has finished what was cut off, every listed item is in its list or every
// one in its journal file, each once, and the item that was open at the last end stays in its
// journal; a save made then lands in the list.
void TestDurability::listMoveCutAtEveryCrashPoint() {
    constexpr int kMemos = 6;
    constexpr int kPictures = 3;
    QList<OpenItem> items;
    for (int id = 0; id < kMemos; ++id)
        items.append(OpenMemo{{1, 2, stampOf(id)}, textOf(id)});
    for (int id = 0; id < kPictures; ++id)
        items.append(PictureEntry{QStringLiteral("/p/%1.bmp").arg(id), 3, 4});
    const OpenMemo open{{7, 8, stampOf(kMemos + 1)}, textOf(kMemos + 1)};
    std::optional<testing::DataFiles> files;
    const Cuts cuts = cutAtEveryCrashPoint(
        [&] {
            files.emplace(testing::kInitialFiles);
            for (const OpenItem& item : std::as_const(items)) {
                if (const auto* memo = std::get_if<OpenMemo>(&item))
                    saveMemo(files->dir(), memo->entry, memo->text);
                else
                    savePicture(files->dir(), std::get<PictureEntry>(item));
            }
            OpenItemKeeper(files->dir(), open, {}).flush();
            files->write(files::OpenItems + QStringLiteral("/M-0000000000000001-000000.jrn"),
                         "damaged");
            return files->dir();
        },
        [&] {
            const DataDir& dir = files->dir();
            {
                ListsLock lock(dir);
                removeStaleTemporaries(dir);
                setAsideDamagedJournals(dir);
                moveListsIntoJournal(dir, items);
            }
            returned();
            for (const QString& name : unownedJournals(dir)) {
                nameJournalForNextStart(name);
                const bool taken = isMemoJournal(name) ? bool(takeStartedMemo(dir).journal)
                                                       : bool(takeStartedPicture(dir).journal);
                if (!taken)
                    throw std::runtime_error("not taken over");
            }
            returned();
        },
        [&](const DataDir& dir, QString* place) {
            {
                const ListsLock lock(dir);
                setAsideDamagedJournals(dir);
            }
            QMap<QString, QStringList> places = placesOf(dir);
            QCOMPARE(places.value(open.entry.stamp), QStringList{QStringLiteral("journal")});
            const QString where = places.value(stampOf(0)).join(u'+');
            QVERIFY2(where == u"list" || where == u"journal", qPrintable(where));
            for (const OpenItem& item : std::as_const(items))
                QCOMPARE(places.value(memoKey(item)), QStringList{where});
            QCOMPARE(places.size(), items.size() + 1);
            *place = where;

            saveMemo(dir, {5, 6, stampOf(kMemos)}, textOf(kMemos));
            QCOMPARE(placesOf(dir).value(stampOf(kMemos)), QStringList{QStringLiteral("list")});
        });
    QVERIFY(cuts.points >= items.size());
    QCOMPARE(cuts.order, (QStringList{QStringLiteral("list"), QStringLiteral("journal")}));
    qInfo("%d crash points", cuts.points);
}

// A child saves memos, pictures and settings one after another until it is killed; after each
// kill the files must read, pair and take the next save. At most the save under way is lost.
void TestDurability::savesKilledAtRandomPoints() {
    constexpr int kKills = 150;
    const testing::DataFiles files(testing::kInitialFiles);
    const DataDir& dir = files.dir();
    int nextId = 0;
    QList<int> before;
    for (int kill = 0; kill < kKills; ++kill) {
        const int firstId = nextId;
        killAfter(randomMicroseconds(), [&] {
            for (int id = firstId;; ++id) {
                saveMemo(dir, {1, 2, stampOf(id)}, textOf(id));
                savePicture(dir, {QStringLiteral("pic-%1").arg(id), 3, 4});
                writeSettings(dir.file(files::Settings), {double(id), 15, {}, 1, 1});
            }
        });

        // What the next start of the clock reads: the settings, old or new, and every line.
        const double clockTop = readSettings(dir.file(files::Settings)).clockTop;
        QVERIFY(clockTop == 15.0 || clockTop == 500.0);
        (void)pictureIds(dir);
        const QList<int> ids = pairedMemoIds(dir);
        QVERIFY2(ids.size() >= before.size(), "a memo saved before the kill was lost");
        QCOMPARE(ids.mid(0, before.size()), before);
        for (qsizetype i = before.size(); i < ids.size(); ++i)
            QCOMPARE(ids[i], firstId + int(i - before.size()));

        // The next save after the crash still pairs.
        nextId = firstId + int(ids.size() - before.size()) + 1;
        saveMemo(dir, {1, 2, stampOf(nextId)}, textOf(nextId));
        before = pairedMemoIds(dir);
        QCOMPARE(before.size(), ids.size() + 1);
        QCOMPARE(before.last(), nextId);
        ++nextId;

        // Keep the files small: the clock's restore empties them the same way.
        if (before.size() > 200) {
            touchEmpty(dir.file(files::MemoList));
            touchEmpty(dir.file(files::PictureList));
            before.clear();
        }
    }
}

// A child opens memos one after another, as the memo program does: journal made, rewritten
// twice, then closed into the list. Killed at random times (closeCutAtEveryCrashPoint cuts it at
// each step), every memo it opened is in exactly one place once the next holder of the
// data-directory lock has finished a close that was cut off: its list line or its journal.
void TestDurability::openItemsKilledAtRandomPoints() {
    constexpr int kKills = 100;
    const testing::DataFiles files(testing::kInitialFiles);
    const DataDir& dir = files.dir();
    // The child notes each memo whose journal exists: from then on it is on the desktop.
    QTemporaryDir notes;
    QFile opened(notes.filePath(QStringLiteral("opened")));
    QVERIFY(opened.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered));
    int nextId = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const int firstId = nextId;
        killAfter(randomMicroseconds(), [&] {
            for (int id = firstId;; ++id) {
                OpenItemKeeper keeper(dir, OpenMemo{{1, 2, stampOf(id)}, textOf(id) + u'?'}, {});
                keeper.flush();
                opened.write(reinterpret_cast<const char*>(&id), sizeof id);
                keeper.setPosition(3, 4);
                keeper.flush();
                keeper.setMemoText(textOf(id));
                keeper.flush();
                keeper.save();
            }
        });

        { const ListsLock lock(dir); } // what the next start finishes first
        QMap<int, int> places;         // id: how many places hold it
        for (int id : pairedMemoIds(dir))
            ++places[id];
        const QStringList journals = unownedJournals(dir);
        for (const QString& name : journals) {
            const auto memo = std::get<OpenMemo>(readJournal(dir, name));
            const int id = memo.entry.stamp.mid(5).toInt();
            QVERIFY(memo.text.trimmed() == textOf(id) || memo.text.trimmed() == textOf(id) + u'?');
            ++places[id];
        }
        int lastId = places.isEmpty() ? firstId - 1 : places.lastKey();
        opened.seek(0);
        const QByteArray noted = opened.readAll();
        if (noted.size() >= int(sizeof(int)))
            lastId = std::max(lastId, *reinterpret_cast<const int*>(noted.constData() +
                                                                    noted.size() - sizeof(int)));
        for (int id = firstId; id <= lastId; ++id)
            QVERIFY2(
                places.value(id) == 1,
                qPrintable(QStringLiteral("memo %1 in %2 places").arg(id).arg(places.value(id))));
        nextId = lastId + 1;

        // What the next start does: the journal's items go back on the desktop (here: gone).
        removeJournal(dir);
        touchEmpty(dir.file(files::MemoList));
    }
}

// The restore's move of both lists into the journal, killed at random times: once the next holder
// of the data-directory lock has finished what was cut off, each item is in exactly one place,
// its list or its journal file; and a save made then lands in the list.
void TestDurability::listMoveKilledAtRandomPoints() {
    constexpr int kKills = 60;
    constexpr int kMemos = 20;
    constexpr int kPictures = 5;
    const testing::DataFiles files(testing::kInitialFiles);
    const DataDir& dir = files.dir();
    QList<OpenItem> items;
    for (int id = 0; id < kMemos; ++id)
        items.append(OpenMemo{{1, 2, stampOf(id)}, textOf(id)});
    for (int id = 0; id < kPictures; ++id)
        items.append(PictureEntry{QStringLiteral("/p/%1.bmp").arg(id), 3, 4});
    auto fillLists = [&] {
        removeJournal(dir);
        touchEmpty(dir.file(files::MemoList));
        touchEmpty(dir.file(files::PictureList));
        for (const OpenItem& item : std::as_const(items)) {
            if (const auto* memo = std::get_if<OpenMemo>(&item))
                saveMemo(dir, memo->entry, memo->text);
            else
                savePicture(dir, std::get<PictureEntry>(item));
        }
    };
    // The kills fall anywhere in a move's time, and a little after.
    fillLists();
    QElapsedTimer timer;
    timer.start();
    moveListsIntoJournal(dir, items);
    const qint64 moveMicroseconds = std::max<qint64>(timer.nsecsElapsed() / 1000, 100);

    int cutOff = 0; // kills that fell inside a move
    for (int kill = 0; kill < kKills; ++kill) {
        fillLists();

        killAfter(QRandomGenerator::global()->bounded(moveMicroseconds * 5 / 4),
                  [&] { moveListsIntoJournal(dir, items); });
        // The move's record is there only while a move is under way.
        if (QFileInfo::exists(dir.file(files::OpenItems + QStringLiteral("/moving"))))
            ++cutOff;

        // A memo of an earlier run closes before the clock starts again.
        saveMemo(dir, {5, 6, stampOf(kMemos)}, textOf(kMemos));
        QMap<int, int> memos;
        for (int id : pairedMemoIds(dir))
            ++memos[id];
        QMap<QString, int> pictures;
        for (const QString& path : pictureIds(dir))
            ++pictures[path];
        const QStringList journals = unownedJournals(dir);
        for (const QString& name : journals) {
            const OpenItem item = readJournal(dir, name);
            if (const auto* memo = std::get_if<OpenMemo>(&item))
                ++memos[memo->entry.stamp.mid(5).toInt()];
            else
                ++pictures[std::get<PictureEntry>(item).path];
        }
        for (int id = 0; id <= kMemos; ++id)
            QVERIFY2(memos.value(id) == 1,
                     qPrintable(QStringLiteral("memo %1 in %2 places after kill %3")
                                    .arg(id)
                                    .arg(memos.value(id))
                                    .arg(kill)));
        QCOMPARE(memos.size(), kMemos + 1);
        for (int id = 0; id < kPictures; ++id)
            QCOMPARE(pictures.value(QStringLiteral("/p/%1.bmp").arg(id)), 1);
        QCOMPARE(pictures.size(), kPictures);
    }
    // Where the kills fell depends on the machine's load; listMoveCutAtEveryCrashPoint cuts the
    // move at each of its steps.
    qInfo("%d of %d kills fell inside a move", cutOff, kKills);
}

QTEST_GUILESS_MAIN(TestDurability)
#include "tst_durability.moc"
