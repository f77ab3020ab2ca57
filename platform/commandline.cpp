/*
 * Answers a program's command line before the program proper starts. handleCommandLine decodes the
 * arguments, picks the language and the program's summary, and passes them to answerCommandLine,
 * which only builds texts and an exit status and so can be tested without ending a process. Back
 * in handleCommandLine, the answer either lets the program go on or is printed and ends it.
 */
#include "commandline.h"

#include <QLocale>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace tamu::platform {

namespace {

struct Summary {
    const char16_t* program;
    const char16_t* japanese;
    const char16_t* english;
};

// The program field must equal the name passed to handleCommandLine, case included; a name not
// listed here gets help with an empty summary.
constexpr Summary kSummaries[] = {
    {u"Tamuclock",
     u"時計を表示し、メモと画像を呼び出します。起動したディレクトリがデータフォルダです。",
     u"Shows the clock and brings back memos and pictures; the current directory is the data "
     u"folder."},
    {u"Tamunote", u"付箋メモを一枚表示します (時計が起動します)。",
     u"Shows one sticky memo (the clock starts it)."},
    {u"Tamupict", u"貼り付け画像を一枚表示します (時計が起動します)。",
     u"Shows one pinned picture (the clock starts it)."},
    {u"Reset", u"現在のディレクトリのメモと設定をすべて削除し、初期の設定を書き込みます。",
     u"Erases every memo and setting in the current directory and writes the defaults."},
};

} // namespace

bool prefersJapanese() {
    const QStringList languages = QLocale::system().uiLanguages();
    // Only the first choice counts: "ja-JP" before "en-US" gives Japanese, the reverse order
    // English.
    return !languages.isEmpty() && languages.first().startsWith(u"ja");
}

CommandLineAnswer answerCommandLine(const QStringList& arguments, const QString& program,
                                    const QString& version, const QString& summary, bool japanese) {
    // A session manager restarts a program with the command its session library gave it, which
    // adds "-session <id>" for the library to read back; nothing of ours is in it.
    if (arguments.isEmpty() || (arguments.size() == 2 && arguments.first() == u"-session"))
        return {};
    const QString usage =
        (japanese ? u"使い方: %1 [--help | --version]\n"_s : u"Usage: %1 [--help | --version]\n"_s)
            .arg(program);
    // The options are recognised only when alone; "--help x" falls through to the complaint and
    // status 2.
    if (arguments.size() == 1) {
        const QString& argument = arguments.first();
        if (argument == u"--help" || argument == u"-h") {
            const QString options = japanese ? u"\n  --help     この説明を表示して終了します\n"
                                               u"  --version  バージョンを表示して終了します\n"_s
                                             : u"\n  --help     show this help and exit\n"
                                               u"  --version  show the version and exit\n"_s;
            return {false, usage + summary + u'\n' + options, {}, 0};
        }
        if (argument == u"--version" || argument == u"-V")
            return {false, u"%1 (Tamutoki) %2\n"_s.arg(program, version), {}, 0};
    }
    const QString complaint =
        japanese ? u"%1: 引数は受け付けません: %2\n"_s : u"%1: takes no arguments: %2\n"_s;
    // Both values go into one arg() call, which replaces in a single pass: a "%1" typed by the
    // user stays as typed.
    return {false, {}, complaint.arg(program, arguments.join(u' ')) + usage, 2};
}

void handleCommandLine(int argc, char* argv[], const QString& program, const QString& version) {
    if (argc <= 1)
        return;
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const bool japanese = prefersJapanese();
    QString summary;
    for (const Summary& s : kSummaries) {
        if (program == QStringView(s.program))
            summary = QString::fromUtf16(japanese ? s.japanese : s.english);
    }
    const CommandLineAnswer answer =
        answerCommandLine(arguments, program, version, summary, japanese);
    if (answer.proceed)
        return;
    std::fputs(answer.out.toLocal8Bit().constData(), stdout);
    std::fputs(answer.err.toLocal8Bit().constData(), stderr);
    std::fflush(stdout);
    // Exits with 0 after help or version and 2 after a complaint; main() is not returned to.
    std::exit(answer.exitCode);
}

} // namespace tamu::platform
