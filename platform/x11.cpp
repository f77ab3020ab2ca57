#include "x11.h"

#include "descriptors.h"

#include <xcb/randr.h>

#include <QGuiApplication>
#include <QHash>
#include <QWidget>

#include <cstdlib>
#include <memory>

namespace tamu::platform::x11 {

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// xcb hands over replies and events as malloc'ed memory the caller must free; a null one, from a
// failed request, is held as null.
template <typename T> Reply<T> reply(T* r) {
    return Reply<T>(r, &std::free);
}

// The atoms the platform layer names, asked for together at the first look-up: one at a time,
// a window's hints took a dozen round trips before its map.
constexpr const char* kKnownAtoms[] = {
    "_MOTIF_WM_HINTS",
    "_NET_FRAME_EXTENTS",
    "_NET_REQUEST_FRAME_EXTENTS",
    "_NET_SUPPORTED",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_WM_NAME",
    "_NET_WM_STATE",
    "_NET_WM_STATE_SKIP_PAGER",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WORKAREA",
    "UTF8_STRING",
    "WM_DELETE_WINDOW",
    "WM_PROTOCOLS",
    "WM_STATE",
};

void internKnownAtoms(xcb_connection_t* c, QHash<QByteArray, xcb_atom_t>& interned) {
    QList<xcb_intern_atom_cookie_t> cookies;
    for (const char* name : kKnownAtoms)
        cookies.append(xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name));
    for (qsizetype i = 0; i < cookies.size(); ++i) {
        if (const auto r = reply(xcb_intern_atom_reply(c, cookies[i], nullptr)))
            interned.insert(QByteArray(kKnownAtoms[i]), r->atom);
    }
}

} // namespace

xcb_connection_t* connection() {
    if (!qGuiApp)
        return nullptr;
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return native ? native->connection() : nullptr;
}

xcb_window_t rootWindow() {
    xcb_connection_t* c = connection();
    if (!c)
        return XCB_NONE;
    const xcb_setup_t* setup = xcb_get_setup(c);
    // rem counts the screens left, so 0 means the server listed none; otherwise the first screen's
    // root is taken.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    return it.rem ? it.data->root : XCB_NONE;
}

void flush() {
    if (xcb_connection_t* c = connection())
        xcb_flush(c);
}

xcb_atom_t atom(const char* name) {
    xcb_connection_t* c = connection();
    if (!c)
        return XCB_ATOM_NONE;
    // An atom stays the same for the server's lifetime: one round trip per name and connection.
    static xcb_connection_t* internedFor = nullptr;
    static QHash<QByteArray, xcb_atom_t> interned;
    if (internedFor != c) {
        interned.clear();
        internedFor = c;
        internKnownAtoms(c, interned);
    }
    const QByteArray key(name);
    if (const auto known = interned.constFind(key); known != interned.constEnd())
        return *known;
    const auto r =
        reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(key.size()), name), nullptr));
    if (!r)
        return XCB_ATOM_NONE;
    interned.insert(key, r->atom);
    return r->atom;
}

xcb_window_t nativeWindow(QWidget* window) {
    return xcb_window_t(window->winId());
}

bool isMapped(xcb_window_t window) {
    xcb_connection_t* c = connection();
    const auto r =
        reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    // A mapped window under an unmapped ancestor counts as mapped here, unlike Placement's
    // viewable; a failed request counts as unmapped.
    return r && r->map_state != XCB_MAP_STATE_UNMAPPED;
}

std::optional<QPoint> rootOrigin(xcb_window_t window) {
    xcb_connection_t* c = connection();
    const auto r = reply(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, rootWindow(), 0, 0), nullptr));
    if (!r)
        return std::nullopt;
    return QPoint(r->dst_x, r->dst_y);
}

namespace {

QList<quint32> values32(const xcb_get_property_reply_t* r, xcb_atom_t type) {
    QList<quint32> values;
    // A missing property comes back with type and format 0, and one of another type without its
    // value.
    if (!r || r->format != 32 || r->type != type)
        return values;
    const auto* data = static_cast<const quint32*>(xcb_get_property_value(r));
    // The length is in bytes: 16 bytes are 4 values.
    const int count = xcb_get_property_value_length(r) / 4;
    values.reserve(count);
    for (int i = 0; i < count; ++i)
        values.append(data[i]);
    return values;
}

} // namespace

