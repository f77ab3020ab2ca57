#include "fontanswers.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tamu::server {

namespace {

enum class Call { List, Sort, Match, RenderPrepare, Substitute };

// One call and its answer; the patterns and the set are the recording's own.
struct Answer {
    Call call;
    FcConfig* config = nullptr;
    FcPattern* in = nullptr;
    FcPattern* font = nullptr;                     // FcFontRenderPrepare's second pattern
    std::optional<std::vector<std::string>> names; // FcFontList's object set; none for null
    int flag = 0;                                  // FcFontSort's trim, the substitution's kind
    FcResult result = FcResultMatch;
    FcPattern* outPattern = nullptr;
    FcFontSet* outSet = nullptr;
};

// The variables fontconfig reads for its default languages and the desktop's name, each read
// once per process and kept: a child whose differ is not served.
constexpr std::array kReadVariables = {"FC_LANG", "LC_ALL", "LC_CTYPE", "LANG",
                                       "XDG_CURRENT_DESKTOP"};
using Variables = std::array<std::optional<std::string>, kReadVariables.size()>;

Variables readVariables() {
    Variables values;
    for (size_t i = 0; i < kReadVariables.size(); ++i) {
        if (const char* value = std::getenv(kReadVariables[i]))
            values[i] = value;
    }
    return values;
}

// Kept for the process's life and never destroyed at exit: the recorded patterns may point
// into fontconfig's caches, which the configuration's last owner unmaps on its way out.
struct Recording {
    std::mutex mutex;
    FontAnswerMode mode = FontAnswerMode::PassThrough;
    bool replaying = false; // in replay and the variables agree
    FcConfig* current = nullptr;
    Variables variables;
    std::vector<Answer> answers;
    FontAnswerCounts counts;
};

Recording& recording() {
    static auto* r = new Recording;
    return *r;
}

// fontconfig's own function of this program's interposed one.
#define TAMU_REAL(name) reinterpret_cast<decltype(&::name)>(dlsym(RTLD_NEXT, #name))

// Exact equality: FcPatternEqual leaves out the bindings, which weigh in every match, compares
// strings (file names too) ignoring case, and reads the values of patterns in fontconfig's
// caches at the wrong place (copies of offsets), so each value is compared as read here.
bool sameValue(const FcValue& a, const FcValue& b) {
    // FcValueEqual takes an integer for the double of the same value.
    if (a.type != b.type)
        return false;
    if (a.type == FcTypeString)
        return std::strcmp(reinterpret_cast<const char*>(a.u.s),
                           reinterpret_cast<const char*>(b.u.s)) == 0;
    return FcValueEqual(a, b);
}

bool samePattern(const FcPattern* a, const FcPattern* b) {
    if (a == b)
        return true;
    if (!a || !b || FcPatternObjectCount(a) != FcPatternObjectCount(b))
        return false;
    FcPatternIter ia;
    FcPatternIterStart(a, &ia);
    for (bool more = FcPatternIterIsValid(a, &ia); more; more = FcPatternIterNext(a, &ia)) {
        FcPatternIter ib;
        if (!FcPatternFindIter(b, &ib, FcPatternIterGetObject(a, &ia)))
            return false;
        const int count = FcPatternIterValueCount(a, &ia);
        if (FcPatternIterValueCount(b, &ib) != count)
            return false;
        for (int i = 0; i < count; ++i) {
            FcValue va;
            FcValue vb;
            FcValueBinding ba;
            FcValueBinding bb;
            if (FcPatternIterGetValue(a, &ia, i, &va, &ba) != FcResultMatch ||
                FcPatternIterGetValue(b, &ib, i, &vb, &bb) != FcResultMatch || ba != bb ||
                !sameValue(va, vb))
                return false;
        }
    }
    return true;
}

// The object set's names in order: fontconfig keeps them in an order of its own
// that the answer does not depend on.
std::optional<std::vector<std::string>> namesOf(const FcObjectSet* os) {
    if (!os)
        return std::nullopt;
    std::vector<std::string> names;
    for (int i = 0; i < os->nobject; ++i)
        names.emplace_back(os->objects[i]);
    std::sort(names.begin(), names.end());
    return names;
}

FcPattern* copyOf(const FcPattern* p) {
    return p ? FcPatternDuplicate(p) : nullptr;
}

FcFontSet* copyOf(const FcFontSet* set) {
    if (!set)
        return nullptr;
    FcFontSet* copy = FcFontSetCreate();
    for (int i = 0; copy && i < set->nfont; ++i) {
        FcPattern* p = FcPatternDuplicate(set->fonts[i]);
        if (!p || !FcFontSetAdd(copy, p)) {
            if (p)
                FcPatternDestroy(p);
            FcFontSetDestroy(copy);
            return nullptr;
        }
    }
    return copy;
}

// A set of the same patterns, each referenced once more: what FcFontSort answers, a set of the
// configuration's own fonts (most of them in its caches, which no one can change), each
// referenced for the caller. Copies would cost each child a hundred kilobytes per sort.
FcFontSet* referencesOf(const FcFontSet* set) {
    if (!set)
        return nullptr;
    FcFontSet* copy = FcFontSetCreate();
    for (int i = 0; copy && i < set->nfont; ++i) {
        FcPatternReference(set->fonts[i]);
        if (!FcFontSetAdd(copy, set->fonts[i])) {
            FcPatternDestroy(set->fonts[i]);
            FcFontSetDestroy(copy);
            return nullptr;
        }
    }
    return copy;
}

// Makes p hold what from holds, bindings and all; false when it cannot (no public call adds a
// value bound "same").
bool assign(FcPattern* p, const FcPattern* from) {
    std::vector<std::string> objects;
    FcPatternIter it;
    FcPatternIterStart(p, &it);
    for (bool more = FcPatternIterIsValid(p, &it); more; more = FcPatternIterNext(p, &it))
        objects.emplace_back(FcPatternIterGetObject(p, &it));
    for (const std::string& object : objects)
        FcPatternDel(p, object.c_str());
    FcPatternIterStart(from, &it);
    for (bool more = FcPatternIterIsValid(from, &it); more; more = FcPatternIterNext(from, &it)) {
        const char* object = FcPatternIterGetObject(from, &it);
        const int count = FcPatternIterValueCount(from, &it);
        for (int i = 0; i < count; ++i) {
            FcValue v;
            FcValueBinding binding;
            if (FcPatternIterGetValue(from, &it, i, &v, &binding) != FcResultMatch ||
                binding == FcValueBindingSame)
                return false;
            if (!(binding == FcValueBindingWeak ? FcPatternAddWeak : FcPatternAdd)(p, object, v,
                                                                                   FcTrue))
                return false;
        }
    }
    return true;
}

// Whether assign can give a pattern these values.
bool assignable(const FcPattern* p) {
    FcPatternIter it;
    FcPatternIterStart(p, &it);
    for (bool more = FcPatternIterIsValid(p, &it); more; more = FcPatternIterNext(p, &it)) {
        const int count = FcPatternIterValueCount(p, &it);
        for (int i = 0; i < count; ++i) {
            FcValue v;
            FcValueBinding binding;
            if (FcPatternIterGetValue(p, &it, i, &v, &binding) != FcResultMatch ||
                binding == FcValueBindingSame)
                return false;
        }
    }
    return true;
}

void freeAnswer(Answer& a) {
    for (FcPattern* p : {a.in, a.font, a.outPattern}) {
        if (p)
            FcPatternDestroy(p);
    }
    if (a.outSet)
        FcFontSetDestroy(a.outSet);
}

// A pattern to keep: one recorded already when it is equal (a substitution's answer is the
// next call's question), else a copy.
FcPattern* keep(const Recording& r, const FcPattern* p) {
    if (!p)
        return nullptr;
    for (const Answer& a : r.answers) {
        for (FcPattern* kept : {a.in, a.font, a.outPattern}) {
            if (kept && samePattern(kept, p)) {
                FcPatternReference(kept);
                return kept;
            }
        }
    }
    return FcPatternDuplicate(p);
}

// The recorded answer to a call with these inputs, when the recording may serve it; the lock
// held throughout.
const Answer* find(Recording& r, Call call, FcConfig* config, const FcPattern* in,
                   const FcPattern* font = nullptr,
                   const std::optional<std::vector<std::string>>& names = std::nullopt,
                   int flag = 0) {
    if (!r.replaying || FcConfigGetCurrent() != r.current)
        return nullptr;
    for (const Answer& a : r.answers) {
        if (a.call == call && a.config == config && a.flag == flag && a.names == names &&
            samePattern(a.in, in) && samePattern(a.font, font))
            return &a;
    }
    return nullptr;
}

void stopServing() {
    Recording& r = recording();
    std::lock_guard lock(r.mutex);
    r.replaying = false;
}

bool recordingNow(const Recording& r) {
    return r.mode == FontAnswerMode::Record;
}

} // namespace

