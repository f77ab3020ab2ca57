/*
 * Tests the start protocol from the client's side against real processes. Server runs the helper
 * program on a socket of its own; askStartServer() sends it a request along with the write end of
 * a pipe, and the forked child answers through that pipe and a report file. reportOf() and
 * startupSignalled() turn those into values to compare. The central rule is that an item starts
 * exactly once, either by the server's fork or by the caller's exec when the answer is not
 * Started. Other tests cover record decoding, a foreign user, idle connections and the socket's
 * file mode.
 */
#include "platform/startclient.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "store/fileio.h"

#include <string>
#include <vector>

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tamu::platform;
using namespace std::chrono_literals;

namespace {

const QByteArray helper = qgetenv("TAMU_TEST_HELPER");

// Each field is followed by a NUL, the last one included: {"A", "B"} becomes the four bytes A,
// NUL, B, NUL.
QByteArray record(const QList<QByteArray>& fields) {
    QByteArray bytes;
    for (const QByteArray& f : fields)
        bytes.append(f).append('\0');
    return bytes;
}

// A start server (the helper) on a socket of its own, ended with the test row.
struct Server {
    QByteArray socketPath;
    pid_t pid = -1;
    // The server's sign of life from the test: once this end is closed, the read end that the
    // helper has as descriptor 4 reports the end of the pipe.
    int lifeWriteEnd = -1;

    Server(const QString& folder, const char* how) {
        socketPath = QFile::encodeName(folder + QStringLiteral("/s"));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed, so the path is NUL-terminated as long as it is shorter than
        // sun_path.
        std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
        const int listening = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        // Binding and listening happen before the fork, so a client may connect as soon as the
        // constructor returns; its connection waits in the backlog until the helper is up.
        if (bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listening, 8) != 0)
            qFatal("no listening socket");
        // Connecting needs write permission on the socket file. With it open to everyone, another
        // user gets as far as the server's own check of credentials.
        chmod(socketPath.constData(), 0777);
        int life[2];
        if (pipe2(life, O_CLOEXEC) != 0)
            qFatal("no pipe");
        // Copies numbered 10 or higher keep the two dup2 calls from colliding. If the life pipe
        // were already descriptor 3, putting the socket there would close it before it was copied.
        const int listenHigh = fcntl(listening, F_DUPFD_CLOEXEC, 10);
        const int lifeHigh = fcntl(life[0], F_DUPFD_CLOEXEC, 10);
        pid = fork();
        if (pid == 0) {
            if (chdir(QFile::encodeName(folder).constData()) != 0)
                _exit(127);
            // dup2 clears close-on-exec on the new descriptor, so 3 and 4 survive the exec while
            // the originals and the pipe's write end do not. A write end left open in the helper
            // would hide the closing of the test's.
            dup2(listenHigh, 3);
            dup2(lifeHigh, 4);
            // The child's title goes where the server's arguments were: room for a program path
            // in any temporary folder, as the real server's socket path gives it.
            const std::string room(PATH_MAX, 'x');
            execl(helper.constData(), helper.constData(), how, room.c_str(), nullptr);
            _exit(127);
        }
        // The parent must not keep the listening socket: after the server's death clients could
        // still connect to it and would wait for an answer.
        for (int fd : {listening, life[0], listenHigh, lifeHigh})
            close(fd);
        lifeWriteEnd = life[1];
    }
    ~Server() {
        close(lifeWriteEnd);
        // Does not depend on the server noticing the closed pipe. In the rows where it has already
        // killed itself, its pid stays reserved until waitpid collects it, so the signal cannot
        // hit another process.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// The processes whose parent is pid.
int childrenOf(pid_t pid) {
    int count = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // Skips entries that are not processes, and processes that ended after the folder was
        // listed.
        if (!entry.front().isDigit() || !stat.open(QIODevice::ReadOnly))
            continue;
        // The program name stands in parentheses and may itself contain spaces or a parenthesis,
        // so the split begins after the last one. For "12 (a b) S 7 ..." the rest gives "", "S",
        // "7", and index 2 is the parent's pid.
        const QList<QByteArray> fields = stat.readAll().split(')').last().split(' ');
        if (fields.size() > 2 && fields.at(2).toInt() == pid)
            ++count;
    }
    return count;
}

// True when the byte came, false at the pipe's end or after 10 s.
bool startupSignalled(int readEnd) {
    // poll also returns when the last write end is closed; read then gives 0 and the result is
    // false. The caller must close its own write end first, or a missing byte costs the full 10 s.
    pollfd p{readEnd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0)
        return false;
    char byte;
    return read(readEnd, &byte, 1) == 1;
}

QMap<QByteArray, QByteArray> reportOf(const QString& path, QList<QByteArray>* environment) {
    QFile f(path);
    QMap<QByteArray, QByteArray> values;
    if (!f.open(QIODevice::ReadOnly))
        return values;
    // Variables are tested for first, as they contain "=" too. Other lines are split at their
    // first "=", so a value may hold more of them. Children append to the report and finish with
    // "end", so two starts would count as 2; a missing report has no "starts" entry, which reads
    // as 0.
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("env "))
            environment->append(line.mid(4));
        else if (line.contains('='))
            values.insert(line.left(line.indexOf('=')), line.mid(line.indexOf('=') + 1));
        else if (line == "end")
            values.insert("starts", QByteArray::number(values.value("starts").toInt() + 1));
    }
    return values;
}

} // namespace

class StartServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decode_data();
    void decode();
    void serve_data();
    void serve();
    void anotherUserIsRefused();
    void silentConnectionsHoldNothingUp();
    void socketIsTheUsersAloneWhateverTheUmask();
};

// A good record has the magic, the kind, the program's absolute path, an absolute folder and then
// any number of NAME=value variables. Each bad row breaks one rule, so a failure names the rule
// that is no longer enforced.
void StartServerTest::decode_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("good");
    const QByteArray magic = "TAMU-START-1";
    QTest::newRow("memo") << record({magic, "M", "/d/Tamunote", "/d", "A=1", "B="}) << true;
    QTest::newRow("picture, no environment") << record({magic, "P", "/d/Tamupict", "/d"}) << true;
    // Ties the encoder to the decoder: what the client writes must be accepted.
    QTest::newRow("encoded") << encodeStartRequest({StartKind::Memo, "/x/Tamunote", "/x", {"K=v"}})
                             << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("other magic") << record({"TAMU-START-2", "M", "/d/Tamunote", "/d"}) << false;
    QTest::newRow("no final NUL") << record({magic, "M", "/d/Tamunote", "/d"}).chopped(1) << false;
    QTest::newRow("unknown kind") << record({magic, "C", "/d/Tamuclock", "/d"}) << false;
    QTest::newRow("memo kind, picture program")
        << record({magic, "M", "/d/Tamupict", "/d"}) << false;
    QTest::newRow("another program") << record({magic, "M", "/bin/sh", "/d"}) << false;
    QTest::newRow("relative program") << record({magic, "M", "Tamunote", "/d"}) << false;
    QTest::newRow("relative folder") << record({magic, "M", "/d/Tamunote", "d"}) << false;
    QTest::newRow("fields missing") << record({magic, "M", "/d/Tamunote"}) << false;
    QTest::newRow("variable without =")
        << record({magic, "M", "/d/Tamunote", "/d", "NOVALUE"}) << false;
    QTest::newRow("variable without name")
        << record({magic, "M", "/d/Tamunote", "/d", "=v"}) << false;
    // The server adds this variable itself, as serve() checks, so a request may not bring its own.
    QTest::newRow("start-up channel given")
        << record({magic, "M", "/d/Tamunote", "/d", "TAMU_STARTUP_FD=7"}) << false;
    QTest::newRow("too large") << record({magic, "M", "/d/Tamunote", "/d",
                                          "A=" + QByteArray(200000, 'x')})
                               << false;
}

void StartServerTest::decode() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, good);
    QCOMPARE(decodeStartRequest(bytes).has_value(), good);
}

// answer is what the client must be told; forkedStarts is how many complete reports the server's
// children must leave, and also decides whether the start-up byte is expected.
void StartServerTest::serve_data() {
    QTest::addColumn<QByteArray>("how");
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<bool>("dirExists");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("forkedStarts");
    QTest::newRow("memo") << QByteArray("well") << QByteArray("Tamunote") << true
                          << int(StartAnswer::Started) << 1;
    QTest::newRow("picture") << QByteArray("well") << QByteArray("Tamupict") << true
                             << int(StartAnswer::Started) << 1;
    QTest::newRow("not a program it starts: refused")
        << QByteArray("well") << QByteArray("Tamuclock") << true << int(StartAnswer::Refused) << 0;
    QTest::newRow("no such folder: refused")
        << QByteArray("well") << QByteArray("Tamunote") << false << int(StartAnswer::Refused) << 0;
    QTest::newRow("server killed before its fork: exec starts it")
        << QByteArray("dies-before-fork") << QByteArray("Tamunote") << true
        << int(StartAnswer::NoAnswer) << 0;
    // The child already exists, so the client must still hear Started; otherwise the caller's exec
    // would start the item a second time.
    QTest::newRow("server killed after its fork: the child is it")
        << QByteArray("dies-after-fork") << QByteArray("Tamunote") << true
        << int(StartAnswer::Started) << 1;
    // The client gives up after 1 s, while the helper sleeps 3 s before its fork.
    QTest::newRow("server too slow: exec starts it, its late child ends")
        << QByteArray("slow") << QByteArray("Tamunote") << true << int(StartAnswer::NoAnswer) << 0;
}

