#!/usr/bin/env python3
"""Removes each fsync of a close, a rip, a bring-back and the list move in turn, rebuilds the
durability test and runs its crash-point tests: a removal that no test notices is a sync the
tests cannot see (or one that is not needed). Usage: scripts/remove-each-fsync.py BUILD_DIR
Restores every file it touched; prints one line per removal."""
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(sys.argv[1]).resolve()
TESTS = ["closeCutAtEveryCrashPoint", "closeFinishedAfterACutAtEveryCrashPoint",
         "ripCutAtEveryCrashPoint", "bringBackCutAtEveryCrashPoint", "listMoveCutAtEveryCrashPoint",
         "openItemsKilledAtRandomPoints"]

REPLACE = "    if (durability == Durability::Durable)\n        file.sync();\n"
REPLACE_DIR = "    if (durability == Durability::Durable)\n        syncDirectory(directoryOf(target));\n"


def replace_file_sync(name):
    return ("store/fileio.cpp", REPLACE,
            f"    if (durability == Durability::Durable && !target.endsWith(QStringLiteral(\"{name}\")))\n"
            "        file.sync();\n")


def replace_dir_sync(name):
    return ("store/fileio.cpp", REPLACE_DIR,
            f"    if (durability == Durability::Durable && !target.endsWith(QStringLiteral(\"{name}\")))\n"
            "        syncDirectory(directoryOf(target));\n")


