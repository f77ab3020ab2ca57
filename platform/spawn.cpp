/*
 * Starts a child process with posix_spawn and collects its exit status so that no zombie stays
 * behind. The pid that spawnWith() yields can go to reapWhenEnded(), which gives the child a
 * detached thread blocking in waitpid. If that thread cannot be created, the pid joins a
 * mutex-guarded list that reapEnded() goes through without blocking.
 */
#include "spawn.h"

#include "descriptors.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tamu::platform {

namespace {

// Children whose reaper thread could not start: reaped at the next start instead.
std::mutex g_unreapedLock;
std::vector<pid_t> g_unreaped;

void* reap(void* pid) {
    while (waitpid(pid_t(reinterpret_cast<intptr_t>(pid)), nullptr, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

} // namespace

std::vector<std::string> environmentWithoutChannel() {
    constexpr size_t length = sizeof kStartupChannelVariable - 1;
    std::vector<std::string> strings;
    for (char** e = environ; *e; ++e) {
        // The '=' test keeps a variable whose longer name merely begins with the channel's;
        // strncmp comes first, so the index stays within the string.
        if (std::strncmp(*e, kStartupChannelVariable, length) != 0 || (*e)[length] != '=')
            strings.emplace_back(*e);
    }
    return strings;
}

int spawnWith(const QByteArray& path, std::vector<char*> argv, const QByteArray& dir,
              std::vector<std::string> strings, const std::vector<std::pair<int, int>>& moves,
              pid_t* pid) {
    std::vector<char*> env;
    // The pointers lead into this function's own copy of the strings, which must stay unchanged
    // until posix_spawn has returned.
    for (std::string& e : strings)
        env.push_back(e.data());
    env.push_back(nullptr);
    argv.push_back(nullptr);

    // A fresh session, default signal handling and no blocked signals, as a program started
    // from the desktop has.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    // The child carries these out in list order: with {5, 3} and then {3, 4}, both 3 and 4 end up
    // as the old 5.
    for (const auto& [from, to] : moves)
        posix_spawn_file_actions_adddup2(&actions, from, to);
    const int error = posix_spawn(pid, path.constData(), &actions, &attr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return error;
}

void reapWhenEnded(pid_t pid) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, PTHREAD_STACK_MIN + 16384);
    // The thread takes no signal meant for the program.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    // The new thread inherits the full mask at its creation, so the caller's mask comes back only
    // afterwards.
    const int failed = pthread_create(&thread, &attr, reap, reinterpret_cast<void*>(intptr_t(pid)));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attr);
    if (failed) {
        const std::lock_guard lock(g_unreapedLock);
        g_unreaped.push_back(pid);
    }
}

void reapEnded() {
    const std::lock_guard lock(g_unreapedLock);
    // waitpid gives 0 while the child still runs, which keeps the pid listed; the pid itself or -1
    // (no such child) drops it.
    std::erase_if(g_unreaped, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

} // namespace tamu::platform
