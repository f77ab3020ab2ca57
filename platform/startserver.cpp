#include "startserver.h"

#include "launch.h"
#include "sessionend.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tamu::platform {

namespace {

constexpr char kMagic[] = "TAMU-START-1";
constexpr qsizetype kMostBytes = 128 * 1024;
constexpr qsizetype kMostVariables = 4096;
// How long the server waits for the record of a connection it accepted.
constexpr int kRecordWaitMs = 2000;

const char* programName(StartKind kind) {
    return kind == StartKind::Memo ? "Tamunote" : "Tamupict";
}

bool isPipeForWriting(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return false;
    const int flags = fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

// Waits for fd to be readable; false at the end of the wait.
bool waitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&p, 1, ms);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

ssize_t sendAll(int fd, const void* data, size_t size) {
    ssize_t n;
    do
        n = send(fd, data, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t receive(int fd, void* data, size_t size) {
    ssize_t n;
    do
        n = recv(fd, data, size, 0);
    while (n < 0 && errno == EINTR);
    return n;
}

char* g_titleStart = nullptr;
size_t g_titleRoom = 0;

void setProcessTitle(const QByteArray& program, const char* name) {
    if (!g_titleStart || g_titleRoom == 0)
        return;
    const QByteArray title = size_t(program.size()) < g_titleRoom ? program : QByteArray(name);
    std::memset(g_titleStart, 0, g_titleRoom);
    std::memcpy(g_titleStart, title.constData(), std::min(size_t(title.size()), g_titleRoom - 1));
}

// In the child, every signal blocked since the fork. Ends the child unless the clock says go.
[[noreturn]] void becomeChild(int connection, int startupFd, int dirFd, const StartRequest& request,
                              const std::function<int(const StartRequest&)>& become) {
    const QByteArray ack = "A" + QByteArray::number(getpid());
    char go = 0;
    if (sendAll(connection, ack.constData(), size_t(ack.size())) != ack.size() ||
        receive(connection, &go, 1) != 1 || go != 'G')
        _exit(0);
    close(connection);

    // What the exec'd program would have: its directory, the environment of the request with
    // the channel at 3, nothing else open beyond the standard streams.
    if (fchdir(dirFd) != 0)
        _exit(127);
    if (startupFd != 3) {
        if (dup2(startupFd, 3) != 3)
            _exit(127);
    } else {
        fcntl(3, F_SETFD, 0);
    }
    if (close_range(4, ~0U, 0) != 0) {
        for (int fd = 4; fd < 65536; ++fd)
            close(fd);
    }
    clearenv();
    // setenv keeps its copies where a later unsetenv (the journal's name is taken so) leaves
    // nothing behind that leak checkers would count.
    for (const QByteArray& variable : request.environment) {
        const qsizetype equals = variable.indexOf('=');
        setenv(variable.left(equals).constData(), variable.constData() + equals + 1, 1);
    }
    setenv(kStartupChannelVariable, "3", 1);
    setsid();
    const char* name = programName(request.kind);
    prctl(PR_SET_NAME, name, 0, 0, 0);
    setProcessTitle(request.program, name);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            std::signal(signal, SIG_DFL);
    }
    holdOnlySessionSignals();
    std::exit(become(request));
}

void refuse(int connection) {
    sendAll(connection, "R", 1);
    close(connection);
}

// One accepted connection: a refusal, or a child started and this side's copies closed.
void serveOne(int listenFd, int lifeFd, int connection,
              const std::function<int(const StartRequest&)>& become, const ServeHooks& hooks) {
    // The record is read before anything is judged: a connection closed with a record unread
    // would reach the client as a reset instead of the refusal.
    if (!waitReadable(connection, kRecordWaitMs))
        return refuse(connection);

    QByteArray bytes(kMostBytes + 1, Qt::Uninitialized);
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    iovec io{bytes.data(), size_t(bytes.size())};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = recvmsg(connection, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    QList<int> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                fds.append(fd);
            }
        }
    }
    const auto closeAll = [&fds] {
        for (int fd : fds)
            close(fd);
    };
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    const bool sameUser = getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0 &&
                          peer.uid == getuid();
    std::optional<StartRequest> request;
    if (sameUser && n > 0 && !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        bytes.truncate(n);
        request = decodeStartRequest(bytes);
    }
    if (!request || fds.size() != 1 || !isPipeForWriting(fds[0])) {
        closeAll();
        return refuse(connection);
    }
    const int startupFd = fds[0];
    const int dirFd = open(request->dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        closeAll();
        return refuse(connection);
    }

    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &previous);
    if (hooks.beforeFork)
        hooks.beforeFork();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(listenFd);
        close(lifeFd);
        becomeChild(connection, startupFd, dirFd, *request, become);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (hooks.afterFork && pid > 0)
        hooks.afterFork();
    close(dirFd);
    closeAll();
    if (pid < 0)
        return refuse(connection);
    close(connection);
}

} // namespace

