#include "launch.h"

#include "singleinstance.h"
#include "startserver.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include "store/log.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tamu::platform {

namespace {

constexpr const char* kChannelVariable = kStartupChannelVariable;
constexpr size_t kChannelVariableLength = sizeof kStartupChannelVariable - 1;
// How long the clock waits for the start server's answer before it starts the program by exec.
constexpr std::chrono::seconds kServerBound{5};

// The write end of the start-up pipe this process was given; -1 when there is none.
int g_channel = -1;
bool g_channelTaken = false;

[[noreturn]] void fail(const QString& program, const QString& why) {
    throw LaunchError(
        QStringLiteral("プログラム %1 を起動できません: %2").arg(program, why).toStdString());
}

bool isPipeForWriting(int fd) {
    struct stat st {};
    if (fd <= STDERR_FILENO || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return false;
    const int flags = fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

// Children whose reaper thread could not start: reaped at the next start instead.
std::mutex g_unreapedLock;
std::vector<pid_t> g_unreaped;

void reapEnded() {
    const std::lock_guard lock(g_unreapedLock);
    std::erase_if(g_unreaped, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

void* reap(void* pid) {
    while (waitpid(pid_t(reinterpret_cast<intptr_t>(pid)), nullptr, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

// The child stays ours, so that starting it takes one spawn and not a double fork; a thread
// that only waits for its end keeps it from becoming a zombie.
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
    const int failed = pthread_create(&thread, &attr, reap, reinterpret_cast<void*>(intptr_t(pid)));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attr);
    if (failed) {
        const std::lock_guard lock(g_unreapedLock);
        g_unreaped.push_back(pid);
    }
}

// The environment without the start-up channel.
std::vector<std::string> environmentWithoutChannel() {
    std::vector<std::string> strings;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, kChannelVariable, kChannelVariableLength) != 0 ||
            (*e)[kChannelVariableLength] != '=')
            strings.emplace_back(*e);
    }
    return strings;
}

// Starts argv[0] in startDir with the environment of strings and the descriptors moved to the
// given numbers; returns 0 or an errno.
int spawnWith(const QByteArray& path, std::vector<char*> argv, const QByteArray& dir,
              std::vector<std::string> strings, const std::vector<std::pair<int, int>>& moves,
              pid_t* pid) {
    std::vector<char*> env;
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
    for (const auto& [from, to] : moves)
        posix_spawn_file_actions_adddup2(&actions, from, to);
    const int error = posix_spawn(pid, path.constData(), &actions, &attr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return error;
}

// Starts program in startDir with the environment plus the channel; returns 0 or an errno.
int spawn(const QString& program, const QString& startDir, int channel, pid_t* pid) {
    const QByteArray path = QFile::encodeName(program);
    std::vector<std::string> strings = environmentWithoutChannel();
    strings.push_back(std::string(kChannelVariable) + '=' + std::to_string(channel));
    return spawnWith(path, {const_cast<char*>(path.constData())}, QFile::encodeName(startDir),
                     std::move(strings), {}, pid);
}

struct StartServer {
    bool usable = false;
    QString socketPath;
    QString programDir;    // the folder of the programs it holds
    int lifeWriteEnd = -1; // closed by this process's end, which ends the server
    int readyReadEnd = -1; // a byte once the server has loaded everything; -1 after it
};
StartServer g_server;

// The server program may be run only when no one but its owner (the user or root) can replace it.
bool isTrustedProgram(const QString& path) {
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & S_IXUSR) && (st.st_uid == getuid() || st.st_uid == 0) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Asks the server to start program; true once a child of it is the item.
bool startedByServer(const QString& program, const QString& startDir, int writeEnd) {
    if (!g_server.usable)
        return false;
    // Until the server has loaded everything, a start by exec is sooner: the clock's own start
    // with the restore does not wait for the server's preload.
    if (g_server.readyReadEnd >= 0) {
        char byte;
        const ssize_t n = read(g_server.readyReadEnd, &byte, 1);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return false;
        close(g_server.readyReadEnd);
        g_server.readyReadEnd = -1;
        if (n != 1) {
            g_server.usable = false; // it ended before it was ready
            return false;
        }
    }
    const std::optional<StartKind> kind = startKindOf(program);
    if (!kind || QFileInfo(program).canonicalPath() != g_server.programDir)
        return false;
    StartRequest request;
    request.kind = *kind;
    request.program = QFile::encodeName(program);
    request.dir = QFile::encodeName(startDir);
    for (const std::string& variable : environmentWithoutChannel())
        request.environment.append(QByteArray::fromStdString(variable));
    switch (askStartServer(g_server.socketPath, request, writeEnd, kServerBound)) {
    case StartAnswer::Started:
        return true;
    case StartAnswer::Refused:
        qCWarning(lcTamu, "the start server refused %s; started by exec",
                  qPrintable(QFileInfo(program).fileName()));
        return false;
    case StartAnswer::NoAnswer:
        qCWarning(lcTamu, "the start server did not answer; programs are started by exec");
        g_server.usable = false;
        return false;
    }
    return false;
}

void waitForSignal(int readEnd, std::chrono::milliseconds bound) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + bound;
    for (;;) {
        // Rounded up: the wait never ends before its bound.
        const auto left = ceil<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd p{readEnd, POLLIN, 0};
        const int ready = poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        char byte;
        ssize_t n;
        do
            n = read(readEnd, &byte, 1);
        while (n < 0 && errno == EINTR);
        return; // the byte, or the end of the pipe: the child has gone or let go of it
    }
}

} // namespace

void launchSibling(const QString& program, const QString& startDir,
                   std::chrono::milliseconds bound) {
    const QFileInfo file(program);
    if (!file.exists())
        fail(program, QStringLiteral("ファイルがありません。"));
    if (!file.isFile() || !file.isExecutable())
        fail(program, QStringLiteral("実行できるファイルではありません。"));

    int fds[2];
    if (pipe(fds) != 0)
        fail(program, QString::fromLocal8Bit(std::strerror(errno)));
    const int readEnd = fds[0];
    int writeEnd = fds[1];
    if (writeEnd <= STDERR_FILENO) {
        // Started with a standard stream closed: the child accepts no channel in 0..2.
        const int moved = fcntl(writeEnd, F_DUPFD, STDERR_FILENO + 1);
        close(writeEnd);
        writeEnd = moved;
        if (writeEnd < 0) {
            close(readEnd);
            fail(program, QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    // The child inherits the write end; the read end stays here.
    fcntl(readEnd, F_SETFD, FD_CLOEXEC);

    reapEnded();
    if (startedByServer(program, startDir, writeEnd)) {
        close(writeEnd);
        waitForSignal(readEnd, bound);
        close(readEnd);
        return;
    }
    pid_t pid = 0;
    const int error = spawn(program, startDir, writeEnd, &pid);
    close(writeEnd);
    if (error != 0) {
        close(readEnd);
        fail(program, QString::fromLocal8Bit(std::strerror(error)));
    }
    reapWhenEnded(pid);
    waitForSignal(readEnd, bound);
    close(readEnd);
}

void takeStartupChannel() {
    if (g_channelTaken)
        return;
    g_channelTaken = true;
    const char* value = std::getenv(kChannelVariable);
    if (!value)
        return;
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(value, &end, 10);
    const bool number = errno == 0 && end != value && *end == '\0' && fd >= 0 && fd < 65536;
    unsetenv(kChannelVariable);
    if (!number || !isPipeForWriting(int(fd)))
        return; // not ours to touch
    g_channel = int(fd);
    fcntl(g_channel, F_SETFD, FD_CLOEXEC);
}

void signalStartupDone() {
    takeStartupChannel();
    if (g_channel < 0)
        return;
    // The parent may have given up waiting and gone; that must not end this process by SIGPIPE.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const char byte = 1;
    ssize_t n;
    do
        n = write(g_channel, &byte, 1);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EPIPE && !sigismember(&previous, SIGPIPE)) {
        const timespec now{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(g_channel);
    g_channel = -1;
}

void startStartServer(const QString& memoProgram) {
    if (g_server.usable || qEnvironmentVariable("TAMU_START_SERVER") == QLatin1String("0"))
        return;
    const QString programDir = QFileInfo(memoProgram).canonicalPath();
    const QString serverProgram = programDir + QStringLiteral("/Tamustart");
    if (programDir.isEmpty() || !isTrustedProgram(serverProgram))
        return;
    QString folder;
    try {
        folder = privateRuntimeFolder();
    } catch (const std::exception& e) {
        qCWarning(lcTamu, "no start server: %s", e.what());
        return;
    }
    const QString socketPath =
        folder + QStringLiteral("/tamutoki-start-%1.socket").arg(QString::number(getpid()));
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    // The listening socket, the read end of the clock's life and the write end of the server's
    // readiness go to the server as 3, 4 and 5; moved above them first, so that no move
    // overwrites another.
    const int listening = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    int life[2] = {-1, -1};
    int ready[2] = {-1, -1};
    const auto closeAll = [&] {
        for (int fd : {listening, life[0], life[1], ready[0], ready[1]}) {
            if (fd >= 0)
                close(fd);
        }
    };
    unlink(path.constData());
    if (listening < 0 ||
        bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listening, 128) != 0 || pipe2(life, O_CLOEXEC) != 0 ||
        pipe2(ready, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcTamu, "no start server: %s", std::strerror(errno));
        closeAll();
        unlink(path.constData());
        return;
    }
    const int listenHigh = fcntl(listening, F_DUPFD_CLOEXEC, 10);
    const int lifeHigh = fcntl(life[0], F_DUPFD_CLOEXEC, 10);
    const int readyHigh = fcntl(ready[1], F_DUPFD_CLOEXEC, 10);
    const QByteArray serverPath = QFile::encodeName(serverProgram);
    pid_t pid = 0;
    const int error = listenHigh < 0 || lifeHigh < 0 || readyHigh < 0
                          ? errno
                          : spawnWith(serverPath,
                                      {const_cast<char*>(serverPath.constData()),
                                       const_cast<char*>(path.constData())},
                                      "/", environmentWithoutChannel(),
                                      {{listenHigh, 3}, {lifeHigh, 4}, {readyHigh, 5}}, &pid);
    for (int fd : {listenHigh, lifeHigh, readyHigh, listening, life[0], ready[1]}) {
        if (fd >= 0)
            close(fd);
    }
    if (error != 0) {
        qCWarning(lcTamu, "no start server: %s", std::strerror(error));
        close(life[1]);
        close(ready[0]);
        unlink(path.constData());
        return;
    }
    reapWhenEnded(pid);
    g_server = {true, socketPath, programDir, life[1], ready[0]};
}

Launcher defaultLauncher() {
    return
        [](const QString& program, const QString& startDir) { launchSibling(program, startDir); };
}

} // namespace tamu::platform
