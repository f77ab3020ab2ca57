// Window hints and frame placement as the window manager really handles them. Runs on the xcb
// platform under Xvfb + openbox (with_desktop.py).
#include "platform/frame.h"
#include "platform/windowkind.h"
#include "platform/x11.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <memory>

using namespace tamu::platform;

namespace {

enum class Kind { Titled, Tool, BorderOnly };
enum class Ask { Never, BeforeMove, AfterMove };

std::unique_ptr<QWidget> makeWindow(Kind kind) {
    auto w = std::make_unique<QWidget>();
    w->resize(200, 80);
    if (kind == Kind::Tool)
        w->setWindowFlags(Qt::Tool);
    if (kind == Kind::BorderOnly)
        useBorderWithoutTitle(w.get());
    return w;
}

// The window manager's frame around the widget's native window, as the X server has it.
QRect realFrame(QWidget* w) {
    xcb_connection_t* c = x11::connection();
    xcb_window_t window = xcb_window_t(w->winId());
    const xcb_window_t root = x11::rootWindow();
    for (;;) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        const xcb_window_t parent = tree ? tree->parent : root;
        free(tree);
        if (parent == root)
            break;
        window = parent;
    }
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    const QRect r(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
    free(g);
    return r;
}

bool showAndWaitForFrame(QWidget* w) {
    w->show();
    return QTest::qWaitForWindowExposed(w) &&
           QTest::qWaitFor([w] { return w->frameGeometry() != w->geometry(); }, 5000);
}

bool hasState(QWidget* w, const char* name) {
    return x11::property32(xcb_window_t(w->winId()), x11::atom("_NET_WM_STATE"), XCB_ATOM_ATOM)
        .contains(x11::atom(name));
}

enum class Change { WorkArea, Monitors };

// What Qt knows of the desktop that the change moves: the primary screen's available area, or
// its whole area.
QRect qtSees(Change change) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return change == Change::WorkArea ? screen->availableGeometry() : screen->geometry();
}

// Makes the change (or undoes it) on the server; the area Qt then has to see.
QRect makeChange(Change change, bool undo) {
    const xcb_window_t root = x11::rootWindow();
    const QRect whole(0, 0, 1280, 1024);
    const QRect changed(0, 0, 640, 900);
    if (change == Change::WorkArea) {
        const QRect area = undo ? whole : changed;
        const quint32 values[4] = {quint32(area.x()), quint32(area.y()), quint32(area.width()),
                                   quint32(area.height())};
        xcb_change_property(x11::connection(), XCB_PROP_MODE_REPLACE, root,
                            x11::atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 32, 4, values);
        xcb_flush(x11::connection());
        return area;
    }
    using namespace Qt::StringLiterals;
    const QStringList args = undo ? QStringList{u"--delmonitor"_s, u"tamu-test"_s}
                                  : QStringList{u"--setmonitor"_s, u"tamu-test"_s,
                                                u"640/169x900/238+0+0"_s, u"screen"_s};
    QProcess::execute(QStringLiteral("xrandr"), args);
    return undo ? whole : changed;
}

} // namespace

