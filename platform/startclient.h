#pragma once

#include "descriptors.h"
#include "startserver.h"

#include "store/fileio.h"

#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The clock's side of the start server (startserver.h): the server it starts, and its requests.
namespace tamu::platform {

enum class StartAnswer { Started, Refused, NoAnswer };

// A request sent to a start server, its answer still to come.
class AskedStart {
public:
    // Sends request with startupWriteEnd as its start-up channel; nothing when no server took
    // it (none at socketPath, a full backlog, a request too large for one record).
    static std::optional<AskedStart> send(const QString& socketPath, const StartRequest& request,
                                          int startupWriteEnd);

    // Waits for the answer until deadline and tells a child to go. Started: a child is the
    // item; Refused: nothing was started and the server lives; NoAnswer: a dead server or one
    // that did not answer in time: nothing was started, and a child forked later ends.
    StartAnswer conclude(const Deadline& deadline);

private:
    explicit AskedStart(store::detail::Fd connection)
        : m_connection(std::move(connection)) {}
    store::detail::Fd m_connection;
};

// Both steps at once.
StartAnswer askStartServer(const QString& socketPath, const StartRequest& request,
                           int startupWriteEnd, std::chrono::milliseconds bound);

// The clock's start server, started once, beside the program memoProgram's link leads to; it
// ends when this process does. TAMU_START_SERVER=0 leaves it off; a server program that is
// missing or that others could replace is not started. Its socket is the user's alone (0600)
// whatever the umask.
void startStartServer(const QString& memoProgram);

// Asks the clock's start server for program (a Tamunote or Tamupict of the folder the server
// came from) in startDir with environment; nothing when it is off or holds no such program.
// Before it has said it is ready, a start by exec is sooner, unless queued: the request then
// waits in its backlog.
std::optional<AskedStart> askClockServer(const QString& program, const QString& startDir,
                                         const std::vector<std::string>& environment,
                                         int startupWriteEnd, bool queued);

// The answer to that; true when a child of the server is the item. A server that gives no
// answer is off for the rest of this process's life; one still loading when the deadline
// passes too.
bool startedByClockServer(AskedStart& asked, const QString& program, const Deadline& deadline);

// How long the clock waits for the server's answer.
inline constexpr std::chrono::seconds kServerBound{5};

} // namespace tamu::platform
