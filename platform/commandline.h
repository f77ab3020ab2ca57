#pragma once

#include <QString>
#include <QStringList>

// The programs take no arguments; --help and --version are answered before anything else runs.
// "-session <id>", which a session manager's restart adds, is left to Qt.
namespace tamu::platform {

struct CommandLineAnswer {
    bool proceed = true; // no arguments: the program runs
    QString out;         // for stdout
    QString err;         // for stderr
    int exitCode = 0;
};

// What the program says to arguments (program name excluded). summary is one line on what the
// program does, in the language chosen by japanese.
CommandLineAnswer answerCommandLine(const QStringList& arguments, const QString& program,
                                    const QString& version, const QString& summary, bool japanese);

// Whether the user reads Japanese first (the locale's message languages).
bool prefersJapanese();

// First thing in main(): prints the answer and exits unless there are no arguments. Opens no
// file and no display.
void handleCommandLine(int argc, char* argv[], const QString& program, const QString& version);

} // namespace tamu::platform
