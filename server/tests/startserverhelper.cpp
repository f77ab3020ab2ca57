// A start server for tst_startserver: serves as Tamustart does (listening socket 3, the life
// pipe 4), but each child writes what it was given to the file named by its REPORT variable,
// signals its start-up and ends. The one argument says how the server misbehaves:
// "well", "dies-before-fork", "dies-after-fork", "slow" (3 s before each fork, and a file
// "forked" in its folder after it).
#include "platform/sessionend.h"
#include "platform/startserver.h"

#include <QByteArray>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string readFile(const char* path) {
    std::string text;
    FILE* f = std::fopen(path, "r");
    if (!f)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

int report(const tamu::platform::StartRequest&) {
    std::string out;
    char cwd[4096] = {};
    out += "cwd=" + std::string(getcwd(cwd, sizeof cwd) ? cwd : "?") + '\n';
    struct stat st {};
    const int flags = fcntl(3, F_GETFL);
    const bool channel = fstat(3, &st) == 0 && S_ISFIFO(st.st_mode) && flags != -1 &&
                         (flags & O_ACCMODE) == O_WRONLY && fcntl(3, F_GETFD) == 0;
    out += std::string("channel=") + (channel ? "pipe" : "none") + '\n';
    std::string open;
    for (int fd = 4; fd < 256; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            open += std::to_string(fd) + ' ';
    }
    out += "others=" + open + '\n';
    std::string comm = readFile("/proc/self/comm");
    out += "comm=" + comm;
    const std::string cmdline = readFile("/proc/self/cmdline");
    out += "argv0=" + std::string(cmdline.c_str()) + '\n';
    out += std::string("leader=") + (getsid(0) == getpid() ? "yes" : "no") + '\n';
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    std::string held;
    for (int s = 1; s < 32; ++s) {
        if (sigismember(&mask, s))
            held += std::to_string(s) + ' ';
    }
    out += "held=" + held + '\n';
    struct sigaction action {};
    std::string ignored;
    for (int s = 1; s < 32; ++s) {
        if (sigaction(s, nullptr, &action) == 0 && action.sa_handler != SIG_DFL)
            ignored += std::to_string(s) + ' ';
    }
    out += "notdefault=" + ignored + '\n';
    for (char** e = environ; *e; ++e)
        out += std::string("env ") + *e + '\n';
    const char* path = std::getenv("REPORT");
    if (FILE* f = path ? std::fopen(path, "a") : nullptr) {
        std::fputs(out.c_str(), f);
        std::fputs("end\n", f);
        std::fclose(f);
    }
    const char byte = 1;
    if (write(3, &byte, 1) != 1)
        _exit(1);
    _exit(0);
}

} // namespace

int main(int argc, char* argv[]) {
    tamu::platform::keepProcessTitleRoom(argc, argv);
    const std::string how = argc > 1 ? argv[1] : "well";
    tamu::platform::ServeHooks hooks;
    if (how == "dies-before-fork")
        hooks.beforeFork = [] { raise(SIGKILL); };
    if (how == "dies-after-fork")
        hooks.afterFork = [] { raise(SIGKILL); };
    if (how == "slow") {
        hooks.beforeFork = [] { sleep(3); };
        hooks.afterFork = [] { close(open("forked", O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); };
    }
    tamu::platform::serveStarts(3, 4, report, hooks);
    return 0;
}