// A request through a real socket to a served fork; the item starts once: by the child, or by
// the clock's exec (counted here) when the answer is not Started.
void StartServerTest::serve() {
    QFETCH(QByteArray, how);
    QFETCH(QByteArray, program);
    QFETCH(bool, dirExists);
    QFETCH(int, answer);
    QFETCH(int, forkedStarts);
    QTemporaryDir folder;
    const Server server(folder.path(), how.constData());
    const QString report = folder.filePath(QStringLiteral("report"));
    // "/gone" is never created, which makes the folder in the request a missing one.
    const QByteArray dir = QFile::encodeName(folder.path()) + (dirExists ? "" : "/gone");
    StartRequest request;
    request.kind = program == "Tamupict" ? StartKind::Picture : StartKind::Memo;
    // Nothing has to exist at this path: the helper's child is a fork that runs report(), not an
    // exec of the program.
    request.program = dir + '/' + program;
    request.dir = dir;
    request.environment = {"REPORT=" + QFile::encodeName(report), "TAMU_JOURNAL=TamuOpen/m1",
                           "DISPLAY=:99", "LANG=ja_JP.UTF-8"};
    int channel[2];
    QVERIFY(pipe2(channel, O_CLOEXEC) == 0);
    const StartAnswer got = askStartServer(QFile::decodeName(server.socketPath), request,
                                           channel[1], how == "slow" ? 1s : 5s);
    // With this copy closed, the pipe ends when the child does, and startupSignalled() can tell a
    // missing byte without waiting.
    close(channel[1]);
    QCOMPARE(int(got), answer);
    const bool signalled = startupSignalled(channel[0]);
    close(channel[0]);
    QCOMPARE(signalled, forkedStarts == 1);
    if (how == "slow") {
        // The late child is forked once the client has given up; it must go without a report.
        // The server ignores SIGCHLD, so a child gone is no child at all.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder.filePath(QStringLiteral("forked"))), 20000);
        // The "forked" file proves that the late fork took place; without that wait, zero children
        // could just mean that it had not happened yet.
        QTRY_COMPARE_WITH_TIMEOUT(childrenOf(server.pid), 0, 20000);
    }
    // Stands for the exec that a caller would do after any answer but Started.
    const int execStarts = got == StartAnswer::Started ? 0 : 1;
    QList<QByteArray> environment;
    const QMap<QByteArray, QByteArray> child = reportOf(report, &environment);
    QCOMPARE(child.value("starts").toInt(), forkedStarts);
    if (program != "Tamuclock")
        QCOMPARE(child.value("starts").toInt() + execStarts, 1);
    if (forkedStarts == 0)
        return;
    QCOMPARE(child.value("cwd"), dir);
    QCOMPARE(child.value("channel"), QByteArray("pipe"));
    // The helper lists its open descriptors from 4 to 255: none of the server's, such as the life
    // pipe, may reach the child.
    QCOMPARE(child.value("others"), QByteArray());
    QCOMPARE(child.value("comm"), program);
    // The child never went through exec, so its name and command line have to be rewritten to show
    // the requested program.
    QCOMPARE(child.value("argv0"), request.program);
    QCOMPARE(child.value("leader"), QByteArray("yes"));
    QCOMPARE(child.value("held"), QByteArray("1 2 15 ")); // SIGHUP, SIGINT, SIGTERM
    // The server ignores SIGCHLD; the child must have that back at its default, as after a normal
    // start.
    QCOMPARE(child.value("notdefault"), QByteArray());
    QList<QByteArray> expected = request.environment;
    expected.append("TAMU_STARTUP_FD=3");
    // Order does not matter, but the match is exact: a variable leaking from the server's own
    // environment, or one given twice, fails the test.
    std::sort(environment.begin(), environment.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(environment, expected);
}

// Credentials of another user (SO_PEERCRED): refused. Needs root to become that user.
void StartServerTest::anotherUserIsRefused() {
    if (geteuid() != 0)
        QSKIP("only root can connect as another user");
    // The tests' own temporary folder may be closed to others (0700): the other user needs a
    // way to the socket, so it lives in the system's shared one.
    QTemporaryDir folder(QStringLiteral("/tmp/tst_startserver-XXXXXX"));
    QVERIFY(folder.isValid());
    chmod(QFile::encodeName(folder.path()).constData(), 0755);
    const Server server(folder.path(), "well");
    int channel[2];
    QVERIFY(pipe2(channel, O_CLOEXEC) == 0);
    const pid_t client = fork();
    if (client == 0) {
        // The group goes first: once the user has changed, the process may no longer change its
        // group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        const QByteArray dir = QFile::encodeName(folder.path());
        const StartAnswer got =
            askStartServer(QFile::decodeName(server.socketPath),
                           {StartKind::Memo, dir + "/Tamunote", dir, {"A=1"}}, channel[1], 5s);
        // The exit status carries the answer to the parent. _exit skips destructors, which matters
        // because this process has copies of server and folder, and destroying them would kill the
        // server and delete the folder.
        _exit(int(got));
    }
    close(channel[1]);
    int status = 0;
    waitpid(client, &status, 0);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), int(StartAnswer::Refused));
    // No byte may come: a refused request must not have started anything.
    QVERIFY(!startupSignalled(channel[0]));
    close(channel[0]);
}

