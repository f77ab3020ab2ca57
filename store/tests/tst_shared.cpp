// A data folder that Syncthing shares: the merge of several machines' lists by item, the seal
// that carries each machine's consistent set, the restore's consuming of conflict copies, and
// a folder that is not shared staying exactly as it is.
#include "store/datastore.h"
#include "store/shared.h"
#include "store/storeerror.h"
#include "store/testing/datafiles.h"

#include <QDir>
#include <QTest>
#include <QThread>

#include <thread>

using namespace tamu::store;
using namespace Qt::StringLiterals;

namespace {

// The text is padded with spaces to kMemoTextLength, so a memo built here can equal one parsed
// back from a list file. Longer text is not cut.
OpenMemo memo(const QString& stamp, const QString& text, qint16 left = 0) {
    return {{left, 0, stamp}, text.leftJustified(kMemoTextLength)};
}

// "stamp:text" or "stamp:text@left" memos and "=path@left" pictures, separated by spaces.
ListItems items(const QString& spec) {
    // "s2:two@15" splits at "@" into "s2:two" and "15", giving stamp s2, text two and left 15.
    // Only the first colon divides stamp from text, so a text may hold colons, but neither a text
    // nor a path may hold a space or "@".
    ListItems result;
    for (const QString& token : spec.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList placed = token.split(u'@');
        const qint16 left = placed.size() > 1 ? qint16(placed.at(1).toInt()) : qint16(0);
        if (token.startsWith(u'='))
            result.pictures.append({placed.at(0).mid(1), left, 0});
        else
            result.memos.append(
                memo(placed.at(0).section(u':', 0, 0), placed.at(0).section(u':', 1), left));
    }
    return result;
}

// What the merge's result shows, comparable to an items() spec.
QString spec(const ListItems& merged) {
    QStringList tokens;
    for (const OpenMemo& m : merged.memos)
        tokens.append(m.entry.stamp + u':' + m.text.trimmed() +
                      (m.entry.left ? u'@' + QString::number(m.entry.left) : QString()));
    for (const PictureEntry& p : merged.pictures)
        tokens.append(u'=' + p.path + (p.left ? u'@' + QString::number(p.left) : QString()));
    return tokens.join(u' ');
}

// Each side gets the same machine name, so the expected merges rest on the lists and bases alone.
SharedSide side(const QString& lists, const QString& base) {
    return {QStringLiteral("m"), items(lists), items(base)};
}

} // namespace

class SharedTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A row gives two sides, each with its present lists and the base its changes are measured
    // against. The result is compared as a string, so the order of the items counts as well as
    // their presence.
    void mergeByItem_data() {
        QTest::addColumn<QString>("aLists");
        QTest::addColumn<QString>("aBase");
        QTest::addColumn<QString>("bLists");
        QTest::addColumn<QString>("bBase");
        QTest::addColumn<QString>("merged");

        const QString base = QStringLiteral("s1:one s2:two s3:three");
        QTest::newRow("nothing changed") << base << base << base << base << base;
        QTest::newRow("edited on one side takes its text")
            << u"s1:one s2:TWO s3:three"_s << base << base << base << u"s1:one s2:TWO s3:three"_s;
        QTest::newRow("edited on the other side")
            << base << base << u"s1:one s2:two s3:THREE"_s << base << u"s1:one s2:two s3:THREE"_s;
        // Both edits start from s2:two, so neither can win without losing text. They stand side by
        // side where s2 was, the first side's text first.
        QTest::newRow("edited on both: both texts kept")
            << u"s1:one s2:A s3:three"_s << base << u"s1:one s2:B s3:three"_s << base
            << u"s1:one s2:A s2:B s3:three"_s;
        QTest::newRow("edited alike on both: once")
            << u"s1:one s2:same s3:three"_s << base << u"s1:one s2:same s3:three"_s << base
            << u"s1:one s2:same s3:three"_s;
        QTest::newRow("added on each side: both")
            << base + u" a1:new-a"_s << base << base + u" b1:new-b"_s << base
            << u"s1:one s2:two s3:three a1:new-a b1:new-b"_s;
        // An item goes only when both sides have ripped it. Here A's order s1, s3 leads and the s2
        // that B still has is added after it, which is why it moves to the end.
        QTest::newRow("ripped on one side, kept on the other: there")
            << u"s1:one s3:three"_s << base << base << base << u"s1:one s3:three s2:two"_s;
        QTest::newRow("ripped on both: gone")
            << u"s1:one s3:three"_s << base << u"s1:one s3:three"_s << base << u"s1:one s3:three"_s;
        QTest::newRow("ripped on one, edited on the other: the edit")
            << u"s1:one s3:three"_s << base << u"s1:one s2:edited s3:three"_s << base
            << u"s1:one s3:three s2:edited"_s;
        // With empty bases both memos count as new. The stamp alone does not make them one item:
        // the texts differ, so both stay, while the next row's equal texts fall together.
        QTest::newRow("new on both in the same second, other texts: both")
            << u"n:from-a"_s << u""_s << u"n:from-b"_s << u""_s << u"n:from-a n:from-b"_s;
        QTest::newRow("new on both in the same second, one text: once")
            << u"n:same"_s << u""_s << u"n:same"_s << u""_s << u"n:same"_s;
        QTest::newRow("two memos of one stamp are two")
            << u"d:x d:y"_s << u"d:x d:y"_s << u"d:x d:y"_s << u"d:x d:y"_s << u"d:x d:y"_s;
        // A repeated stamp must not collapse or cross its memos: d:x pairs with d:x, so d:Y is
        // read as an edit of d:y and replaces only that one.
        QTest::newRow("the second of one stamp edited")
            << u"d:x d:Y"_s << u"d:x d:y"_s << u"d:x d:y"_s << u"d:x d:y"_s << u"d:x d:Y"_s;
        // Pairing by position would read A's single s2:B as an edit of s2:A. Paired by text, B is
        // unchanged and A is the one ripped, so s2:A comes back from the other side, at the end.
        QTest::newRow("of two texts of one stamp, the first ripped on one side")
            << u"s2:B"_s << u"s2:A s2:B"_s << u"s2:A s2:B"_s << u"s2:A s2:B"_s << u"s2:B s2:A"_s;
        QTest::newRow("moved on one side takes its place")
            << u"s1:one@300"_s << u"s1:one"_s << u"s1:one"_s << u"s1:one"_s << u"s1:one@300"_s;
        // Without a base, A's s1:one counts as a change even though it is the text B started from.
        // It therefore stands beside B's edit instead of giving way to it.
        QTest::newRow("a side with no base changed everything it has")
            << u"s1:one"_s << u""_s << u"s1:ONE"_s << u"s1:one"_s << u"s1:one s1:ONE"_s;
        // A moved a to 5 and ripped c; B ripped b and added d. The move wins over B's unmoved a, b
        // and c each survive on the side that kept them, and d is new.
        QTest::newRow("pictures: moved, ripped on one side, added")
            << u"=/p/a@5 =/p/b"_s << u"=/p/a =/p/b =/p/c"_s << u"=/p/a =/p/c =/p/d"_s
            << u"=/p/a =/p/b =/p/c"_s << u"=/p/a@5 =/p/b =/p/c =/p/d"_s;
        // The path alone cannot be the key: the first pin stays at 0 and only the second takes the
        // move to 9.
        QTest::newRow("one picture pinned twice is two")
            << u"=/p/a =/p/a@9"_s << u"=/p/a =/p/a"_s << u"=/p/a =/p/a"_s << u"=/p/a =/p/a"_s
            << u"=/p/a =/p/a@9"_s;
        QTest::newRow("nothing left anywhere") << u""_s << base << u""_s << base << u""_s;
    }
    void mergeByItem() {
        QFETCH(QString, aLists);
        QFETCH(QString, aBase);
        QFETCH(QString, bLists);
        QFETCH(QString, bBase);
        QFETCH(QString, merged);
        QCOMPARE(spec(mergeSides({side(aLists, aBase), side(bLists, bBase)})), merged);
        // Merging the result with either side again changes nothing: a second merge (the other
        // machine's, or the next start's) doubles nothing.
        const ListItems once = mergeSides({side(aLists, aBase), side(bLists, bBase)});
        // The merged lists serve as their own base here, and so do A's lists, so neither side
        // shows a change. An item that A lacks, such as s2 in the row ripped on one side, must
        // still stay. This compares whole ListItems, not the shortened spec() text.
        QCOMPARE(mergeSides({{QStringLiteral("m"), once, once}, side(aLists, aLists)}), once);
    }

    void threeMachines() {
        const QString base = QStringLiteral("s1:one");
        // The middle machine left s1 alone, so its s1:one gives way to the two edits and it adds
        // only c:new. Both edits take the place of s1, ahead of c, though the machine with s1:B is
        // listed last.
        const ListItems merged = mergeSides(
            {side(u"s1:A"_s, base), side(u"s1:one c:new"_s, base), side(u"s1:B"_s, base)});
        QCOMPARE(spec(merged), QStringLiteral("s1:A s1:B c:new"));
    }

    void sealRoundTrip() {
        // The Japanese text and path make the round trip cover characters of several bytes, where
        // a length counted in characters would differ from one counted in bytes.
        const ListItems lists = items(u"s1:一つ@15 s2:two =/p/絵.bmp@30"_s);
        const ListItems base = items(u"s1:one"_s);
        const QByteArray bytes =
            sealBytes(QStringLiteral("host-1f"), formatLists(lists), formatLists(base));
        const SharedSide read = parseSeal(bytes, QStringLiteral("seal"));
        QCOMPARE(read.machine, QStringLiteral("host-1f"));
        QCOMPARE(read.lists, lists);
        QCOMPARE(read.base, base);
        // A memo's record keeps its bytes, whatever the decoding would give.
        QCOMPARE(formatLists(read.lists), formatLists(lists));

        // One byte short, one byte over, an extra line in front, empty, and cut at 20 bytes: each
        // must throw, so a half-arrived seal is never taken for a machine's lists with items
        // missing.
        for (const QByteArray& damaged :
             {bytes.left(bytes.size() - 1), bytes + "x", QByteArray("TamuShared 2\n") + bytes,
              QByteArray(), bytes.left(20)})
            QVERIFY_THROWS_EXCEPTION(StoreError, parseSeal(damaged, QStringLiteral("seal")));
    }

    // The name without its ".sync-conflict-date-time-device" part must be one of the store's own
    // files; otherwise the result is empty and the file is left alone. The accepted device parts
    // have seven characters, so "ABC" in the last row fails.
    void conflictNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("original");
        QTest::newRow("memo list") << "TamuMM.sync-conflict-20261214-213843-QIBW3B4.dat"
                                   << "TamuMM.dat";
        QTest::newRow("seal") << "TamuShared.sync-conflict-20240101-000000-ABCDEF2.dat"
                              << "TamuShared.dat";
        QTest::newRow("settings") << "Tamu.sync-conflict-20240101-000000-ABCDEF2.dat"
                                  << "Tamu.dat";
        QTest::newRow("a file not ours") << "notes.sync-conflict-20240101-000000-ABCDEF2.txt"
                                         << "";
        QTest::newRow("the list itself") << "TamuMM.dat"
                                         << "";
        QTest::newRow("a short device") << "TamuMM.sync-conflict-20240101-000000-ABC.dat"
                                        << "";
    }
    void conflictNames() {
        QFETCH(QString, name);
        QFETCH(QString, original);
        QCOMPARE(conflictOriginal(name), original);
    }

    // Two machines' seals and Syncthing's mixed choice of list files: the restore's first stage
    // writes the merge as the lists and sets every conflict copy aside.
    void restoreMergesConflictCopies() {
        testing::DataFiles f(testing::kInitialFiles);
        // This folder is what marks the data folder as shared. Without it SharedRestore leaves
        // everything as it is, as unsharedFolderUntouched() checks.
        QVERIFY(QDir().mkdir(f.path(files::SyncMarker)));
        // A edited s2, added a1 and kept the rest; B ripped s1 and the picture and added b1. So s1
        // and the picture survive through A, s2 takes A's text, and a1 and b1 both join.
        const ListItems base = items(u"s1:one s2:two =/p/a"_s);
        const ListBytes a = formatLists(items(u"s1:one s2:A a1:new =/p/a"_s));
        const ListBytes b = formatLists(items(u"s2:two b1:new-b"_s));
        f.write(files::Seal, sealBytes(QStringLiteral("a"), a, formatLists(base)));
        const QString copy = QStringLiteral("TamuShared.sync-conflict-20240101-000000-BBBBBBB.dat");
        f.write(copy, sealBytes(QStringLiteral("b"), b, formatLists(base)));
        // The lists Syncthing kept: B's memo list with A's archive, whatever they pair to.
        f.write(files::MemoList, b.memoList);
        f.write(files::MemoArchive, a.memoArchive);
        f.write(QStringLiteral("TamuMM.sync-conflict-20240101-000000-AAAAAAA.dat"), a.memoList);
        f.write(QStringLiteral("TamuMMa.sync-conflict-20240101-000001-BBBBBBB.dat"), b.memoArchive);
        f.write(QStringLiteral("Tamu.sync-conflict-20240101-000001-BBBBBBB.dat"),
                "1,2,\"\",1,1\r\n");

        QStringList setAside;
        {
            // The lock is declared first, so it is released last, after SharedRestore is gone.
            // finish() is not called, so the files read below show the first stage alone.
            DataDirLock lock(f.dir());
            SharedRestore shared(f.dir());
            setAside = shared.setAside();
            QCOMPARE(shared.absentPictures(), QStringList{QStringLiteral("/p/a")});
        }
        const ListItems merged = items(u"s1:one s2:A a1:new b1:new-b"_s);
        ListBytes expected = formatLists(merged);
        QCOMPARE(f.read(files::MemoList), expected.memoList);
        QCOMPARE(f.read(files::MemoArchive), expected.memoArchive);
        // The counter follows the merged list: s1, s2, a1 and b1 make 4.
        QCOMPARE(f.read(files::MemoCounter), QByteArray("4\r\n"));
        // The picture whose file is missing here is out of the list while the restore reads it.
        QCOMPARE(f.read(files::PictureList), QByteArray("\r\n"));
        // The four copies are those of the seal, the memo list, the archive and the settings. The
        // settings copy is set aside without taking part in the merge of items.
        QCOMPARE(setAside.size(), 4);
        const QStringList aside = QDir(f.path(files::Conflicts)).entryList(QDir::Files);
        QCOMPARE(aside.size(), 4);
        QVERIFY(aside.contains(copy));
        for (const QString& name : f.names())
            QVERIFY2(conflictOriginal(name).isEmpty(), qPrintable(name));
    }

    // finish(): the absent picture back in the list for the machine that has its file, this
    // machine's base kept, the seal written; a second start finds nothing to merge.
    void restoreKeepsAbsentPictureAndSeals() {
        testing::DataFiles f(testing::kInitialFiles);
        QVERIFY(QDir().mkdir(f.path(files::SyncMarker)));
        const QString here = f.path(QStringLiteral("here.bmp"));
        // The file only has to exist for its picture to count as present; two bytes are enough.
        f.write(QStringLiteral("here.bmp"), "BM");
        const ListItems lists = items(u"s1:one =/nowhere/gone.bmp@7"_s);
        ListItems withHere = lists;
        withHere.pictures.append({here, 1, 2});
        const ListBytes bytes = formatLists(withHere);
        f.write(files::MemoList, bytes.memoList);
        f.write(files::MemoArchive, bytes.memoArchive);
        f.write(files::PictureList, bytes.pictureList);
        {
            DataDirLock lock(f.dir());
            SharedRestore shared(f.dir());
            QCOMPARE(shared.absentPictures(), QStringList{QStringLiteral("/nowhere/gone.bmp")});
            QCOMPARE(f.read(files::PictureList), formatLists({{}, {{here, 1, 2}}}).pictureList);
            // What the restore does: the lists into the journal, emptied.
            f.write(files::MemoList, "\r\n");
            f.write(files::PictureList, "\r\n");
            shared.finish();
        }
        QCOMPARE(f.read(files::PictureList), QByteArray("\"/nowhere/gone.bmp\",7,0\r\n"));
        const SharedSide seal = parseSeal(f.read(files::Seal), QStringLiteral("seal"));
        QCOMPARE(seal.lists.pictures, lists.pictures);
        QVERIFY(seal.lists.memos.isEmpty());
        // The base is the full lists from the start of the restore, not the emptied ones. In a
        // later merge, s1 and here.bmp, in the base but not in the lists, then read as ripped on
        // this machine.
        QCOMPARE(seal.base, withHere);
        QVERIFY(f.exists(files::LocalFolder + QStringLiteral("/machine")));
        QCOMPARE(
            seal.machine,
            QString::fromUtf8(f.read(files::LocalFolder + QStringLiteral("/machine")).trimmed()));
    }

    // Outside a shared folder nothing is read, merged, moved or written: names that look like
    // conflict copies stay, no seal, no local folder, a missing picture stays in the list.
    void unsharedFolderUntouched() {
        testing::DataFiles f(testing::kInitialFiles);
        f.write(files::MemoList, "1,2,\"s\"\r\n");
        f.write(files::MemoArchive, QByteArray(1000, ' '));
        f.write(files::PictureList, "\"/nowhere/gone.bmp\",7,0\r\n");
        f.write(QStringLiteral("TamuMM.sync-conflict-20240101-000000-AAAAAAA.dat"), "x");
        const auto before = f.snapshot();
        {
            DataDirLock lock(f.dir());
            SharedRestore shared(f.dir());
            QVERIFY(shared.absentPictures().isEmpty());
            shared.finish();
        }
        saveMemo(f.dir(), {1, 2, QStringLiteral("t")}, QStringLiteral("text"));
        auto after = f.snapshot();
        QVERIFY(!after.contains(files::Seal));
        QVERIFY(!QFileInfo::exists(f.path(files::LocalFolder)));
        // saveMemo() rewrites these three files by design, so they are dropped from both
        // snapshots. Every other file, the conflict-like copy and the picture list included, must
        // match exactly.
        after.remove(files::MemoList);
        after.remove(files::MemoArchive);
        after.remove(files::MemoCounter);
        auto expected = before;
        expected.remove(files::MemoList);
        expected.remove(files::MemoArchive);
        expected.remove(files::MemoCounter);
        QCOMPARE(after, expected);
    }

    // Syncthing brings a write file by file: a memo list of one write with the archive of
    // another is waited for until the pair is one write's, and refused, unchanged, when it
    // stays mixed.
    void memoFilesOfTwoWrites() {
        testing::DataFiles f(testing::kInitialFiles);
        QVERIFY(QDir().mkdir(f.path(files::SyncMarker)));
        const ListBytes older = formatLists(items(u"s1:old"_s));
        const ListBytes newer = formatLists(items(u"s1:old s2:new"_s));
        // The seal names the newer pair as one write. The memo list on disk matches it but the
        // archive is still the older one, which is the state of a half-finished sync.
        f.write(files::Seal, sealBytes(QStringLiteral("b"), newer, older));
        f.write(files::MemoList, newer.memoList);
        f.write(files::MemoArchive, older.memoArchive);
        // The constructor below blocks this thread while it waits, so the missing archive has to
        // come from another one. Its wait must outlast these 300 ms. The join comes before the
        // archive is read and while f, captured by reference, still exists.
        std::thread arrives([&] {
            QThread::msleep(300);
            f.write(files::MemoArchive, newer.memoArchive);
        });
        {
            DataDirLock lock(f.dir());
            SharedRestore shared(f.dir());
        }
        arrives.join();
        QCOMPARE(f.read(files::MemoArchive), newer.memoArchive);

        // The pair is mixed again and nothing will complete it, so the constructor must give up
        // with a StoreError and leave the folder as the snapshot has it.
        f.write(files::MemoArchive, older.memoArchive);
        const auto before = f.snapshot();
        DataDirLock lock(f.dir());
        QVERIFY_THROWS_EXCEPTION(StoreError, SharedRestore{f.dir()});
        QCOMPARE(f.snapshot(), before);
    }

    // A take-over file's items join the lists once; the machine taken over, back after all,
    // sets its own journal aside instead of showing them again.
    void takeOverOnce() {
        testing::DataFiles f(testing::kInitialFiles);
        QVERIFY(QDir().mkdir(f.path(files::SyncMarker)));
        QVERIFY(QDir().mkdir(f.path(files::OpenOn)));
        saveMemo(f.dir(), {1, 2, QStringLiteral("here")}, QStringLiteral("kept"));
        const ListItems gone = items(u"g1:open-there =/p/there.bmp@4"_s);
        // A take-over file has the form of a seal with the machine's name. Its base is empty, so
        // each of its items counts as new and joins the lists.
        f.write(files::OpenOn + QStringLiteral("/gone-1.take"),
                sealBytes(QStringLiteral("gone-1"), formatLists(gone), {}));
        // The first start consumes the file and sets it aside; the second finds none and must show
        // the same lists, not g1 twice. The picture is reported absent both times because finish()
        // puts it back in the list after the first.
        for (int start = 1; start <= 2; ++start) {
            DataDirLock lock(f.dir());
            SharedRestore shared(f.dir());
            QCOMPARE(shared.setAside().size(), start == 1 ? 1 : 0);
            const ListItems lists = parseLists(
                {f.read(files::MemoList), f.read(files::MemoArchive), f.read(files::PictureList)},
                QStringLiteral("lists"));
            QCOMPARE(spec(lists), QStringLiteral("here:kept@1 g1:open-there"));
            QCOMPARE(shared.absentPictures(), QStringList{QStringLiteral("/p/there.bmp")});
            shared.finish();
        }
        QVERIFY(f.exists(files::OpenOn + QStringLiteral("/gone-1.taken")));
        QVERIFY(f.exists(files::Conflicts + QStringLiteral("/gone-1.take")));

        // This folder's machine taken over: its unowned journal file goes aside.
        const QString me =
            QString::fromUtf8(f.read(files::LocalFolder + QStringLiteral("/machine")).trimmed());
        // The journal object is not kept, so its file is left without an owner, as after a program
        // that ended with a memo open.
        Journal::create(f.dir(), memo(u"j"_s, u"journal"_s));
        f.write(files::OpenOn + u'/' + me + QStringLiteral(".taken"), {});
        DataDirLock lock(f.dir());
        SharedRestore shared(f.dir());
        QCOMPARE(shared.journalsSetAside().size(), 1);
        QVERIFY(unownedJournals(f.dir()).isEmpty());
        // The mark is used up with the journal, so journals made after this start are not set
        // aside because of it.
        QVERIFY(!f.exists(files::OpenOn + u'/' + me + QStringLiteral(".taken")));
    }

    // In a shared folder each save leaves the seal holding the lists as they are.
    void saveSeals() {
        testing::DataFiles f(testing::kInitialFiles);
        QVERIFY(QDir().mkdir(f.path(files::SyncMarker)));
        saveMemo(f.dir(), {1, 2, QStringLiteral("t")}, QStringLiteral("メモ"));
        savePicture(f.dir(), {QStringLiteral("/p/a.bmp"), 3, 4});
        // The seal is read only after both saves, so it must hold the memo and the picture
        // together: the second save may not drop what the first one sealed.
        const SharedSide seal = parseSeal(f.read(files::Seal), QStringLiteral("seal"));
        QCOMPARE(spec(seal.lists), QStringLiteral("t:メモ@1 =/p/a.bmp@3"));
        QCOMPARE(formatLists(seal.lists).memoList, f.read(files::MemoList));
    }
};

// The tests need no window system, so the guiless main is enough. The moc include must stay, since
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SharedTest)
#include "tst_shared.moc"