QList<quint32> property32(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    return properties32({{window, name, type}}).value(0);
}

QList<QList<quint32>> properties32(const QList<PropertyQuery>& queries) {
    xcb_connection_t* c = connection();
    QList<xcb_get_property_cookie_t> cookies;
    for (const PropertyQuery& q : queries)
        cookies.append(xcb_get_property(c, 0, q.window, q.name, q.type, 0, 1024));
    QList<QList<quint32>> values;
    for (qsizetype i = 0; i < cookies.size(); ++i) {
        const auto r = reply(xcb_get_property_reply(c, cookies[i], nullptr));
        values.append(values32(r.get(), queries[i].type));
    }
    return values;
}

bool awaitPropertyValue(xcb_window_t window, xcb_atom_t name, std::chrono::milliseconds bound) {
    const Deadline deadline(bound);
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> own(
        xcb_connect(nullptr, nullptr), &xcb_disconnect);
    // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
    // object is still disconnected.
    xcb_connection_t* c = own.get();
    if (xcb_connection_has_error(c))
        return false;
    // Event masks are each client's own: Qt's selection on the window stays as it is.
    const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    // A value given before the selection took effect shows in this read, one given after as an
    // event.
    const auto now = reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, name, XCB_ATOM_ANY, 0, 0), nullptr));
    if (!now)
        return false;
    // A read of length 0 fetches just the type, which is none only when the property does not
    // exist; an empty property counts as given.
    if (now->type != XCB_ATOM_NONE)
        return true;
    for (;;) {
        // The queue is emptied before waiting: xcb may have read events in along with the reply
        // above, and the descriptor would not turn readable for those again.
        while (const auto event = reply(xcb_poll_for_event(c))) {
            // The top bit only marks events sent by another client.
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                continue;
            // Deleting the property raises the same event with another state, which must not end
            // the wait.
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (notify->window == window && notify->atom == name &&
                notify->state == XCB_PROPERTY_NEW_VALUE)
                return true;
        }
        if (xcb_connection_has_error(c) || !waitReadable(xcb_get_file_descriptor(c), deadline))
            return false;
    }
}

