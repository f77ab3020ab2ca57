#include "startserver.h"

#include "descriptors.h"
#include "sessionend.h"

#include "store/fileio.h"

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
#include <unistd.h>
#include <vector>

namespace tamu::platform {

namespace {

constexpr char kMagic[] = "TAMU-START-1";
constexpr qsizetype kMostBytes = 128 * 1024;
constexpr qsizetype kMostVariables = 4096;
// How long an accepted connection may stay silent before it is refused, and how many silent
// ones are kept (the oldest goes first): a silent connection never holds up another.
constexpr std::chrono::milliseconds kRecordWait{2000};
constexpr size_t kMostSilent = 64;

const char* programName(StartKind kind) {
    return kind == StartKind::Memo ? "Tamunote" : "Tamupict";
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

// A request as it came: its start-up pipe and the folder it starts in, both open.
struct Received {
    StartRequest request;
    store::detail::Fd startup;
    store::detail::Fd dir;
};

// Reads the record waiting on connection; nothing when it or its sender is not acceptable. The
// buffer is as large as the record and gone before any fork.
std::optional<Received> receiveRequest(int connection) {
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    const bool sameUser = getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0 &&
                          peer.uid == getuid();
    char probe;
    const ssize_t size = receiveBytes(connection, &probe, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    QByteArray bytes(std::clamp<qsizetype>(size, 1, kMostBytes + 1), Qt::Uninitialized);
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
    std::vector<store::detail::Fd> fds;
    for (cmsghdr* c = n >= 0 ? CMSG_FIRSTHDR(&message) : nullptr; c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                fds.emplace_back(fd);
            }
        }
    }
    if (!sameUser || n <= 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || fds.size() != 1 ||
        !isPipeForWriting(fds[0].get()))
        return std::nullopt;
    bytes.truncate(n);
    std::optional<StartRequest> request = decodeStartRequest(bytes);
    if (!request)
        return std::nullopt;
    store::detail::Fd dir(open(request->dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return std::nullopt;
    return Received{std::move(*request), std::move(fds[0]), std::move(dir)};
}

// In the child, every signal blocked since the fork. Ends the child unless the clock says go.
[[noreturn]] void becomeChild(int connection, Received received,
                              const std::function<int(const StartRequest&)>& become) {
    char go = 0;
    if (sendBytes(connection, "A", 1) != 1 || receiveBytes(connection, &go, 1) != 1 || go != 'G')
        _exit(0);
    close(connection);

    // What the exec'd program would have: its directory, the environment of the request with
    // the channel at 3, nothing else open beyond the standard streams.
    if (fchdir(received.dir.get()) != 0)
        _exit(127);
    const int startupFd = received.startup.take();
    if (startupFd != 3) {
        if (dup2(startupFd, 3) != 3)
            _exit(127);
    } else {
        fcntl(3, F_SETFD, 0);
    }
    received.dir.take();
    if (close_range(4, ~0U, 0) != 0) {
        for (int fd = 4; fd < 65536; ++fd)
            close(fd);
    }
    const StartRequest& request = received.request;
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
    sendBytes(connection, "R", 1);
    close(connection);
}

// The server's open descriptors that no child keeps: the listening socket, the clock's life
// and the connections not yet served.
struct Served {
    int listenFd;
    int lifeFd;
    struct Silent {
        int fd;
        Deadline refusedAt;
    };
    std::vector<Silent> silent;

    void closeAllIn(int connectionKept) const {
        close(listenFd);
        close(lifeFd);
        for (const Silent& s : silent) {
            if (s.fd != connectionKept)
                close(s.fd);
        }
    }
};

// A connection whose record has come: a refusal, or a child started and this side's copies
// closed. The record is read before anything is judged: a connection closed with a record
// unread would reach the client as a reset instead of the refusal.
void serveOne(const Served& served, int connection,
              const std::function<int(const StartRequest&)>& become, const ServeHooks& hooks) {
    std::optional<Received> received = receiveRequest(connection);
    if (!received)
        return refuse(connection);
    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &previous);
    if (hooks.beforeFork)
        hooks.beforeFork();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        served.closeAllIn(connection);
        becomeChild(connection, std::move(*received), become);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (hooks.afterFork && pid > 0)
        hooks.afterFork();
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
    Served served{listenFd, lifeFd, {}};
    const auto dropSilent = [&served] {
        for (const Served::Silent& s : served.silent)
            refuse(s.fd);
        served.silent.clear();
    };
    for (;;) {
        std::vector<pollfd> p = {{listenFd, POLLIN, 0}, {lifeFd, POLLIN, 0}};
        for (const Served::Silent& s : served.silent)
            p.push_back({s.fd, POLLIN, 0});
        const int wait = served.silent.empty() ? -1 : served.silent.front().refusedAt.leftMs();
        const int ready = poll(p.data(), nfds_t(p.size()), wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || p[1].revents != 0 || (p[0].revents & (POLLERR | POLLNVAL))) {
            dropSilent();
            return ServeEnd::ClockGone;
        }
        // The records that came, in the order of their connections; then the silent too long.
        std::vector<int> spoke;
        std::erase_if(served.silent, [&](const Served::Silent& s) {
            const auto it = std::find_if(p.begin() + 2, p.end(),
                                         [&s](const pollfd& q) { return q.fd == s.fd; });
            if (it->revents != 0) {
                spoke.push_back(s.fd);
                return true;
            }
            if (s.refusedAt.leftMs() > 0)
                return false;
            refuse(s.fd);
            return true;
        });
        for (int connection : spoke)
            serveOne(served, connection, become, hooks);
        if (!(p[0].revents & POLLIN))
            continue;
        if (hooks.stale && hooks.stale()) {
            // The connection is left waiting in the backlog for the server run afresh; the
            // silent ones cannot go with it.
            dropSilent();
            return ServeEnd::Stale;
        }
        const int connection = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        if (waitReadable(connection, Deadline(std::chrono::milliseconds(0)))) {
            serveOne(served, connection, become, hooks);
            continue;
        }
        if (served.silent.size() == kMostSilent) {
            refuse(served.silent.front().fd);
            served.silent.erase(served.silent.begin());
        }
        served.silent.push_back({connection, Deadline(kRecordWait)});
    }
}

} // namespace tamu::platform
