#include "startclient.h"

#include "singleinstance.h"
#include "spawn.h"

#include "store/log.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamu::platform {

std::optional<AskedStart> AskedStart::send(const QString& socketPath, const StartRequest& request,
                                           int startupWriteEnd) {
    const QByteArray bytes = encodeStartRequest(request);
    const std::optional<sockaddr_un> address = localAddress(QFile::encodeName(socketPath));
    if (bytes.isEmpty() || !address)
        return std::nullopt;
    // Non-blocking: a full backlog would block the connect (the server is not keeping up).
    store::detail::Fd connection(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!connection.valid() ||
        connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
            0)
        return std::nullopt;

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
        sent = sendmsg(connection.get(), &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent != bytes.size())
        return std::nullopt;
    return AskedStart(std::move(connection));
}

StartAnswer AskedStart::conclude(const Deadline& deadline) {
    for (;;) {
        if (!waitReadable(m_connection.get(), deadline))
            return StartAnswer::NoAnswer;
        char answer = 0;
        const ssize_t n = receiveBytes(m_connection.get(), &answer, 1);
        if (n < 0 && errno == EAGAIN)
            continue;
        if (n <= 0)
            return StartAnswer::NoAnswer; // the server died before a child existed
        if (answer == 'R')
            return StartAnswer::Refused;
        if (answer != 'A')
            return StartAnswer::NoAnswer;
        // The commitment: from here on the child is the item. A child that died before it
        // could take the word never became it.
        return sendBytes(m_connection.get(), "G", 1) == 1 ? StartAnswer::Started
                                                          : StartAnswer::NoAnswer;
    }
}

StartAnswer askStartServer(const QString& socketPath, const StartRequest& request,
                           int startupWriteEnd, std::chrono::milliseconds bound) {
    std::optional<AskedStart> asked = AskedStart::send(socketPath, request, startupWriteEnd);
    return asked ? asked->conclude(Deadline(bound)) : StartAnswer::NoAnswer;
}

namespace {

struct ClockServer {
    bool usable = false;
    QString socketPath;
    QString programDir;             // the folder of the programs it holds
    store::detail::Fd lifeWriteEnd; // closed by this process's end, which ends the server
    store::detail::Fd readyReadEnd; // a byte once the server has loaded everything; closed after it
};
ClockServer g_server;

// The server program may be run only when no one but its owner (the user or root) can replace it.
bool isTrustedProgram(const QString& path) {
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & S_IXUSR) && (st.st_uid == getuid() || st.st_uid == 0) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

enum class Readiness { Ready, Loading, Failed };

// Whether the server has said it is ready, waiting for it until deadline.
Readiness serverReadiness(const Deadline& deadline) {
    if (!g_server.readyReadEnd.valid())
        return Readiness::Ready;
    if (!waitReadable(g_server.readyReadEnd.get(), deadline))
        return Readiness::Loading;
    char byte;
    ssize_t n;
    do
        n = read(g_server.readyReadEnd.get(), &byte, 1);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN)
        return Readiness::Loading;
    g_server.readyReadEnd.close();
    if (n == 1)
        return Readiness::Ready;
    g_server.usable = false; // it ended before it was ready
    return Readiness::Failed;
}

