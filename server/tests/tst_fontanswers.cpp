/*
 * Checks that a fontconfig call answered from the recording gives what fontconfig itself gives,
 * and that a call whose inputs or surroundings differ from the recorded ones goes through. A query
 * makes its call twice: by plain name, which reaches the program's interposed function, and by
 * real(), which skips it. Calls through real() leave the counters alone, so the one interposed
 * call moves served or passed by one, and the tests read their verdict from that. Mode, answers
 * and counters belong to the whole process, hence the reset before each test.
 */
#include "server/fontanswers.h"

#include <QTest>

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <dlfcn.h>
#include <memory>

using namespace tamu::server;

namespace {

// Fontconfig's own functions, past this program's.
template <typename F> F real(const char* name) {
    // RTLD_NEXT searches the objects loaded after this program, so the interposed definition of
    // the same name is not found. The cast is unchecked: F has to be the type of the very function
    // that name spells.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct PatternFree {
    // unique_ptr does not call its deleter for null, so a call that answered no pattern needs no
    // case of its own.
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct SetFree {
    // Destroying a set also drops its reference to each font in it; fonts that others still
    // reference live on.
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;
using Set = std::unique_ptr<FcFontSet, SetFree>;

Pattern family(const char* name, FcBool strong = FcTrue) {
    Pattern p(FcPatternCreate());
    FcValue v;
    v.type = FcTypeString;
    v.u.s = reinterpret_cast<const FcChar8*>(name);
    // Strong and weak give the same values and differ in the binding alone, which is what
    // otherwiseFontconfigAnswers() needs. The pattern saves its own copy of the string, so name
    // need not outlive the call.
    strong ? FcPatternAdd(p.get(), FC_FAMILY, v, FcFalse)
           : FcPatternAddWeak(p.get(), FC_FAMILY, v, FcFalse);
    FcPatternAddDouble(p.get(), FC_PIXEL_SIZE, 16);
    return p;
}

// A pattern as Qt hands it to the matching: substituted.
Pattern prepared(const char* name) {
    Pattern p = family(name);
    // Called past the interposed function so that preparing an input neither counts as a call nor
    // adds an answer to the recording.
    real<decltype(&FcConfigSubstitute)>("FcConfigSubstitute")(nullptr, p.get(), FcMatchPattern);
    real<decltype(&FcDefaultSubstitute)>("FcDefaultSubstitute")(p.get());
    return p;
}

// Patterns compared as text: FcPatternEqual misreads the patterns of fontconfig's caches.
QByteArray text(FcPattern* p) {
    FcChar8* name = FcNameUnparse(p);
    const QByteArray bytes(reinterpret_cast<const char*>(name));
    FcStrFree(name);
    return bytes;
}

bool samePattern(FcPattern* a, FcPattern* b) {
    // Two nulls are not the same here: a query to which neither side has an answer fails instead
    // of passing unnoticed.
    return a && b && text(a) == text(b);
}

bool sameSet(const FcFontSet* a, const FcFontSet* b) {
    if (!a || !b || a->nfont != b->nfont)
        return false;
    // Compared place by place, since the order of a sorted set is part of the answer.
    for (int i = 0; i < a->nfont; ++i) {
        if (!samePattern(a->fonts[i], b->fonts[i]))
            return false;
    }
    return true;
}

// One interposed call and the same one made by fontconfig: equal answers, the answer's owner.
struct Query {
    virtual ~Query() = default;
    // The call through this program's function, and fontconfig's own; true when both answered
    // alike. Each answer is destroyed as its caller would.
    virtual bool sameAsReal(const char* name) const = 0;
};

struct ListQuery : Query {
    bool sameAsReal(const char* name) const override {
        Pattern p = family(name);
        // Built anew for each query, so a replayed call is found by the names in the set and not
        // by its address.
        FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, FC_CHARSET, nullptr);
        Set mine(FcFontList(nullptr, p.get(), os));
        Set theirs(real<decltype(&FcFontList)>("FcFontList")(nullptr, p.get(), os));
        FcObjectSetDestroy(os);
        return sameSet(mine.get(), theirs.get());
    }
};

struct SortQuery : Query {
    bool sameAsReal(const char* name) const override {
        Pattern p = prepared(name);
        // Both start from the same value, so the comparison below reads a defined result even if a
        // call leaves its own untouched.
        FcResult r1 = FcResultNoMatch;
        FcResult r2 = FcResultNoMatch;
        Set mine(FcFontSort(nullptr, p.get(), FcFalse, nullptr, &r1));
        Set theirs(
            real<decltype(&FcFontSort)>("FcFontSort")(nullptr, p.get(), FcFalse, nullptr, &r2));
        return r1 == r2 && sameSet(mine.get(), theirs.get());
    }
};

struct MatchQuery : Query {
    bool sameAsReal(const char* name) const override {
        Pattern p = prepared(name);
        FcResult r1 = FcResultNoMatch;
        FcResult r2 = FcResultNoMatch;
        Pattern mine(FcFontMatch(nullptr, p.get(), &r1));
        Pattern theirs(real<decltype(&FcFontMatch)>("FcFontMatch")(nullptr, p.get(), &r2));
        return r1 == r2 && samePattern(mine.get(), theirs.get());
    }
};

struct RenderPrepareQuery : Query {
    bool sameAsReal(const char* name) const override {
        Pattern p = prepared(name);
        FcResult r;
        // Sorted by fontconfig's own function: through the interposed one this query would count
        // two calls, and the test expects one.
        Set sorted(
            real<decltype(&FcFontSort)>("FcFontSort")(nullptr, p.get(), FcFalse, nullptr, &r));
        // The font taken below is the second, so with fewer than two fonts the query fails before
        // it makes its call.
        if (!sorted || sorted->nfont < 2)
            return false;
        FcPattern* font = sorted->fonts[1];
        Pattern mine(FcFontRenderPrepare(nullptr, p.get(), font));
        Pattern theirs(
            real<decltype(&FcFontRenderPrepare)>("FcFontRenderPrepare")(nullptr, p.get(), font));
        return samePattern(mine.get(), theirs.get());
    }
};

struct SubstituteQuery : Query {
    bool sameAsReal(const char* name) const override {
        // Substitution rewrites its argument in place, so each side needs a fresh pattern; a
        // shared one would reach the second call already substituted.
        Pattern mine = family(name);
        Pattern theirs = family(name);
        const FcBool a = FcConfigSubstitute(nullptr, mine.get(), FcMatchPattern);
        const FcBool b = real<decltype(&FcConfigSubstitute)>("FcConfigSubstitute")(
            nullptr, theirs.get(), FcMatchPattern);
        return a == b && samePattern(mine.get(), theirs.get());
    }
};

} // namespace

Q_DECLARE_METATYPE(std::shared_ptr<Query>)

class TestFontAnswers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        // The configuration and variables noted at the process's first Record stay through this
        // reset; the answers and counts do not.
        setFontAnswerMode(FontAnswerMode::PassThrough);
        forgetFontAnswers();
    }
    void cleanupTestCase() { setFontAnswerMode(FontAnswerMode::PassThrough); }

    void answersFromTheRecording_data() {
        QTest::addColumn<std::shared_ptr<Query>>("query");
        QTest::newRow("FcFontList") << std::shared_ptr<Query>(new ListQuery);
        QTest::newRow("FcFontSort") << std::shared_ptr<Query>(new SortQuery);
        QTest::newRow("FcFontMatch") << std::shared_ptr<Query>(new MatchQuery);
        QTest::newRow("FcFontRenderPrepare") << std::shared_ptr<Query>(new RenderPrepareQuery);
        QTest::newRow("FcConfigSubstitute") << std::shared_ptr<Query>(new SubstituteQuery);
    }
    // A recorded query is answered from memory as fontconfig answers it, as often as it is
    // asked (each answer the caller's to destroy); one not recorded goes to fontconfig.
    void answersFromTheRecording() {
        QFETCH(std::shared_ptr<Query>, query);
        setFontAnswerMode(FontAnswerMode::Record);
        QVERIFY(query->sameAsReal("serif"));
        const int recorded = fontAnswerCounts().recorded;
        QVERIFY(recorded >= 1);

        setFontAnswerMode(FontAnswerMode::Replay);
        // The first round destroys its answer, so the second would show a recording that had been
        // handed out instead of copied.
        for (int round = 0; round < 2; ++round) {
            const FontAnswerCounts before = fontAnswerCounts();
            QVERIFY(query->sameAsReal("serif"));
            QCOMPARE(fontAnswerCounts().served, before.served + 1);
            QCOMPARE(fontAnswerCounts().recorded, recorded);
        }
        const FontAnswerCounts before = fontAnswerCounts();
        // The family differs from the recorded one, so the search finds nothing and the call
        // passes even in replay.
        QVERIFY(query->sameAsReal("monospace"));
        QCOMPARE(fontAnswerCounts().served, before.served);
        QCOMPARE(fontAnswerCounts().passed, before.passed + 1);
    }

    // What a caller does to an answer stays with it.
    void answersAreCopies() {
        Pattern p = prepared("sans-serif");
        FcResult r;
        setFontAnswerMode(FontAnswerMode::Record);
        Pattern recorded(FcFontMatch(nullptr, p.get(), &r));
        QVERIFY(recorded);
        setFontAnswerMode(FontAnswerMode::Replay);
        Pattern first(FcFontMatch(nullptr, p.get(), &r));
        QVERIFY(first && first.get() != recorded.get());
        // The first answer is changed and freed, then the recorded call's own answer is freed too;
        // the second must still equal fontconfig's.
        FcPatternDel(first.get(), FC_FAMILY);
        FcPatternAddString(first.get(), FC_STYLE, reinterpret_cast<const FcChar8*>("changed"));
        first.reset();
        recorded.reset();
        Pattern second(FcFontMatch(nullptr, p.get(), &r));
        Pattern theirs(real<decltype(&FcFontMatch)>("FcFontMatch")(nullptr, p.get(), &r));
        QVERIFY(samePattern(second.get(), theirs.get()));
        // The first and second matches. The recorded call counted as passed, and the real one is
        // not counted.
        QCOMPARE(fontAnswerCounts().served, 2);

        Pattern sorted = prepared("sans-serif");
        setFontAnswerMode(FontAnswerMode::Record);
        Set set(FcFontSort(nullptr, sorted.get(), FcTrue, nullptr, &r));
        setFontAnswerMode(FontAnswerMode::Replay);
        Set mine(FcFontSort(nullptr, sorted.get(), FcTrue, nullptr, &r));
        // The set is a new one, though the fonts in it are shared references. Dropping it next
        // must leave the recording its own references for the third call.
        QVERIFY(mine && mine.get() != set.get() && sameSet(mine.get(), set.get()));
        mine.reset();
        Set again(FcFontSort(nullptr, sorted.get(), FcTrue, nullptr, &r));
        QVERIFY(sameSet(again.get(), set.get()));
    }

    // The same values under other bindings, another configuration, other locale variables, an
    // application font: none of these is what was recorded.
    void otherwiseFontconfigAnswers() {
        Pattern strong = family("serif");
        setFontAnswerMode(FontAnswerMode::Record);
        // Rewrites strong in place, so the match recorded below has the substituted pattern as its
        // input.
        FcConfigSubstitute(nullptr, strong.get(), FcMatchPattern);
        FcDefaultSubstitute(strong.get());
        FcResult r;
        Pattern recorded(FcFontMatch(nullptr, strong.get(), &r));
        setFontAnswerMode(FontAnswerMode::Replay);

        // True when the call went to fontconfig. With exactly one interposed call inside, false
        // means that it was served.
        const auto passedBy = [](auto&& call) {
            const FontAnswerCounts before = fontAnswerCounts();
            call();
            return fontAnswerCounts().served == before.served &&
                   fontAnswerCounts().passed == before.passed + 1;
        };
        Pattern weak = family("serif", FcFalse);
        QVERIFY(passedBy([&] { FcConfigSubstitute(nullptr, weak.get(), FcMatchPattern); }));
        QVERIFY(passedBy([&] { FcConfigSubstitute(nullptr, strong.get(), FcMatchFont); }));

        // An empty configuration has no font: its answer is its own, not the recording's.
        FcConfig* empty = FcConfigCreate();
        QVERIFY(passedBy([&] {
            Pattern none(FcFontMatch(empty, strong.get(), &r));
            QVERIFY(!none);
        }));
        // The config argument is compared as a pointer: null was recorded, so even the current
        // configuration given by name is another input.
        QVERIFY(passedBy([&] { Pattern(FcFontMatch(FcConfigGetCurrent(), strong.get(), &r)); }));
        FcConfigDestroy(empty);

        const QByteArray lang = qgetenv("LANG");
        // Picks a value sure to differ: ja_JP.UTF-8 becomes de_DE.UTF-8, anything else becomes
        // ja_JP.UTF-8.
        qputenv("LANG", lang == "ja_JP.UTF-8" ? "de_DE.UTF-8" : "ja_JP.UTF-8");
        // The variables are compared when the mode is set, not at each call, so a change takes
        // effect only through this.
        setFontAnswerMode(FontAnswerMode::Replay);
        QVERIFY(passedBy([&] { Pattern(FcFontMatch(nullptr, strong.get(), &r)); }));
        // An unset variable and an empty one compare as different, so one that was unset must be
        // unset again for replay to resume.
        lang.isNull() ? qunsetenv("LANG") : qputenv("LANG", lang);
        setFontAnswerMode(FontAnswerMode::Replay);
        // Served only while strong still holds the values and bindings it had at the recorded
        // match.
        QVERIFY(!passedBy([&] { Pattern(FcFontMatch(nullptr, strong.get(), &r)); }));

        // Serving stops before the file is even tried, so a path that does not exist is enough and
        // adds no font.
        FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>("/nonexistent.ttf"));
        QVERIFY(passedBy([&] { Pattern(FcFontMatch(nullptr, strong.get(), &r)); }));
    }
};

// Without a GUI application, no font database of Qt's asks fontconfig in between and moves the
// counts.
QTEST_GUILESS_MAIN(TestFontAnswers)
#include "tst_fontanswers.moc"
