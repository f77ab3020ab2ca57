#include "launch.h"

#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamu::platform {

namespace {

constexpr char kChannelVariable[] = "TAMU_STARTUP_FD";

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

void waitForSignal(int readEnd, std::chrono::milliseconds bound) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + bound;
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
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

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChannelVariable), QString::number(writeEnd));
    QProcess process;
    process.setProgram(program);
    process.setWorkingDirectory(startDir);
    process.setProcessEnvironment(env);
    const bool started = process.startDetached();
    close(writeEnd);
    if (!started) {
        close(readEnd);
        fail(program, process.errorString());
    }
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

Launcher defaultLauncher() {
    return
        [](const QString& program, const QString& startDir) { launchSibling(program, startDir); };
}

} // namespace tamu::platform
