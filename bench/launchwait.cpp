// Starts a program as the clock does (launchSibling) and prints how long the hand-off wait took,
// in milliseconds. Used by the end-to-end tests and the benchmark.
//   launchwait <program> <start directory>

#include "platform/launch.h"

#include <chrono>
#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fputs("usage: launchwait <program> <start directory>\n", stderr);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        tamu::platform::launchSibling(QString::fromLocal8Bit(argv[1]),
                                      QString::fromLocal8Bit(argv[2]));
    } catch (const tamu::platform::LaunchError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const std::chrono::duration<double, std::milli> waited =
        std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", waited.count());
    return 0;
}