REMOVALS = [
    ("close: the archive record's fsync", "store/datastore.cpp",
     "    if (detail::syncFile(fd.get()) != 0)\n        fail(Kind::WriteFailed, path, errno);\n    if (fd.close()",
     "    if (fd.close()"),
    ("close: the list line's fsync", "store/datastore.cpp",
     "            detail::writeAll(m_fd.get(), line, m_path);\n            if (detail::syncFile(m_fd.get()) != 0)\n                fail(Kind::WriteFailed, m_path, errno);\n",
     "            detail::writeAll(m_fd.get(), line, m_path);\n"),
    ("close: the close record's fsync", *replace_file_sync("closing")),
    ("close: the close record's folder fsync", *replace_dir_sync("closing")),
    ("close: a list's fsync when it is rewritten (first line, emptied)", *replace_file_sync(".dat")),
    ("close: a list's folder fsync when it is rewritten", *replace_dir_sync("TamuMM.dat\")) && !target.endsWith(QStringLiteral(\"TamuBM.dat")),
    ("close: the counter's fsync", *replace_file_sync("TamuMMp.dat")),
    ("close: the counter's folder fsync", *replace_dir_sync("TamuMMp.dat")),
    ("close: the journal removal's folder fsync", "store/journal.cpp",
     "    ::close(std::exchange(m_fd, -1));\n    detail::syncDirectory(m_folder);\n}",
     "    ::close(std::exchange(m_fd, -1));\n}"),
    ("close recovery: folder fsync after the journal's removal", "store/closeitem.cpp",
     "                fail(Kind::WriteFailed, journal, errno);\n            syncDirectory(folder);\n",
     "                fail(Kind::WriteFailed, journal, errno);\n"),
    ("close recovery: folder fsync after the record's removal", "store/closeitem.cpp",
     "    removeRecord(folder);\n    // Before any later close can put a line where this one's would have gone.\n    syncDirectory(folder);\n",
     "    removeRecord(folder);\n"),
    ("open: the new journal file's fsync", "store/journal.cpp",
     "    file.write(journalBytes(item, folder + name));\n    file.sync();\n",
     "    file.write(journalBytes(item, folder + name));\n"),
    ("open: the new journal file's folder fsync", "store/journal.cpp",
     "    file.commit();\n    detail::syncDirectory(folder);\n    return Journal(folder, name",
     "    file.commit();\n    return Journal(folder, name"),
    ("open: the journal folder's name in the data folder", "store/journalfolder.cpp",
     "        syncDirectory(directoryOf(folder.endsWith(u'/') ? folder.chopped(1) : folder));\n",
     "        ;\n"),
    ("rewrite (also the rip's first step): the file's fsync", "store/journal.cpp",
     "    file.write(journalBytes(item, path));\n    file.sync();\n",
     "    file.write(journalBytes(item, path));\n"),
    ("rewrite: the folder's fsync", "store/journal.cpp",
     "    ::close(std::exchange(m_fd, file.takeFd().take()));\n    detail::syncDirectory(m_folder);\n",
     "    ::close(std::exchange(m_fd, file.takeFd().take()));\n"),
    ("rip: the ripped folder's fsync", "store/ripped.cpp",
     "    detail::syncDirectory(folder);\n    detail::syncDirectory(m_folder);\n",
     "    detail::syncDirectory(m_folder);\n"),
    ("rip: the journal folder's fsync", "store/ripped.cpp",
     "    detail::syncDirectory(folder);\n    detail::syncDirectory(m_folder);\n",
     "    detail::syncDirectory(folder);\n"),
    ("bring-back: the journal folder's fsync", "store/journal.cpp",
     "    detail::syncDirectory(folder);\n    detail::syncDirectory(folder + detail::kRippedFolder);\n",
     "    detail::syncDirectory(folder + detail::kRippedFolder);\n"),
    ("bring-back: the ripped folder's fsync", "store/journal.cpp",
     "    detail::syncDirectory(folder);\n    detail::syncDirectory(folder + detail::kRippedFolder);\n",
     "    detail::syncDirectory(folder);\n"),
    ("list move: the syncfs of the new journal files", "store/listmove.cpp",
     "    if (!folderFd.valid() || detail::syncFileSystem(folderFd.get()) != 0)\n",
     "    if (!folderFd.valid())\n"),
    ("list move: the move record's fsync", *replace_file_sync("moving")),
    ("list move: the move record's folder fsync", *replace_dir_sync("moving")),
    ("list move: the folder fsync after the renames", "store/listmove.cpp",
     "        file.commit();\n    detail::syncDirectory(folder);\n",
     "        file.commit();\n"),
    ("list move: the folder fsync after the record's removal", "store/listmove.cpp",
     "        fail(Kind::WriteFailed, folder + kMoveRecord, errno);\n    detail::syncDirectory(folder);\n",
     "        fail(Kind::WriteFailed, folder + kMoveRecord, errno);\n"),
    ("restore's start: one fsync of the damaged folder for all set aside", "store/journalfolder.cpp",
     "    if (!setAside.isEmpty())\n        detail::syncDirectory(folder + kDamagedFolder);\n", ""),
    ("restore's start: one fsync of the journal folder for all set aside", "store/journalfolder.cpp",
     "    if (fromJournal)\n        detail::syncDirectory(folder);\n", "    (void)fromJournal;\n"),
]


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


only = sys.argv[2:]
for what, path, old, new in REMOVALS:
    if only and not any(o in what for o in only):
        continue
    source = ROOT / path
    original = source.read_text()
    if original.count(old) != 1:
        print(f"{what}: pattern not found once in {path}", flush=True)
        continue
    source.write_text(original.replace(old, new))
    try:
        build = run(["cmake", "--build", str(BUILD), "--target", "tst_store_durability"])
        if build.returncode != 0:
            print(f"{what}: build failed\n{build.stdout[-2000:]}", flush=True)
            continue
        test = run([str(BUILD / "tests/tst_store_durability"), *TESTS],
                   env={"QT_QPA_PLATFORM": "offscreen", "PATH": "/usr/bin:/bin"})
        failed = sorted({line.split("::")[1].split("(")[0].split()[0]
                         for line in test.stdout.splitlines() if line.startswith("FAIL!")})
        print(f"{what}: {'FAILS ' + ', '.join(failed) if failed else 'no test fails'}", flush=True)
    finally:
        source.write_text(original)
run(["cmake", "--build", str(BUILD), "--target", "tst_store_durability"])