void setFontAnswerMode(FontAnswerMode mode) {
    Recording& r = recording();
    std::lock_guard lock(r.mutex);
    if (mode == FontAnswerMode::Record && !r.current) {
        r.current = FcConfigGetCurrent();
        FcConfigReference(r.current);
        r.variables = readVariables();
    }
    r.mode = mode;
    r.replaying = mode == FontAnswerMode::Replay && r.current && readVariables() == r.variables;
}

FontAnswerCounts fontAnswerCounts() {
    Recording& r = recording();
    std::lock_guard lock(r.mutex);
    return r.counts;
}

void forgetFontAnswers() {
    Recording& r = recording();
    std::lock_guard lock(r.mutex);
    for (Answer& a : r.answers)
        freeAnswer(a);
    r.answers.clear();
    r.counts = {};
}

} // namespace tamu::server

using namespace tamu::server;

// The interposed functions: fontconfig's own signatures, exported from the program.
extern "C" {

__attribute__((visibility("default"))) FcFontSet* FcFontList(FcConfig* config, FcPattern* p,
                                                             FcObjectSet* os) {
    static const auto realList = TAMU_REAL(FcFontList);
    auto& r = recording();
    std::lock_guard lock(r.mutex);
    const auto names = namesOf(os);
    if (const Answer* a = find(r, Call::List, config, p, nullptr, names)) {
        ++r.counts.served;
        return copyOf(a->outSet);
    }
    ++r.counts.passed;
    FcFontSet* set = realList(config, p, os);
    if (recordingNow(r) && p) {
        r.answers.push_back({Call::List, config, keep(r, p), nullptr, names, 0, FcResultMatch,
                             nullptr, copyOf(set)});
        ++r.counts.recorded;
    }
    return set;
}

__attribute__((visibility("default"))) FcFontSet*
FcFontSort(FcConfig* config, FcPattern* p, FcBool trim, FcCharSet** csp, FcResult* result) {
    static const auto realSort = TAMU_REAL(FcFontSort);
    auto& r = recording();
    std::lock_guard lock(r.mutex);
    // The coverage asked for is an answer of its own, which nothing here keeps.
    if (!csp && p) {
        if (const Answer* a = find(r, Call::Sort, config, p, nullptr, std::nullopt, trim)) {
            ++r.counts.served;
            *result = a->result;
            return referencesOf(a->outSet);
        }
    }
    ++r.counts.passed;
    FcFontSet* set = realSort(config, p, trim, csp, result);
    if (recordingNow(r) && !csp && p) {
        r.answers.push_back({Call::Sort, config, keep(r, p), nullptr, std::nullopt, trim, *result,
                             nullptr, referencesOf(set)});
        ++r.counts.recorded;
    }
    return set;
}

__attribute__((visibility("default"))) FcPattern* FcFontMatch(FcConfig* config, FcPattern* p,
                                                              FcResult* result) {
    static const auto realMatch = TAMU_REAL(FcFontMatch);
    auto& r = recording();
    std::lock_guard lock(r.mutex);
    if (const Answer* a = p ? find(r, Call::Match, config, p) : nullptr) {
        ++r.counts.served;
        *result = a->result;
        return copyOf(a->outPattern);
    }
    ++r.counts.passed;
    FcPattern* match = realMatch(config, p, result);
    if (recordingNow(r) && p) {
        r.answers.push_back({Call::Match, config, keep(r, p), nullptr, std::nullopt, 0, *result,
                             keep(r, match), nullptr});
        ++r.counts.recorded;
    }
    return match;
}

__attribute__((visibility("default"))) FcPattern*
FcFontRenderPrepare(FcConfig* config, FcPattern* pat, FcPattern* font) {
    static const auto realPrepare = TAMU_REAL(FcFontRenderPrepare);
    auto& r = recording();
    std::lock_guard lock(r.mutex);
    if (const Answer* a = pat && font ? find(r, Call::RenderPrepare, config, pat, font) : nullptr) {
        ++r.counts.served;
        return copyOf(a->outPattern);
    }
    ++r.counts.passed;
    FcPattern* prepared = realPrepare(config, pat, font);
    if (recordingNow(r) && pat && font) {
        r.answers.push_back({Call::RenderPrepare, config, keep(r, pat), keep(r, font), std::nullopt,
                             0, FcResultMatch, keep(r, prepared), nullptr});
        ++r.counts.recorded;
    }
    return prepared;
}

__attribute__((visibility("default"))) FcBool FcConfigSubstitute(FcConfig* config, FcPattern* p,
                                                                 FcMatchKind kind) {
    static const auto realSubstitute = TAMU_REAL(FcConfigSubstitute);
    auto& r = recording();
    std::lock_guard lock(r.mutex);
    if (const Answer* a =
            p ? find(r, Call::Substitute, config, p, nullptr, std::nullopt, kind) : nullptr) {
        // A pattern that could not be rewritten in full goes to fontconfig as it came.
        if (assign(p, a->outPattern)) {
            ++r.counts.served;
            return FcTrue;
        }
        assign(p, a->in);
    }
    ++r.counts.passed;
    FcPattern* before = recordingNow(r) && p ? keep(r, p) : nullptr;
    const FcBool ok = realSubstitute(config, p, kind);
    if (before && ok && assignable(p)) {
        r.answers.push_back({Call::Substitute, config, before, nullptr, std::nullopt, kind,
                             FcResultMatch, keep(r, p), nullptr});
        ++r.counts.recorded;
    } else if (before) {
        FcPatternDestroy(before);
    }
    return ok;
}

// An application font changes the answers of the same configuration: nothing recorded before
// it is served after it.
__attribute__((visibility("default"))) FcBool FcConfigAppFontAddFile(FcConfig* config,
                                                                     const FcChar8* file) {
    static const auto realAddFile = TAMU_REAL(FcConfigAppFontAddFile);
    stopServing();
    return realAddFile(config, file);
}

__attribute__((visibility("default"))) FcBool FcConfigAppFontAddDir(FcConfig* config,
                                                                    const FcChar8* dir) {
    static const auto realAddDir = TAMU_REAL(FcConfigAppFontAddDir);
    stopServing();
    return realAddDir(config, dir);
}

} // extern "C"