class X11WindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(x11::connection(), "needs the xcb platform and a window manager");
    }

    void skipTaskbarOnEveryShow() {
        auto w = makeWindow(Kind::Tool);
        keepOutOfTaskbar(w.get());
        for (int round = 0; round < 2; ++round) {
            QVERIFY(showAndWaitForFrame(w.get()));
            QVERIFY(hasState(w.get(), "_NET_WM_STATE_SKIP_TASKBAR"));
            QVERIFY(hasState(w.get(), "_NET_WM_STATE_SKIP_PAGER"));
            w->hide();
            // A withdrawn window loses its state (window managers may drop it at any time after
            // the unmap): the next show must set it again.
            const auto native = xcb_window_t(w->winId());
            QVERIFY(QTest::qWaitFor([&] { return !x11::isMapped(native); }, 5000));
            // The window manager drops the state when it lets the window go, which it may do
            // after the unmap: wait until it has (the window leaves its client list).
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return !x11::property32(x11::rootWindow(), x11::atom("_NET_CLIENT_LIST"),
                                            XCB_ATOM_WINDOW)
                                .contains(native);
                },
                5000));
            xcb_delete_property(x11::connection(), native, x11::atom("_NET_WM_STATE"));
            xcb_flush(x11::connection());
            QVERIFY(!hasState(w.get(), "_NET_WM_STATE_SKIP_TASKBAR"));
        }
    }

    void skipTaskbarOnMappedWindow() {
        auto w = makeWindow(Kind::Titled);
        QVERIFY(showAndWaitForFrame(w.get()));
        QVERIFY(!hasState(w.get(), "_NET_WM_STATE_SKIP_TASKBAR"));
        keepOutOfTaskbar(w.get());
        QVERIFY(
            QTest::qWaitFor([&] { return hasState(w.get(), "_NET_WM_STATE_SKIP_TASKBAR"); }, 5000));
        QVERIFY(hasState(w.get(), "_NET_WM_STATE_SKIP_PAGER"));
    }

    void changeWhileRootEventsPaused_data() {
        QTest::addColumn<Change>("change");
        QTest::newRow("work area") << Change::WorkArea;
        QTest::newRow("monitors") << Change::Monitors;
    }

    // A window that starts takes no events of the root window (x11.h); what changed meanwhile
    // reaches Qt once they come back.
    void changeWhileRootEventsPaused() {
        QFETCH(Change, change);
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1280, 1024));
        x11::pauseRootEvents();
        const QRect changed = makeChange(change, false);
        x11::resumeRootEvents();
        QVERIFY(QTest::qWaitFor([&] { return qtSees(change) == changed; }, 5000));
        const QRect whole = makeChange(change, true);
        QVERIFY(QTest::qWaitFor([&] { return qtSees(change) == whole; }, 5000));
    }

    void borderWithoutTitle() {
        auto titled = makeWindow(Kind::Titled);
        auto bordered = makeWindow(Kind::BorderOnly);
        QVERIFY(showAndWaitForFrame(titled.get()));
        QVERIFY(showAndWaitForFrame(bordered.get()));
        const QMargins t = frameExtents(titled.get());
        const QMargins b = frameExtents(bordered.get());
        QVERIFY2(t.top() > t.left(), "a titled window has a title bar");
        QVERIFY2(b.left() > 0, "the border-only window keeps its sizing border");
        QCOMPARE(b.top(), b.left());
        QCOMPARE(b.bottom(), b.left());
        const QRect frame = realFrame(bordered.get());
        QCOMPARE(frame.size(), bordered->size().grownBy(b));
    }

    void extentsBeforeShow_data() {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("titled") << Kind::Titled;
        QTest::newRow("tool") << Kind::Tool;
        QTest::newRow("border only") << Kind::BorderOnly;
    }

    // The frame asked for before the first show, or before the window manager has taken the
    // window, is the one it then draws.
    void extentsBeforeShow() {
        QFETCH(Kind, kind);
        auto w = makeWindow(kind);
        const QMargins before = frameExtents(w.get());
        w->show();
        const QMargins justShown = frameExtents(w.get());
        QVERIFY(showAndWaitForFrame(w.get()));
        const QRect frame = realFrame(w.get());
        const QRect client = w->geometry();
        const QMargins drawn(client.left() - frame.left(), client.top() - frame.top(),
                             frame.right() - client.right(), frame.bottom() - client.bottom());
        QCOMPARE(before, drawn);
        QCOMPARE(justShown, drawn);
        QCOMPARE(frameExtents(w.get()), drawn);
    }

    void frameLandsWhereAsked_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<Ask>("ask");
        for (auto [kind, name] : {std::pair{Kind::Titled, "titled"}, std::pair{Kind::Tool, "tool"},
                                  std::pair{Kind::BorderOnly, "border only"}}) {
            QTest::addRow("%s", name) << kind << Ask::Never;
            QTest::addRow("%s, extents asked before the move", name) << kind << Ask::BeforeMove;
            QTest::addRow("%s, extents asked after the move", name) << kind << Ask::AfterMove;
        }
    }

    // Close and reopen at the read position, cycle after cycle: no creeping by the title bar.
    void frameLandsWhereAsked() {
        QFETCH(Kind, kind);
        QFETCH(Ask, ask);
        QPoint place(100, 80);
        for (int cycle = 0; cycle < 5; ++cycle) {
            auto w = makeWindow(kind);
            if (ask == Ask::BeforeMove)
                frameExtents(w.get());
            moveFrameTo(w.get(), place);
            if (ask == Ask::AfterMove)
                frameExtents(w.get());
            QCOMPARE(framePosition(w.get()), place);
            QVERIFY(showAndWaitForFrame(w.get()));
            QCOMPARE(realFrame(w.get()).topLeft(), place);
            QCOMPARE(framePosition(w.get()), place);
            place = framePosition(w.get());
        }
    }

    void moveWhileShown() {
        auto w = makeWindow(Kind::Tool);
        QVERIFY(showAndWaitForFrame(w.get()));
        const QPoint target(300, 240);
        moveFrameTo(w.get(), target);
        QVERIFY(QTest::qWaitFor([&] { return realFrame(w.get()).topLeft() == target; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return framePosition(w.get()) == target; }, 5000));
    }
};

QTEST_MAIN(X11WindowTest)
#include "tst_x11window.moc"
