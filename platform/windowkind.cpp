#include "windowkind.h"

#include "x11.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace tamu::platform {

namespace {

// Window managers drop _NET_WM_STATE when a window is withdrawn and Qt rewrites the Motif hints
// whenever it (re)creates the native window, so the hints are laid on again before every map.
class HintKeeper : public QObject {
public:
    explicit HintKeeper(QWidget* window)
        : QObject(window)
        , m_window(window) {
        window->installEventFilter(this);
    }

    static HintKeeper* find(const QWidget* window) {
        // findChild<HintKeeper*> would take any child: without Q_OBJECT, qobject_cast sees a
        // plain QObject.
        for (QObject* child : window->children()) {
            if (auto* keeper = dynamic_cast<HintKeeper*>(child))
                return keeper;
        }
        return nullptr;
    }

    static HintKeeper* of(QWidget* window) {
        HintKeeper* keeper = find(window);
        return keeper ? keeper : new HintKeeper(window);
    }

    void keepOutOfTaskbar() {
        m_skipTaskbar = true;
        apply();
    }

    void borderWithoutTitle() {
        m_borderOnly = true;
        apply();
    }

    void noDecorations() {
        m_noDecorations = true;
        apply();
    }

    void closeOnly() {
        m_closeOnly = true;
        apply();
    }

    bool borderOnly() const { return m_borderOnly && !m_noDecorations; }
    bool asksNoDecorations() const { return m_noDecorations; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window)
            return false;
        if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)
            apply();
        else if (event->type() == QEvent::WindowStateChange && m_skipTaskbar &&
                 m_window->isMinimized())
            QTimer::singleShot(0, m_window, [window = m_window] { showAgain(window); });
        return false;
    }