// Connections that never send a record (70: more than the 64 kept) hold no request up; each is
// refused in the end, the oldest at once.
void StartServerTest::silentConnectionsHoldNothingUp() {
    QTemporaryDir folder;
    const Server server(folder.path(), "well");
    const std::optional<sockaddr_un> address = localAddress(server.socketPath);
    QVERIFY(address);
    std::vector<tamu::store::detail::Fd> silent;
    for (int i = 0; i < 70; ++i) {
        silent.emplace_back(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        // These sockets block, so when the backlog of 8 is full connect() waits for the server to
        // accept instead of failing.
        QVERIFY(::connect(silent.back().get(), reinterpret_cast<const sockaddr*>(&*address),
                          sizeof *address) == 0);
    }
    // Once the sixth oldest is refused the server has taken all 70 in: the request finds room in
    // the backlog (8) however slowly the server runs.
    QVERIFY(waitReadable(silent[5].get(), Deadline(10s)));
    const QByteArray dir = QFile::encodeName(folder.path());
    const QString report = folder.filePath(QStringLiteral("report"));
    int channel[2];
    QVERIFY(pipe2(channel, O_CLOEXEC) == 0);
    const StartAnswer got = askStartServer(
        QFile::decodeName(server.socketPath),
        {StartKind::Memo, dir + "/Tamunote", dir, {"REPORT=" + QFile::encodeName(report)}},
        channel[1], 5s);
    close(channel[1]);
    // The request gets through while the other silent connections are still open, which is the
    // point of the test.
    QCOMPARE(int(got), int(StartAnswer::Started));
    QVERIFY(startupSignalled(channel[0]));
    close(channel[0]);
    for (const auto& connection : silent) {
        char answer = 0;
        // Each connection has its own 10 s. The refusal is the single byte R, not merely a closed
        // connection.
        QVERIFY(waitReadable(connection.get(), Deadline(10s)));
        QCOMPARE(recv(connection.get(), &answer, 1, 0), ssize_t(1));
        QCOMPARE(answer, 'R');
    }
}

// The clock's server socket in a runtime folder that others may enter, made under umask 000:
// no one else may connect.
void StartServerTest::socketIsTheUsersAloneWhateverTheUmask() {
    QTemporaryDir runtime;
    QTemporaryDir programs;
    chmod(QFile::encodeName(runtime.path()).constData(), 0711);
    const QString memo = programs.filePath(QStringLiteral("Tamunote"));
    // startStartServer() is given just the path of Tamunote, so the helper is placed beside it
    // under the server's name.
    QFile::copy(QFile::decodeName(helper), programs.filePath(QStringLiteral("Tamustart")));
    QFile::copy(QFile::decodeName(helper), memo);
    const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // With an empty mask nothing is taken away from the mode of a new file, so a 0600 socket must
    // come from the code that creates it. The mask belongs to the whole process and is put back
    // before any check can return early.
    const mode_t previousMask = umask(0);
    startStartServer(memo);
    umask(previousMask);
    qputenv("XDG_RUNTIME_DIR", previousRuntime);
    // The name holds this process's pid, as the test takes the clock's place here.
    const QByteArray socketPath = QFile::encodeName(
        runtime.filePath(QStringLiteral("tamutoki-start-%1.socket").arg(getpid())));
    struct stat st {};
    QVERIFY(lstat(socketPath.constData(), &st) == 0);
    QVERIFY(S_ISSOCK(st.st_mode));
    // The mask drops the file type and keeps the permission bits; 0600 denies others the write
    // permission that connecting needs.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
}

// A QCoreApplication is enough, since neither the tests nor the helper opens a window.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    StartServerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startserver.moc"
