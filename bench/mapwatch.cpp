// Starts a program and reports when the X server maps its window: the first MapNotify of a new
// top-level (the window manager's frame) after the spawn, as seen on the root window; and, given
// screen pixels and the colours the program paints there, when the last of them first shows.
//   mapwatch [--own | --windows <n>] <start directory> <program> [<x> <y> <rrggbb>]...
// --own: only a window of the started process itself counts (its client's _NET_WM_PID), not one
// of the programs it starts in turn. --windows: mapped is when the n-th new top-level maps, of
// the process or of those it starts.
// Prints "<pid> <ms to mapped> [<ms to painted>]" and leaves the program running; -1 for a time
// that did not come within 20 s (MAPWATCH_SECONDS) or before the program ended. The pixels are
// read every 200 µs (MAPWATCH_POLL_US): a slower poll leaves the X server's count to the program.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool running(pid_t pid) {
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

// The root window's pixel as 0xRRGGBB (24-bit TrueColor screens, as Xvfb's).
long pixelAt(xcb_connection_t* c, xcb_window_t root, int x, int y) {
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(x), int16_t(y), 1, 1, ~0u),
        nullptr);
    if (!reply)
        return -1;
    const uint8_t* bgrx = xcb_get_image_data(reply);
    const long rgb = (long(bgrx[2]) << 16) | (long(bgrx[1]) << 8) | bgrx[0];
    std::free(reply);
    return rgb;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

long windowPid(xcb_connection_t* c, xcb_window_t w, xcb_atom_t pidAtom) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    long pid = -1;
    if (reply && xcb_get_property_value_length(reply) == 4)
        pid = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return pid;
}

// Whether w or a window under it (the client inside a window manager's frame) is pid's.
bool ownsTopLevel(xcb_connection_t* c, xcb_window_t w, xcb_atom_t pidAtom, pid_t pid,
                  int depth = 3) {
    if (windowPid(c, w, pidAtom) == pid)
        return true;
    if (depth == 0)
        return false;
    xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!reply)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(reply);
    bool found = false;
    for (int i = 0; i < xcb_query_tree_children_length(reply) && !found; ++i)
        found = ownsTopLevel(c, children[i], pidAtom, pid, depth - 1);
    std::free(reply);
    return found;
}

} // namespace

int main(int argc, char* argv[]) {
    const bool own = argc > 1 && std::strcmp(argv[1], "--own") == 0;
    int windows = 1;
    if (own) {
        --argc;
        ++argv;
    } else if (argc > 2 && std::strcmp(argv[1], "--windows") == 0) {
        windows = std::atoi(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (argc < 3 || (argc - 3) % 3 != 0 || windows < 1) {
        std::fputs("usage: mapwatch [--own | --windows <n>] <start directory> <program> "
                   "[<x> <y> <rrggbb>]...\n",
                   stderr);
        return 2;
    }
    const bool watchPaint = argc > 3;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fputs("mapwatch: no display\n", stderr);
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t pidAtom = own ? atom(c, "_NET_WM_PID") : xcb_atom_t(XCB_ATOM_NONE);
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    // A round trip: the mask is in force before the program starts.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    const auto start = Clock::now();
    const char* seconds = std::getenv("MAPWATCH_SECONDS");
    const auto deadline = start + std::chrono::seconds(seconds ? std::atoi(seconds) : 20);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(argv[1]) != 0)
            _exit(127);
        // The program's output would keep the caller's pipe open as long as it runs.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(argv[2], argv[2], static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return 1;

    double mapped = -1;
    int seen = 0;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    while (mapped < 0 && Clock::now() < deadline && running(pid) && !xcb_connection_has_error(c)) {
        if (poll(&p, 1, 50) < 0)
            break;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && !map->override_redirect &&
                mapped < 0) {
                // The frame is mapped after the client went into it, so the client is found
                // under it by now (the time is taken first: the look-up costs round trips).
                const double at = msSince(start);
                if ((!own || ownsTopLevel(c, map->window, pidAtom, pid)) && ++seen == windows)
                    mapped = at;
            }
            std::free(event);
        }
    }
    if (!watchPaint) {
        std::printf("%d %.3f\n", int(pid), mapped);
        return mapped < 0;
    }

    struct Pixel {
        int x, y;
        long colour;
        bool shown = false;
    };
    std::vector<Pixel> pixels;
    for (int i = 3; i + 2 < argc; i += 3)
        pixels.push_back(
            {std::atoi(argv[i]), std::atoi(argv[i + 1]), std::strtol(argv[i + 2], nullptr, 16)});
    const char* poll = std::getenv("MAPWATCH_POLL_US");
    const std::chrono::microseconds pollInterval(poll ? std::atoi(poll) : 200);
    double painted = -1;
    std::size_t left = pixels.size();
    while (mapped >= 0 && Clock::now() < deadline && running(pid)) {
        for (Pixel& pixel : pixels) {
            if (!pixel.shown && pixelAt(c, root, pixel.x, pixel.y) == pixel.colour) {
                pixel.shown = true;
                --left;
            }
        }
        if (left == 0) {
            painted = msSince(start);
            break;
        }
        std::this_thread::sleep_for(pollInterval);
    }
    std::printf("%d %.3f %.3f\n", int(pid), mapped, painted);
    return painted < 0;
}
