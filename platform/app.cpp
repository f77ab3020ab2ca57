#include "app.h"

#include "launch.h"
#include "messagebox.h"
#include "sessionend.h"
#include "store/storeerror.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#include <cstdio>
#include <cstdlib>
#include <new>

namespace tamu::platform {

namespace {

bool envSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

void prepareProcess() {
    const bool x11 = envSet("DISPLAY");
    if (envSet("QT_QPA_PLATFORM")) {
        // The user's choice stands; only catch the one that cannot work, before Qt aborts on it.
        const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
        if (!chosen.startsWith("xcb") || x11)
            return;
    } else if (x11) {
        // Under a Wayland session windows cannot place themselves; XWayland lets them.
        if (envSet("WAYLAND_DISPLAY"))
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        return;
    }
    // Without DISPLAY (a Wayland session without XWayland too) Qt would fall back to xcb and
    // abort: the programs need X11.
    std::fputs("Tamutoki: no display (DISPLAY is not set). Start it inside an X11 desktop "
               "session (or a Wayland session with XWayland).\n"
               "Tamutoki: ディスプレイがありません (DISPLAY が設定されていません)。"
               "X11 のデスクトップ (または XWayland のある Wayland) で起動してください。\n",
               stderr);
    std::exit(1);
}

void prepareApplication() {
    QFont::insertSubstitution(QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"));
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
#if QT_CONFIG(sessionmanager)
    // The clock's autostart and restore bring every memo and picture back once; a session
    // manager that restarted the programs too would start them without their data directory.
    const auto neverRestart = [](QSessionManager& manager) {
        manager.setRestartHint(QSessionManager::RestartNever);
    };
    if (auto* app = qGuiApp) {
        QObject::connect(app, &QGuiApplication::commitDataRequest, app, neverRestart);
        QObject::connect(app, &QGuiApplication::saveStateRequest, app, neverRestart);
    }
#endif
}

void reportFatal(const QString& title, const QString& message) {
    // A failed program ends as it is: its close sequence must not run again from an exit handler.
    forgetLastChance();
    std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), message.toUtf8().constData());
    std::fflush(stderr);
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok);
        fitCaption(box);
        box.exec();
    }
    std::exit(1);
}

int runGuarded(const QString& title, const std::function<int()>& body) {
    try {
        return body();
    } catch (const store::StoreError& e) {
        reportFatal(title, e.message());
    } catch (const LaunchError& e) {
        reportFatal(title, QString::fromUtf8(e.what()));
    } catch (const std::bad_alloc&) {
        reportFatal(title, QStringLiteral("メモリが足りません。"));
    } catch (const std::exception& e) {
        reportFatal(title, QStringLiteral("実行時エラー: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        reportFatal(title, QStringLiteral("実行時エラーが発生しました。"));
    }
}

} // namespace tamu::platform
