#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The start server (server/, the program Tamustart): one per clock, a single-threaded process
// that has loaded once what every memo and picture does first, and forks each of them from
// itself. Its protocol, both sides:
//
//   clock → server   one SOCK_SEQPACKET record: the request, the start-up pipe's write end
//                    beside it (SCM_RIGHTS)
//   server → clock   "R": refused, nothing was forked; or nothing but the end (the server died)
//   child → clock    "A": forked, waiting
//   clock → child    "G": go; only now is the child the item. Without it (the clock gave up
//                    waiting, or went away) the child ends before it has done anything.
//
// So an item starts once: the clock starts it by exec only when it has not said "G". The clock's
// side is startclient.h.
namespace tamu::platform {

enum class StartKind : char { Memo = 'M', Picture = 'P' };

// The kind of program a file name starts: Tamunote, Tamupict; nothing for any other.
std::optional<StartKind> startKindOf(const QString& program);

struct StartRequest {
    StartKind kind = StartKind::Memo;
    QByteArray program;            // the path the exec'd program would have: its argv[0]
    QByteArray dir;                // its current directory
    QList<QByteArray> environment; // NAME=value each; the start-up channel's variable is added
};

// The record's bytes; empty when the request is too large for one record.
QByteArray encodeStartRequest(const StartRequest& request);

// The request a record holds, or nothing when its shape is wrong: the kind, absolute paths, the
// program's file name that of its kind, every variable NAME=value, no start-up variable, sizes.
std::optional<StartRequest> decodeStartRequest(const QByteArray& bytes);

// Server side: what a child does before it becomes the program. Tests replace become.
struct ServeHooks {
    // Whether the server must run afresh before its next fork (fonts or program changed).
    std::function<bool()> stale;
    // Test seams, in the server: just before and just after a fork.
    std::function<void()> beforeFork;
    std::function<void()> afterFork;
};

enum class ServeEnd { ClockGone, Stale };

// Serves on listenFd until lifeFd ends (the clock has gone) or, with a connection waiting, the
// server is stale (it is left waiting for the server run afresh). Connections are served in the
// order their records come; one silent for 2 s is refused, and so is the oldest silent one when
// 64 are. Each good request from the
// same user gets a child that takes the request's directory, environment (plus the start-up
// channel as descriptor 3), a new session, default signal handling with the session signals
// held, the program's name, and then exits with become(request). Anything else is refused.
ServeEnd serveStarts(int listenFd, int lifeFd,
                     const std::function<int(const StartRequest&)>& become,
                     const ServeHooks& hooks = {});

// Server side: the room of the process's command line (argv[0] to the end of the last
// argument), which each child overwrites with its program's path, or its name where the path
// is longer.
void keepProcessTitleRoom(int argc, char* argv[]);

} // namespace tamu::platform