std::optional<StartKind> startKindOf(const QString& program) {
    const QString name = QFileInfo(program).fileName();
    if (name == QLatin1String("Tamunote"))
        return StartKind::Memo;
    if (name == QLatin1String("Tamupict"))
        return StartKind::Picture;
    return std::nullopt;
}

QByteArray encodeStartRequest(const StartRequest& request) {
    QByteArray bytes(kMagic, sizeof kMagic); // the magic with its NUL
    bytes.append(char(request.kind)).append('\0');
    bytes.append(request.program).append('\0');
    bytes.append(request.dir).append('\0');
    for (const QByteArray& variable : request.environment)
        bytes.append(variable).append('\0');
    if (bytes.size() > kMostBytes || request.environment.size() > kMostVariables)
        return {};
    return bytes;
}

std::optional<StartRequest> decodeStartRequest(const QByteArray& bytes) {
    if (bytes.size() > kMostBytes || !bytes.endsWith('\0'))
        return std::nullopt;
    QList<QByteArray> fields = bytes.chopped(1).split('\0');
    if (fields.size() < 4 || fields.size() - 4 > kMostVariables || fields[0] != kMagic)
        return std::nullopt;
    StartRequest request;
    if (fields[1] == "M")
        request.kind = StartKind::Memo;
    else if (fields[1] == "P")
        request.kind = StartKind::Picture;
    else
        return std::nullopt;
    request.program = fields[2];
    request.dir = fields[3];
    const QByteArray name = QByteArray("/") + programName(request.kind);
    if (!request.program.startsWith('/') || !request.program.endsWith(name) ||
        !request.dir.startsWith('/'))
        return std::nullopt;
    const QByteArray channel = QByteArray(kStartupChannelVariable) + '=';
    for (qsizetype i = 4; i < fields.size(); ++i) {
        const QByteArray& variable = fields[i];
        if (variable.indexOf('=') <= 0 || variable.startsWith(channel))
            return std::nullopt;
        request.environment.append(variable);
    }
    return request;
}

void keepProcessTitleRoom(int argc, char* argv[]) {
    if (argc < 1 || !argv[0])
        return;
    g_titleStart = argv[0];
    char* end = argv[0] + std::strlen(argv[0]) + 1;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == end) // contiguous, as the kernel lays them out
            end = argv[i] + std::strlen(argv[i]) + 1;
    }
    g_titleRoom = size_t(end - g_titleStart);
}

ServeEnd serveStarts(int listenFd, int lifeFd,
                     const std::function<int(const StartRequest&)>& become,
                     const ServeHooks& hooks) {
    // Children are reaped by the kernel; a clock gone must show as a failed write.
    std::signal(SIGCHLD, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    for (;;) {
        pollfd p[2] = {{listenFd, POLLIN, 0}, {lifeFd, POLLIN, 0}};
        const int ready = poll(p, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || p[1].revents != 0 || (p[0].revents & (POLLERR | POLLNVAL)))
            return ServeEnd::ClockGone;
        if (!(p[0].revents & POLLIN))
            continue;
        if (hooks.stale && hooks.stale())
            return ServeEnd::Stale;
        const int connection = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            serveOne(listenFd, lifeFd, connection, become, hooks);
    }
}

StartAnswer askStartServer(const QString& socketPath, const StartRequest& request,
                           int startupWriteEnd, std::chrono::milliseconds bound) {
    const QByteArray bytes = encodeStartRequest(request);
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (bytes.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return StartAnswer::NoAnswer;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int connection = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (connection < 0)
        return StartAnswer::NoAnswer;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{connection};
    // A full backlog would block the connect: the server is not keeping up.
    const int flags = fcntl(connection, F_GETFL);
    fcntl(connection, F_SETFL, flags | O_NONBLOCK);
    if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return StartAnswer::NoAnswer;
    fcntl(connection, F_SETFL, flags);

    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io{const_cast<char*>(bytes.constData()), size_t(bytes.size())};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &startupWriteEnd, sizeof(int));
    ssize_t sent;
    do
        sent = sendmsg(connection, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (sent < 0 && errno == EINTR);
    if (sent != bytes.size())
        return StartAnswer::NoAnswer;

    using namespace std::chrono;
    const auto deadline = steady_clock::now() + bound;
    for (;;) {
        const auto left = ceil<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0 || !waitReadable(connection, int(left.count())))
            return StartAnswer::NoAnswer;
        char answer[32];
        const ssize_t n = receive(connection, answer, sizeof answer);
        if (n < 0 && errno == EAGAIN)
            continue;
        if (n <= 0)
            return StartAnswer::NoAnswer; // the server died before a child existed
        if (answer[0] == 'R')
            return StartAnswer::Refused;
        if (answer[0] != 'A')
            return StartAnswer::NoAnswer;
        // The commitment: from here on the child is the item. A child that died before it
        // could take the word never became it.
        return sendAll(connection, "G", 1) == 1 ? StartAnswer::Started : StartAnswer::NoAnswer;
    }
}

} // namespace tamu::platform
