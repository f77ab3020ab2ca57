// tamutoki-dialog --prepare DIR   asks before DIR gets its first data files, then creates DIR
//                                 if need be and writes them (exit 0; 3 when declined)
// tamutoki-dialog --error TEXT    shows why the clock could not be started
#include "platform/app.h"
#include "platform/commandline.h"
#include "platform/messagebox.h"
#include "platform/trustedplace.h"
#include "store/datafiles.h"
#include "store/datareset.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kDeclined = 3;

// Why dir must not get first data files: a folder others may change, or one that holds items
// already (its settings lost), whose lists the first files would empty. Empty when it may.
QString reasonNotToPrepare(const QString& dir) {
    const QString untrusted = tamu::platform::untrustedPlaceMessage(dir, {});
    if (!untrusted.isEmpty())
        return untrusted;
    namespace files = tamu::store::files;
    for (const QString& name :
         {files::MemoList, files::MemoArchive, files::PictureList, files::OpenItems}) {
        if (QFileInfo::exists(QDir(dir).filePath(name)))
            return tamu::platform::prefersJapanese()
                       ? u"%1 には Tamutoki のメモや画像のファイル (%2) があります。"
                         u"何も変更していません。"_s.arg(QDir::toNativeSeparators(dir), name)
                       : u"%1 holds Tamutoki's memo or picture files (%2); nothing was "
                         u"changed."_s.arg(QDir::toNativeSeparators(dir), name);
    }
    return {};
}

int prepare(const QString& dir) {
    // A folder yet to be made is checked once made, after the question.
    if (const QString reason = QFileInfo::exists(dir) ? reasonNotToPrepare(dir) : QString();
        !reason.isEmpty())
        tamu::platform::reportFatal(u"Tamutoki"_s, reason);
    const QString question =
        tamu::platform::prefersJapanese()
            ? u"Tamutoki のデータフォルダを新しく準備します。\n%1\n\n"
              u"ここに初期設定のファイルを作成します。メモや画像はまだありません。"_s
            : u"Tamutoki prepares a new data folder:\n%1\n\n"
              u"The files of the default settings are created there; it holds no "
              u"memo or picture yet."_s;
    QMessageBox box(QMessageBox::Question, u"Tamutoki"_s,
                    question.arg(QDir::toNativeSeparators(dir)),
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    tamu::platform::fitMessageBox(box);
    if (box.exec() != QMessageBox::Ok)
        return kDeclined;
    // Only now, so that a declined question leaves no trace: a new folder is its owner's alone.
    if (!QFileInfo::exists(dir)) {
        const QString parent = QFileInfo(dir).absolutePath();
        if (!QDir().mkpath(parent) || ::mkdir(QFile::encodeName(dir).constData(), 0700) != 0)
            tamu::platform::reportFatal(
                u"Tamutoki"_s, tamu::platform::prefersJapanese()
                                   ? u"%1 を作成できません。"_s.arg(QDir::toNativeSeparators(dir))
                                   : u"cannot create %1"_s.arg(QDir::toNativeSeparators(dir)));
        if (const QString reason = reasonNotToPrepare(dir); !reason.isEmpty())
            tamu::platform::reportFatal(u"Tamutoki"_s, reason);
    }
    return tamu::platform::runGuarded(u"Tamutoki"_s, [&dir] {
        // The reset steps work on bare names, in the current directory.
        if (!QDir::setCurrent(dir))
            throw std::runtime_error("cannot enter " + dir.toStdString());
        tamu::store::resetDataFiles();
        return 0;
    });
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fputs("usage: tamutoki-dialog --prepare DIR | --error TEXT\n", stderr);
        return 2;
    }
    const QByteArray mode = argv[1];
    if (mode != "--prepare" && mode != "--error") {
        std::fputs("usage: tamutoki-dialog --prepare DIR | --error TEXT\n", stderr);
        return 2;
    }
    tamu::platform::prepareProcess();
    QApplication app(argc, argv);
    tamu::platform::prepareApplication();
    const QString value = QString::fromLocal8Bit(argv[2]);
    if (mode == "--prepare")
        return prepare(value);
    QMessageBox box(QMessageBox::Critical, u"Tamutoki"_s, value, QMessageBox::Ok);
    tamu::platform::fitMessageBox(box);
    box.exec();
    return 0;
}
