#include "commands.h"

#include "store/codepage.h"
#include "store/datastore.h"
#include "store/handoff.h"
#include "store/log.h"

namespace tamu::clock {

void startNewMemo(const store::DataDir& dir, const platform::Launcher& launch) {
    launch(dir.placeOf(kMemoProgram), dir.startDir());
}

QStringList pictureNameFilters(const QByteArrayList& formats) {
    QStringList patterns;
    for (const QByteArray& format : formats)
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(format).toLower());
    patterns.sort();
    patterns.removeDuplicates();
    return {QStringLiteral("Pictures (*.bmp)"),
            QStringLiteral("All pictures (%1)").arg(patterns.join(QLatin1Char(' ')))};
}

QString pictureRefusal(const QString& chosenFile) {
    if (chosenFile.contains(QLatin1Char('"')))
        return QStringLiteral("ファイル名に「\"」を含む画像は貼り付けられません。\n%1")
            .arg(chosenFile);
    if (!store::canEncodeCp932(chosenFile))
        return QStringLiteral("ファイル名に保存できない文字を含む画像は貼り付けられません。\n%1")
            .arg(chosenFile);
    return {};
}

void pinPicture(const store::DataDir& dir, const QString& chosenFile,
                const platform::Launcher& launch) {
    try {
        store::handOverPicture(dir, {chosenFile, kNewPictureLeft, kNewPictureTop});
    } catch (const std::exception& e) {
        // The picture program then finds an empty list and says so itself.
        qCWarning(lcTamu, "%s", e.what());
    }
    try {
        // Only a program the clock names the transfer files for takes their hand-off.
        struct Named {
            Named() { store::nameJournalForNextStart(store::kTransferHandoff); }
            ~Named() { store::nameJournalForNextStart({}); }
        } named;
        launch(dir.placeOf(kPictureProgram), dir.startDir());
    } catch (const std::exception& e) {
        // The picture is not shown; the clock carries on.
        qCWarning(lcTamu, "%s", e.what());
    }
    try {
        store::touchEmpty(dir.file(store::files::Transfer));
    } catch (const std::exception& e) {
        // A transfer file left full is overwritten by the next hand-off.
        qCWarning(lcTamu, "%s", e.what());
    }
}

} // namespace tamu::clock
