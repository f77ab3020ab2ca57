/*
 * Small wrappers over descriptor calls that turn failures into plain results and take up again
 * after an interrupting signal.
 */
#include "descriptors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace tamu::platform {

bool isPipeForWriting(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return false;
    const int flags = fcntl(fd, F_GETFL);
    // A descriptor opened for both reading and writing passes too.
    return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

std::optional<sockaddr_un> localAddress(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused, which leaves room for the ending zero that the
    // cleared structure supplies.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

int Deadline::leftMs() const {
    using namespace std::chrono;
    const auto left = ceil<milliseconds>(m_end - steady_clock::now()).count();
    // The cap keeps the count within an int.
    return left > 0 ? int(std::min<long long>(left, 1 << 30)) : 0;
}

bool waitReadable(int fd, const Deadline& deadline) {
    for (;;) {
        // Computed anew each round, so repeated signals cannot stretch the wait. With 0 left, poll
        // still reports a descriptor that is ready now.
        const int left = deadline.leftMs();
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, left);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR || deadline.leftMs() == 0)
            return false;
    }
}

ssize_t sendBytes(int fd, const void* data, size_t size) {
    ssize_t n;
    do
        n = send(fd, data, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t receiveBytes(int fd, void* data, size_t size, int flags) {
    ssize_t n;
    do
        n = recv(fd, data, size, flags);
    while (n < 0 && errno == EINTR);
    return n;
}

} // namespace tamu::platform