private:
    // Without a task-bar button nothing brings an iconified window back, and window managers
    // offer to minimise whatever the hints ask: such a window shows again at once.
    static void showAgain(QWidget* window) {
        if (window->isMinimized())
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }

    void apply() {
        if (!x11::connection() || !m_window->internalWinId())
            return;
        const auto window = xcb_window_t(m_window->internalWinId());
        if (m_borderOnly)
            setDecorations(window, m_noDecorations ? 0u : quint32(Border));
        if (m_skipTaskbar || m_closeOnly) {
            const Seen seen = see(window);
            if (m_skipTaskbar)
                setSkipTaskbar(window, seen);
            // The type is read when the window manager takes the window (and Qt writes its own
            // whenever it creates the native window).
            if (m_closeOnly && !seen.managed && !toolbarFirst(seen.types) &&
                managerIsOpenbox(seen.managerCheck))
                setToolbarFirst(window, seen.types);
        }
        xcb_flush(x11::connection());
    }

    // What the hints depend on, read in one round trip: each read on its own was one, a dozen
    // before a window's map, while the X server serves every other program starting with it.
    struct Seen {
        // Mapped, or iconified (WM_STATE Normal or Iconic): a write of the state property would
        // race the manager's own (seen: a window shown again after its icon kept a stale HIDDEN).
        bool managed = false;
        QList<quint32> states; // _NET_WM_STATE
        QList<quint32> types;  // _NET_WM_WINDOW_TYPE
        xcb_window_t managerCheck = XCB_NONE;
    };

    static Seen see(xcb_window_t window) {
        xcb_connection_t* c = x11::connection();
        const xcb_atom_t wmState = x11::atom("WM_STATE");
        const auto attributes = xcb_get_window_attributes(c, window);
        const QList<QList<quint32>> values = x11::properties32({
            {window, wmState, wmState},
            {window, x11::atom("_NET_WM_STATE"), XCB_ATOM_ATOM},
            {window, x11::atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM},
            {x11::rootWindow(), x11::atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW},
        });
        xcb_get_window_attributes_reply_t* mapped =
            xcb_get_window_attributes_reply(c, attributes, nullptr);
        enum : quint32 { Withdrawn = 0 };
        Seen seen;
        seen.managed = (mapped && mapped->map_state != XCB_MAP_STATE_UNMAPPED) ||
                       (!values[0].isEmpty() && values[0].first() != Withdrawn);
        std::free(mapped);
        seen.states = values[1];
        seen.types = values[2];
        seen.managerCheck = values[3].value(0, XCB_NONE);
        return seen;
    }

    static bool managerIsOpenbox(xcb_window_t check) {
        if (check == XCB_NONE)
            return false;
        xcb_connection_t* c = x11::connection();
        const xcb_atom_t utf8 = x11::atom("UTF8_STRING");
        xcb_get_property_reply_t* name = xcb_get_property_reply(
            c, xcb_get_property(c, 0, check, x11::atom("_NET_WM_NAME"), utf8, 0, 16), nullptr);
        const bool openbox = name && name->type == utf8 &&
                             QByteArray(static_cast<const char*>(xcb_get_property_value(name)),
                                        xcb_get_property_value_length(name)) == "Openbox";
        std::free(name);
        return openbox;
    }

    static bool toolbarFirst(const QList<quint32>& types) {
        return !types.isEmpty() && types.first() == x11::atom("_NET_WM_WINDOW_TYPE_TOOLBAR");
    }

    // Measured: openbox offers minimise (and draws maximise) on a window of every type but a
    // toolbar or a menu, whatever its Motif functions say; as a toolbar a memo gets a title bar
    // with a close button alone, and otherwise the same handling as a utility window. Managers
    // that do not know the type take the next one; mutter leaves a toolbar without a frame, so
    // the type goes first under openbox alone.
    static void setToolbarFirst(xcb_window_t window, QList<quint32> types) {
        const xcb_atom_t toolbar = x11::atom("_NET_WM_WINDOW_TYPE_TOOLBAR");
        types.removeAll(toolbar);
        types.prepend(toolbar);
        xcb_change_property(x11::connection(), XCB_PROP_MODE_REPLACE, window,
                            x11::atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                            uint32_t(types.size()), types.constData());
    }

    enum : quint32 { Border = 2 };

    static void setDecorations(xcb_window_t window, quint32 decorations) {
        enum : quint32 { Functions = 1, Decorations = 2, Resize = 2, Move = 4 };
        const quint32 hints[5] = {Functions | Decorations, Move | Resize, decorations, 0, 0};
        const xcb_atom_t motif = x11::atom("_MOTIF_WM_HINTS");
        xcb_change_property(x11::connection(), XCB_PROP_MODE_REPLACE, window, motif, motif, 32, 5,
                            hints);
    }

    static void setSkipTaskbar(xcb_window_t window, const Seen& seen) {
        const xcb_atom_t state = x11::atom("_NET_WM_STATE");
        const xcb_atom_t skip[2] = {x11::atom("_NET_WM_STATE_SKIP_TASKBAR"),
                                    x11::atom("_NET_WM_STATE_SKIP_PAGER")};
        if (seen.managed) {
            // A managed window's state belongs to the window manager: ask it (EWMH).
            enum : quint32 { Add = 1, FromApplication = 1 };
            x11::sendToRoot(window, state, {Add, skip[0], skip[1], FromApplication, 0});
            return;
        }
        QList<quint32> atoms = seen.states;
        for (xcb_atom_t a : skip) {
            if (!atoms.contains(a))
                atoms.append(a);
        }
        // Unchanged, it is not written: Qt reads the property again at each change.
        if (atoms.size() == seen.states.size())
            return;
        xcb_change_property(x11::connection(), XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM,
                            32, uint32_t(atoms.size()), atoms.constData());
    }

    QWidget* m_window;
    bool m_skipTaskbar = false;
    bool m_borderOnly = false;
    bool m_noDecorations = false;
    bool m_closeOnly = false;
};

} // namespace

void keepOutOfTaskbar(QWidget* window) {
    HintKeeper::of(window)->keepOutOfTaskbar();
}

void offerCloseOnly(QWidget* window) {
    window->setWindowFlags((window->windowFlags() & ~Qt::WindowMinMaxButtonsHint) |
                           Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint);
    HintKeeper::of(window)->closeOnly();
}

void useBorderWithoutTitle(QWidget* window) {
    const Qt::WindowFlags titleHints = Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                       Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint |
                                       Qt::FramelessWindowHint;
    const Qt::WindowFlags kept = window->windowFlags() & ~(Qt::WindowType_Mask | titleHints);
    window->setWindowFlags(kept | Qt::Window | Qt::CustomizeWindowHint);
    HintKeeper::of(window)->borderWithoutTitle();
}

QMargins settleBorderWithoutTitle(QWidget* window, QMargins answered) {
    HintKeeper* keeper = HintKeeper::find(window);
    if (!keeper || !keeper->borderOnly() || answered.top() <= answered.left())
        return answered;
    // Measured: xfwm4 frames a window whole or not at all, and answers a title bar for a
    // border alone; mutter answers one too and then draws no frame. No frame at all is the
    // nearest to a border without a title that both give, and they say so truly once mapped.
    keeper->noDecorations();
    return {};
}

bool asksNoDecorations(const QWidget* window) {
    const HintKeeper* keeper = HintKeeper::find(window);
    return keeper && keeper->asksNoDecorations();
}

} // namespace tamu::platform