// The socket, bound and listening, the user's alone: it can be reached only once it listens,
// and by then its mode is 0600 whatever the umask.
store::detail::Fd listeningSocket(const QByteArray& path) {
    const std::optional<sockaddr_un> address = localAddress(path);
    store::detail::Fd listening(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!address || !listening.valid())
        return store::detail::Fd();
    unlink(path.constData());
    if (bind(listening.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return store::detail::Fd();
    if (chmod(path.constData(), 0600) != 0 || listen(listening.get(), 128) != 0) {
        unlink(path.constData());
        return store::detail::Fd();
    }
    return listening;
}

} // namespace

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

    // The listening socket, the read end of the clock's life and the write end of the server's
    // readiness go to the server as 3, 4 and 5; moved above them first, so that no move
    // overwrites another.
    const store::detail::Fd listening = listeningSocket(path);
    int life[2] = {-1, -1};
    int ready[2] = {-1, -1};
    if (!listening.valid() || pipe2(life, O_CLOEXEC) != 0 ||
        pipe2(ready, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcTamu, "no start server: %s", std::strerror(errno));
        for (int fd : {life[0], life[1]}) {
            if (fd >= 0)
                close(fd);
        }
        if (listening.valid())
            unlink(path.constData());
        return;
    }
    store::detail::Fd lifeRead(life[0]), lifeWrite(life[1]), readyRead(ready[0]),
        readyWrite(ready[1]);
    const store::detail::Fd listenHigh(fcntl(listening.get(), F_DUPFD_CLOEXEC, 10));
    const store::detail::Fd lifeHigh(fcntl(lifeRead.get(), F_DUPFD_CLOEXEC, 10));
    const store::detail::Fd readyHigh(fcntl(readyWrite.get(), F_DUPFD_CLOEXEC, 10));
    const QByteArray serverPath = QFile::encodeName(serverProgram);
    pid_t pid = 0;
    const int error =
        !listenHigh.valid() || !lifeHigh.valid() || !readyHigh.valid()
            ? errno
            : spawnWith(
                  serverPath,
                  {const_cast<char*>(serverPath.constData()), const_cast<char*>(path.constData())},
                  "/", environmentWithoutChannel(),
                  {{listenHigh.get(), 3}, {lifeHigh.get(), 4}, {readyHigh.get(), 5}}, &pid);
    if (error != 0) {
        qCWarning(lcTamu, "no start server: %s", std::strerror(error));
        unlink(path.constData());
        return;
    }
    reapWhenEnded(pid);
    g_server.usable = true;
    g_server.socketPath = socketPath;
    g_server.programDir = programDir;
    g_server.lifeWriteEnd = std::move(lifeWrite);
    g_server.readyReadEnd = std::move(readyRead);
}

std::optional<AskedStart> askClockServer(const QString& program, const QString& startDir,
                                         const std::vector<std::string>& environment,
                                         int startupWriteEnd, bool queued) {
    if (!g_server.usable)
        return std::nullopt;
    if (!queued && serverReadiness(Deadline(std::chrono::milliseconds(0))) != Readiness::Ready)
        return std::nullopt;
    const std::optional<StartKind> kind = startKindOf(program);
    if (!kind || QFileInfo(program).canonicalPath() != g_server.programDir)
        return std::nullopt;
    StartRequest request;
    request.kind = *kind;
    request.program = QFile::encodeName(program);
    request.dir = QFile::encodeName(startDir);
    for (const std::string& variable : environment)
        request.environment.append(QByteArray::fromStdString(variable));
    std::optional<AskedStart> asked =
        AskedStart::send(g_server.socketPath, request, startupWriteEnd);
    if (!asked) {
        qCWarning(lcTamu, "the start server did not answer; programs are started by exec");
        g_server.usable = false;
    }
    return asked;
}

bool startedByClockServer(AskedStart& asked, const QString& program, const Deadline& deadline) {
    // A request queued while the server loads waits for that first; one that died loading
    // answers nothing.
    if (g_server.usable && serverReadiness(deadline) == Readiness::Loading) {
        qCWarning(lcTamu, "the start server is still loading; programs are started by exec");
        g_server.usable = false;
    }
    switch (asked.conclude(g_server.usable ? deadline : Deadline(std::chrono::milliseconds(0)))) {
    case StartAnswer::Started:
        return true;
    case StartAnswer::Refused:
        qCWarning(lcTamu, "the start server refused %s; started by exec",
                  qPrintable(QFileInfo(program).fileName()));
        return false;
    case StartAnswer::NoAnswer:
        if (g_server.usable)
            qCWarning(lcTamu, "the start server did not answer; programs are started by exec");
        g_server.usable = false;
        return false;
    }
    return false;
}

} // namespace tamu::platform
