#include "launch.h"

#include "descriptors.h"
#include "spawn.h"
#include "startclient.h"

#include "store/fileio.h"
#include "store/log.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace tamu::platform {

namespace {

// The write end of the start-up pipe this process was given; -1 when there is none.
int g_channel = -1;
bool g_channelTaken = false;

[[noreturn]] void fail(const QString& program, const QString& why) {
    throw LaunchError(
        QStringLiteral("プログラム %1 を起動できません: %2").arg(program, why).toStdString());
}

} // namespace

// A start asked for: of the server, or still to be made by exec.
struct PendingStart {
    QString program;
    QString startDir;
    std::vector<std::string> environment; // as it was when the start was asked for
    store::detail::Fd writeEnd;           // the start-up channel the program gets
    std::optional<AskedStart> asked;
};

namespace {

// The starts of the batch that lives, if one does; each holds two descriptors until it is
// concluded, so that at most this many wait.
std::vector<PendingStart>* g_batch = nullptr;
constexpr size_t kMostPending = 32;

// A child of the server told to go, or the program started by exec; throws when it cannot be.
void conclude(PendingStart& start, const Deadline& serverDeadline) {
    if (start.asked && startedByClockServer(*start.asked, start.program, serverDeadline))
        return;
    const QByteArray path = QFile::encodeName(start.program);
    start.environment.push_back(std::string(kStartupChannelVariable) + '=' +
                                std::to_string(start.writeEnd.get()));
    pid_t pid = 0;
    const int error =
        spawnWith(path, {const_cast<char*>(path.constData())}, QFile::encodeName(start.startDir),
                  std::move(start.environment), {}, &pid);
    if (error != 0)
        fail(start.program, QString::fromLocal8Bit(std::strerror(error)));
    reapWhenEnded(pid);
}

// Concludes every start of pending; then throws the first failure.
void concludeAll(std::vector<PendingStart>& pending) {
    std::exception_ptr failure;
    for (PendingStart& start : pending) {
        try {
            conclude(start, Deadline(kServerBound));
        } catch (const LaunchError&) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    pending.clear();
    if (failure)
        std::rethrow_exception(failure);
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
    store::detail::Fd readEnd(fds[0]);
    store::detail::Fd writeEnd(fds[1]);
    if (writeEnd.get() <= STDERR_FILENO) {
        // Started with a standard stream closed: the child accepts no channel in 0..2.
        writeEnd = store::detail::Fd(fcntl(writeEnd.get(), F_DUPFD, STDERR_FILENO + 1));
        if (!writeEnd.valid())
            fail(program, QString::fromLocal8Bit(std::strerror(errno)));
    }
    // The child inherits the write end; the read end stays here.
    fcntl(readEnd.get(), F_SETFD, FD_CLOEXEC);

    reapEnded();
    PendingStart start{program, startDir, environmentWithoutChannel(), std::move(writeEnd), {}};
    start.asked = askClockServer(program, startDir, start.environment, start.writeEnd.get(),
                                 g_batch != nullptr);
    if (g_batch) {
        g_batch->push_back(std::move(start));
        if (g_batch->size() >= kMostPending)
            concludeAll(*g_batch);
        return;
    }
    conclude(start, Deadline(kServerBound));
    start.writeEnd.close();
    // The byte, or the end of the pipe: the child has gone or let go of it.
    if (waitReadable(readEnd.get(), Deadline(bound))) {
        char byte;
        while (read(readEnd.get(), &byte, 1) < 0 && errno == EINTR) {
        }
    }
}

StartBatch::StartBatch() {
    if (!g_batch)
        g_batch = &m_pending;
}

StartBatch::~StartBatch() {
    try {
        finish();
    } catch (const std::exception& e) {
        qCWarning(lcTamu, "%s", e.what());
    }
}

void StartBatch::finish() {
    if (g_batch != &m_pending)
        return;
    g_batch = nullptr;
    concludeAll(m_pending);
}

void takeStartupChannel() {
    if (g_channelTaken)
        return;
    g_channelTaken = true;
    const char* value = std::getenv(kStartupChannelVariable);
    if (!value)
        return;
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(value, &end, 10);
    const bool number =
        errno == 0 && end != value && *end == '\0' && fd > STDERR_FILENO && fd < 65536;
    unsetenv(kStartupChannelVariable);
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
