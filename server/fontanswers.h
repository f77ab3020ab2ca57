#pragma once

// Fontconfig's answers to Qt's font database, recorded in the start server and served from
// memory in the children it forks. What a child's Qt asks of fontconfig on its way to the first
// paint (the font list, fallbacks, matches, substitutions) is a pure function of fontconfig's
// configuration, which the children share with the server: recorded once there, each child
// skips a third of its instructions to the first paint. FcDefaultSubstitute is not among them:
// fontconfig's own is cheaper than a search of the recording.
//
// The program that links this file interposes FcFontList, FcFontSort, FcFontMatch,
// FcFontRenderPrepare and FcConfigSubstitute (its definitions come before
// fontconfig's; they reach the real ones through dlsym(RTLD_NEXT)). A call is answered from
// the recording only in replay, only with the configuration it was recorded with (the same
// config argument, the same current configuration, no application font added since) and only
// for inputs equal to a recorded call's (value by value with the same bindings, strings byte for
// byte; the same object set and flags). Every answer is the caller's to destroy as fontconfig's:
// a fresh copy, or for FcFontSort, as fontconfig answers it, a fresh set of references to the
// configuration's own fonts. Anything else goes to fontconfig.
namespace tamu::server {

enum class FontAnswerMode { PassThrough, Record, Replay };

// Record: each call from now on is made and its answer kept (the configuration in force is
// referenced once more: Qt's font database destroys the current configuration with itself, and
// a throw-away one must leave it in place). Replay: answers are served from what was recorded,
// unless the variables fontconfig reads for its default languages and desktop differ from those at
// the recording. PassThrough: nothing is recorded or served.
void setFontAnswerMode(FontAnswerMode mode);

struct FontAnswerCounts {
    int recorded = 0; // answers kept
    int served = 0;   // calls answered from them
    int passed = 0;   // calls that went to fontconfig
};
FontAnswerCounts fontAnswerCounts();

// Frees every recorded answer (and resets the counts); the mode stays.
void forgetFontAnswers();

} // namespace tamu::server
