#include "app.h"

#include "launch.h"
#include "messagebox.h"
#include "sessionend.h"
#include "store/log.h"
#include "store/storeerror.h"
#include "windowkind.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <csignal>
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
    // A peer that went away (the session manager at log-off, a parent that stopped waiting)
    // must show as a failed write, not end the program before it has saved. Started programs
    // get the default back (launch.cpp resets every signal).
    std::signal(SIGPIPE, SIG_IGN);
    const bool x11 = envSet("DISPLAY");
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    // Platforms that draw on no screen (tests, headless runs) need no display.
    if (chosen.startsWith("offscreen") || chosen.startsWith("minimal"))
        return;
    if (x11) {
        // Windows must place themselves and keep their places, which only X11 (or XWayland)
        // lets them do; another platform chosen by the user is overruled, and told once.
        if (!chosen.isEmpty() && !chosen.startsWith("xcb"))
            qCWarning(lcTamu,
                      "QT_QPA_PLATFORM=%s ignored; using X11 (DISPLAY=%s), which keeps the "
                      "windows at their places.",
                      chosen.constData(), std::getenv("DISPLAY"));
        if (!chosen.startsWith("xcb"))
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        return;
    }
    // Without DISPLAY (a Wayland session without XWayland too) Qt would fall back to xcb and
    // abort, or run as a window that cannot place itself: the programs need X11.
    std::fputs("Tamutoki: no display (DISPLAY is not set). Start it inside an X11 desktop "
               "session (or a Wayland session with XWayland).\n"
               "Tamutoki: ディスプレイがありません (DISPLAY が設定されていません)。"
               "X11 のデスクトップ (または XWayland のある Wayland) で起動してください。\n",
               stderr);
    std::exit(1);
}

void prepareApplication(SessionRestart restart) {
    QFont::insertSubstitution(kGothicFamily, kGothicFace);
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    askForRestart(restart);
    surviveSessionManagerLoss();
}

void reportFatal(const QString& title, const QString& message) {
    // A failed program ends as it is: its close sequence must not run again from an exit handler,
    // and a signal ends it, box and all.
    forgetLastChance();
    releaseSessionSignals();
    std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), message.toUtf8().constData());
    std::fflush(stderr);
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok);
        fitMessageBox(box);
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
