#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>
#include <sys/types.h>
#include <sys/un.h>

// What the start server, its client and the start-up channel share about descriptors.
namespace tamu::platform {

// The environment variable that names the start-up channel's descriptor (launch.h).
inline constexpr char kStartupChannelVariable[] = "TAMU_STARTUP_FD";

// A pipe's end this process may write to.
bool isPipeForWriting(int fd);

// The address of a local socket at path; nothing when the path does not fit.
std::optional<sockaddr_un> localAddress(const QByteArray& path);

// A moment ahead; its wait is rounded up, so that a wait never ends before it.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds from)
        : m_end(std::chrono::steady_clock::now() + from) {}
    // Milliseconds left, 0 once it has passed.
    int leftMs() const;

private:
    std::chrono::steady_clock::time_point m_end;
};

// Waits for fd to be readable (or at its end); false once the deadline has passed.
bool waitReadable(int fd, const Deadline& deadline);

// send(2) without SIGPIPE and recv(2), again after a signal.
ssize_t sendBytes(int fd, const void* data, size_t size);
ssize_t receiveBytes(int fd, void* data, size_t size, int flags = 0);

} // namespace tamu::platform