std::optional<Placement> placement(xcb_window_t window) {
    xcb_connection_t* c = connection();
    // Looked up before the grab, since a first lookup waits for the server and would hold everyone
    // else up meanwhile.
    const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
    // Measured: a window manager that ends moves the window, rewrites or leaves the extents and
    // reparents it in separate requests; under the grab they come all before or all after.
    xcb_grab_server(c);
    // All four requests and the ungrab go out before any reply is awaited, so the grab lasts no
    // longer than the server needs to answer them.
    const auto treeCookie = xcb_query_tree(c, window);
    const auto originCookie = xcb_translate_coordinates(c, window, rootWindow(), 0, 0);
    const auto attributesCookie = xcb_get_window_attributes(c, window);
    const auto extentsCookie = xcb_get_property(c, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4);
    xcb_ungrab_server(c);
    const auto tree = reply(xcb_query_tree_reply(c, treeCookie, nullptr));
    const auto origin = reply(xcb_translate_coordinates_reply(c, originCookie, nullptr));
    const auto attributes = reply(xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
    const auto frame = reply(xcb_get_property_reply(c, extentsCookie, nullptr));
    // Missing extents are no failure: they give an empty list.
    if (!tree || !origin || !attributes)
        return std::nullopt;
    return Placement{tree->parent == tree->root, attributes->map_state == XCB_MAP_STATE_VIEWABLE,
                     QPoint(origin->dst_x, origin->dst_y),
                     values32(frame.get(), XCB_ATOM_CARDINAL)};
}

namespace {

constexpr quint32 kRootEventsPaused =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;

// What Qt learns from the root window's events, as the server has it now: the monitors (RandR),
// the work area and the window manager's features.
struct RootState {
    QByteArray monitors;
    QList<quint32> workArea;
    QList<quint32> supported;
    bool operator==(const RootState&) const = default;
};

// Asked in one round trip, with the requests sent before it.
RootState rootState(xcb_connection_t* c) {
    const xcb_window_t root = rootWindow();
    const auto monitorsCookie = xcb_randr_get_monitors(c, root, 1);
    const QList<QList<quint32>> values = properties32({
        {root, atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL},
        {root, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM},
    });
    const auto monitors = reply(xcb_randr_get_monitors_reply(c, monitorsCookie, nullptr));
    // The reply after its sequence number and length: the configuration's time and every
    // monitor's name, place and size.
    constexpr int kHeader = 8;
    const QByteArray described =
        monitors ? QByteArray(reinterpret_cast<const char*>(monitors.get()) + kHeader,
                              int(sizeof(xcb_randr_get_monitors_reply_t)) - kHeader +
                                  int(monitors->length) * 4)
                 : QByteArray();
    return {described, values[0], values[1]};
}

struct PausedRootEvents {
    xcb_connection_t* connection = nullptr;
    quint32 mask = 0; // the connection's own selection on the root window
    RootState state;  // as it was when the pause began
};

PausedRootEvents& pausedRootEvents() {
    static PausedRootEvents paused;
    return paused;
}

// The events the X server sends on such changes of the root window, sent to a window of this
// connection's alone (no other program takes them): Qt reads the root's state afresh on each.
void tellRootChanged(xcb_connection_t* c, const RootState& was, const RootState& now) {
    const xcb_window_t root = rootWindow();
    const xcb_window_t own = xcb_generate_id(c);
    const quint32 mask = kRootEventsPaused;
    xcb_create_window(c, 0, own, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    if (now.monitors != was.monitors) {
        // Qt takes the root's configure event as a change of the monitors (RandR 1.5 and on).
        xcb_configure_notify_event_t configure{};
        configure.response_type = XCB_CONFIGURE_NOTIFY;
        configure.event = root;
        configure.window = root;
        xcb_send_event(c, 0, own, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&configure));
    }
    for (const auto& [name, changed] :
         {std::pair{"_NET_WORKAREA", now.workArea != was.workArea},
          std::pair{"_NET_SUPPORTED", now.supported != was.supported}}) {
        if (!changed)
            continue;
        xcb_property_notify_event_t property{};
        property.response_type = XCB_PROPERTY_NOTIFY;
        property.window = root;
        property.atom = atom(name);
        property.state = XCB_PROPERTY_NEW_VALUE;
        xcb_send_event(c, 0, own, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&property));
    }
    xcb_destroy_window(c, own);
}

} // namespace

void pauseRootEvents() {
    xcb_connection_t* c = connection();
    PausedRootEvents& paused = pausedRootEvents();
    if (!c || paused.connection == c)
        return;
    // Read before the selection changes: a change in between comes both as an event and in the
    // comparison at the resume, which is only once too many.
    const auto attributes = xcb_get_window_attributes(c, rootWindow());
    RootState state = rootState(c);
    const auto r = reply(xcb_get_window_attributes_reply(c, attributes, nullptr));
    if (!r)
        return;
    const quint32 mask = r->your_event_mask & ~kRootEventsPaused;
    xcb_change_window_attributes(c, rootWindow(), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    paused = {c, r->your_event_mask, std::move(state)};
}

void resumeRootEvents() {
    xcb_connection_t* c = connection();
    PausedRootEvents& paused = pausedRootEvents();
    if (!c || paused.connection != c)
        return;
    xcb_change_window_attributes(c, rootWindow(), XCB_CW_EVENT_MASK, &paused.mask);
    // A change from here on comes as the server's own event; one made while paused is told now.
    const RootState now = rootState(c);
    if (now != paused.state)
        tellRootChanged(c, paused.state, now);
    paused = {};
    xcb_flush(c);
}

void sendToRoot(xcb_window_t window, xcb_atom_t type, const quint32 (&data)[5]) {
    xcb_connection_t* c = connection();
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    // This names the window the message is about; the event itself goes to the root.
    event.window = window;
    event.type = type;
    for (int i = 0; i < 5; ++i)
        event.data.data32[i] = data[i];
    xcb_send_event(c, 0, rootWindow(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

} // namespace tamu::platform::x11
