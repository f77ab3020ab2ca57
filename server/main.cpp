// Tamustart, the clock's start server (platform/startserver.h). The clock alone starts it: the
// listening socket as descriptor 3, the read end of a pipe that the clock's end closes as 4, a
// pipe that takes one byte once everything is loaded as 5, the socket's path as the one argument.
// Before any thread and any display connection it loads what every memo and picture does first;
// then it forks each of them from itself.
#include "memo/memoprogram.h"
#include "picture/pictureprogram.h"
#include "platform/startserver.h"
#include "store/codepage.h"
#include "store/storeerror.h"

#include <QByteArray>
#include <QDir>
#include <QLibraryInfo>
#include <QStringList>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Last: its macros (Bool, Status) break Qt's headers.
#include <X11/Xlib.h>

using namespace tamu;

namespace {

constexpr int kListenFd = 3;
constexpr int kLifeFd = 4;
constexpr int kReadyFd = 5;

bool startedByClock(int argc) {
    struct stat st {};
    return argc == 2 && fstat(kListenFd, &st) == 0 && S_ISSOCK(st.st_mode) &&
           fstat(kLifeFd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// The platform plugin with the libraries it links, its GL integrations, the input contexts and
// the image plugins, and Xcursor, which the platform plugin opens itself at the first cursor:
// loaded and relocated here once instead of in every child.
void loadPlugins() {
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    QStringList files = {plugins + QStringLiteral("/platforms/libqxcb.so"),
                         QStringLiteral("libXcursor.so.1")};
    for (const char* folder : {"xcbglintegrations", "platforminputcontexts", "imageformats"}) {
        const QDir dir(plugins + QLatin1Char('/') + QLatin1String(folder));
        for (const QString& name : dir.entryList({QStringLiteral("*.so")}, QDir::Files))
            files.append(dir.filePath(name));
    }
    for (const QString& file : files) {
        const QByteArray path = QFile::encodeName(file);
        if (!dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL))
            dlopen(path.constData(), RTLD_LAZY | RTLD_LOCAL);
    }
}

// Xlib's tables for the locale the children take from the clock's environment (Qt's window
// titles go through them): read from its locale files at the first title, 3.2 M instructions in
// every child. Xlib keeps the tables by the locale's name, so a child of another locale reads its
// own.
void loadXlibLocale() {
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    if (std::setlocale(LC_CTYPE, ""))
        XSupportsLocale();
    std::setlocale(LC_CTYPE, before.c_str());
}

int threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    bool operator==(const FileIdentity& o) const {
        return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

std::optional<FileIdentity> identityOf(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_mtim};
}

// Each configuration file, configuration folder and font folder fontconfig read, with its
// modification time (nanoseconds; none for one that is gone). FcConfigUptoDate compares whole
// seconds with the time of its last call and misses a change in that same second.
using FontFiles = std::vector<std::pair<std::string, std::optional<timespec>>>;

FontFiles fontFiles() {
    FontFiles files;
    FcConfig* config = FcConfigGetCurrent();
    for (FcStrList* list : {FcConfigGetConfigFiles(config), FcConfigGetConfigDirs(config),
                            FcConfigGetFontDirs(config)}) {
        if (!list)
            continue;
        while (const FcChar8* path = FcStrListNext(list)) {
            struct stat st {};
            const char* name = reinterpret_cast<const char*>(path);
            files.emplace_back(name,
                               stat(name, &st) == 0 ? std::optional(st.st_mtim) : std::nullopt);
        }
        FcStrListDone(list);
    }
    return files;
}

bool sameFiles(const FontFiles& a, const FontFiles& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && x.second.has_value() == y.second.has_value() &&
               (!x.second ||
                (x.second->tv_sec == y.second->tv_sec && x.second->tv_nsec == y.second->tv_nsec));
    });
}

int become(const platform::StartRequest& request) {
    QByteArray program = request.program;
    char* argv[] = {program.data(), nullptr};
    int argc = 1;
    return request.kind == platform::StartKind::Memo ? memo::runMemoProgram(argc, argv)
                                                     : picture::runPictureProgram(argc, argv);
}

} // namespace

int main(int argc, char* argv[]) {
    if (!startedByClock(argc)) {
        std::fputs("Tamustart: started by Tamuclock alone\n", stderr);
        return 2;
    }
    const std::optional<FileIdentity> running = identityOf("/proc/self/exe");
    const std::optional<FileIdentity> socketFile = identityOf(argv[1]);
    loadPlugins();
    loadXlibLocale();
    FcInit();
    try {
        store::keepCodePageLoaded();
    } catch (const store::StoreError& e) {
        // Each child then reports it where it converts.
        std::fprintf(stderr, "Tamustart: %s\n", qPrintable(e.message()));
    }
    // A fork copies one thread: with another one running the children would be unsafe.
    if (threadCount() != 1) {
        std::fputs("Tamustart: more than one thread after the preload; not serving\n", stderr);
        return 1;
    }
    // Ready; a run afresh finds that pipe closed already.
    struct stat st {};
    if (fstat(kReadyFd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        const char byte = 1;
        if (write(kReadyFd, &byte, 1) != 1)
            std::perror("Tamustart: cannot say it is ready");
        close(kReadyFd);
    }
    platform::keepProcessTitleRoom(argc, argv);
    platform::ServeHooks hooks;
    // Fonts installed or removed, or the programs upgraded: the children would not be what an
    // exec'd program is.
    const FontFiles fonts = fontFiles();
    hooks.stale = [&running, &fonts, program = argv[0]] {
        const std::optional<FileIdentity> now = identityOf(program);
        return !sameFiles(fontFiles(), fonts) || FcConfigUptoDate(nullptr) == FcFalse ||
               (now && running && !(*now == *running));
    };
    if (platform::serveStarts(kListenFd, kLifeFd, become, hooks) == platform::ServeEnd::Stale) {
        std::fputs("Tamustart: the fonts or the program changed; starting afresh\n", stderr);
        execv(argv[0], argv);
        std::perror("Tamustart: cannot run afresh");
        platform::serveStarts(kListenFd, kLifeFd, become);
    }
    // The clock has gone: its socket goes too, unless it is another one's by now.
    const std::optional<FileIdentity> socketNow = identityOf(argv[1]);
    if (socketFile && socketNow && *socketNow == *socketFile)
        unlink(argv[1]);
    return 0;
}
