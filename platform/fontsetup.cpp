#include "fontsetup.h"

#include <fontconfig/fontconfig.h>

#include <thread>

namespace tamu::platform {

namespace {

// Joined at exit too: a failure can end the program while the set-up still runs.
struct SetupThread {
    std::thread thread;
    ~SetupThread() { join(); }
    void join() {
        if (thread.joinable())
            thread.join();
    }
};

SetupThread& setupThread() {
    static SetupThread setup;
    return setup;
}

} // namespace

void startFontSetup() {
    SetupThread& setup = setupThread();
    if (!setup.thread.joinable())
        setup.thread = std::thread([] { FcInit(); });
}

void finishFontSetup() {
    setupThread().join();
}

} // namespace tamu::platform
