// Regular expressions through ICU: compiled once, matched from any thread,
// with a limit on the steps one match may take.
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"
#include "foundation/TextICU.h"

#include <algorithm>
#include <stdexcept>

#include <unicode/regex.h>
#include <unicode/utf8.h>

namespace tolvane::text {

using namespace icutext;

// The constructor fills it and everything after only reads it: run and capture are const, and
// whatever changes during a match lives in a Run or a local.
struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
    // Capture groups in the pattern, without group 0, the whole match: "(a)(b)" has 2, and capture
    // makes 3 slots for it.
    int32_t groupCount = 0;
    // 0 means that run sets no limit.
    int32_t timeLimit = 0;

    // A matcher of its own for every use: matchers keep state, the compiled
    // pattern doesn't, so concurrent use from many threads is safe.
    struct Run {
        // Declared before the matcher so that it is destroyed after it: the matcher reads through
        // this UText.
        UTextPtr text;
        std::unique_ptr<icu::RegexMatcher> matcher;
    };
    // The matcher reads the bytes of `s` in place, so `s` must outlive the Run. As the input is
    // UTF-8, ICU's positions are byte offsets, which is why capture can cut `s` with them
    // directly.
    Run run(std::string_view s) const {
        Run r{openUTF8(s), nullptr};
        UErrorCode status = U_ZERO_ERROR;
        r.matcher.reset(pattern->matcher(status));
        if (U_FAILURE(status) || !r.matcher) throw std::runtime_error(std::string("ICU regex matcher failed: ") + u_errorName(status));
        r.matcher->reset(r.text.get());
        if (timeLimit > 0) r.matcher->setTimeLimit(timeLimit, status);
        return r;
    }

    // The next match; a time-out is thrown rather than read as no match.
    static bool find(icu::RegexMatcher& matcher) {
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher.find(status);
        throwOnTimeOut(status);
        // Any other failure of ICU reads as no match here, as it does in matches.
        return U_SUCCESS(status) && found;
    }
    static void throwOnTimeOut(UErrorCode status) {
        if (status == U_REGEX_TIME_OUT) throw RegexTimeOut("the regular expression ran past its time limit");
    }

    // The matcher must stand on a match, so this is called only after find returned true. `s` must
    // be the text the matcher was made for.
    Match capture(icu::RegexMatcher& m, std::string_view s) const {
        UErrorCode status = U_ZERO_ERROR;
        Match match;
        match.begin = static_cast<std::size_t>(m.start64(status));
        match.end = static_cast<std::size_t>(m.end64(status));
        match.groups.resize(static_cast<std::size_t>(groupCount) + 1);
        for (int32_t g = 0; g <= groupCount; ++g) {
            // A status of its own for each group: ICU's calls do nothing once handed a failed
            // status, so one failure would otherwise empty all groups after it.
            UErrorCode status = U_ZERO_ERROR;
            int64_t b = m.start64(g, status);
            int64_t e = m.end64(g, status);
            // ICU gives -1 for a group that took no part, and its slot stays without a value; a
            // group that matched nothing (b == e) gets an empty string. With "(a)|(b)" on "b",
            // group 1 has no value and group 2 holds "b".
            if (U_SUCCESS(status) && b >= 0 && e >= b)
                match.groups[static_cast<std::size_t>(g)] =
                    std::string(s.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(e - b)));
        }
        return match;
    }
};

namespace {

uint32_t regexFlags(const Regex::Options& options) {
    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.multiline) flags |= UREGEX_MULTILINE;
    if (options.dotMatchesNewlines) flags |= UREGEX_DOTALL;
    return flags;
}

// Template expansion: "$" and a group number (as many digits as the largest
// group number has; further digits are plain text) gives that group's text,
// a group that took no part gives nothing; "\" takes the next character
// literally; any other "$" is plain text.
void appendTemplate(std::string& out, std::string_view tmpl, const Regex::Match& match) {
    // Slot 0 is the whole match and is there in every Match that capture makes, so the subtraction
    // can't wrap.
    const std::size_t groupCount = match.groups.size() - 1;
    std::size_t maxDigits = 1;
    // 9 groups give 1 digit; 12 groups give 2, since n goes from 12 to 1 and the loop stops.
    for (std::size_t n = groupCount; n >= 10; n /= 10) ++maxDigits;
    for (std::size_t i = 0; i < tmpl.size();) {
        char c = tmpl[i];
        // A backslash that ends the template has nothing to take and is copied as plain text
        // below.
        if (c == '\\' && i + 1 < tmpl.size()) {
            // Copy the whole escaped character, which may be several bytes.
            std::size_t start = i + 1;
            int32_t next = static_cast<int32_t>(start);
            UChar32 ch;
            // Used only to move `next` past the character. It moves on by at least one byte even
            // over invalid UTF-8, so the loop always ends.
            U8_NEXT(reinterpret_cast<const uint8_t*>(tmpl.data()), next, static_cast<int32_t>(tmpl.size()), ch);
            (void)ch;
            out.append(tmpl.substr(start, static_cast<std::size_t>(next) - start));
            i = static_cast<std::size_t>(next);
            continue;
        }
        if (c == '$' && i + 1 < tmpl.size() && tmpl[i + 1] >= '0' && tmpl[i + 1] <= '9') {
            std::size_t j = i + 1;
            std::size_t group = 0;
            while (j < tmpl.size() && j - (i + 1) < maxDigits && tmpl[j] >= '0' && tmpl[j] <= '9') {
                group = group * 10 + static_cast<std::size_t>(tmpl[j] - '0');
                ++j;
            }
            // With 3 groups "$12" gives group 1 and then a plain "2"; with 12 groups it gives
            // group 12. A number above the last group, such as "$99" with 12 groups, gives
            // nothing, yet its digits are used up.
            if (group <= groupCount && match.groups[group]) out.append(*match.groups[group]);
            i = j;
            continue;
        }
        out.push_back(c);
        ++i;
    }
}

}  // namespace

Regex::Regex(std::string_view pattern) : Regex(pattern, Options{}) {}

Regex::Regex(std::string_view pattern, Options options) : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    impl_->pattern.reset(icu::RegexPattern::compile(toUnicode(pattern), regexFlags(options), parseError, status));
    if (U_FAILURE(status) || !impl_->pattern)
        throw std::invalid_argument("invalid regular expression \"" + std::string(pattern) + "\": " + u_errorName(status));
    // ICU tells the number of groups through a matcher, so one is made just to ask.
    std::unique_ptr<icu::RegexMatcher> probe(impl_->pattern->matcher(status));
    if (U_FAILURE(status) || !probe) throw std::runtime_error(std::string("ICU regex matcher failed: ") + u_errorName(status));
    impl_->groupCount = probe->groupCount();
    // A negative limit becomes 0 and so means none.
    impl_->timeLimit = std::max<int32_t>(options.timeLimit, 0);
}

// Defaulted here, where Impl is complete, since destroying one needs its full type. A move leaves
// the source without an Impl, which the matching methods check for.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

// The whole text has to match, while search takes a match anywhere: "a+" on "baa" is false here
// and true there.
bool Regex::matches(std::string_view s) const {
    if (!impl_) throw std::logic_error("use of a moved-from Regex");
    auto r = impl_->run(s);
    UErrorCode status = U_ZERO_ERROR;
    bool result = r.matcher->matches(status);
    Impl::throwOnTimeOut(status);
    return U_SUCCESS(status) && result;
}

bool Regex::search(std::string_view s) const {
    if (!impl_) throw std::logic_error("use of a moved-from Regex");
    auto r = impl_->run(s);
    return Impl::find(*r.matcher);
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view s) const {
    if (!impl_) throw std::logic_error("use of a moved-from Regex");
    auto r = impl_->run(s);
    if (!Impl::find(*r.matcher)) return std::nullopt;
    return impl_->capture(*r.matcher, s);
}

// Each find goes on from the match before, and ICU steps forward after an empty match, so the loop
// ends. A time-out on the way throws and drops the matches gathered so far.
std::vector<Regex::Match> Regex::allMatches(std::string_view s) const {
    if (!impl_) throw std::logic_error("use of a moved-from Regex");
    auto r = impl_->run(s);
    std::vector<Match> out;
    while (Impl::find(*r.matcher)) out.push_back(impl_->capture(*r.matcher, s));
    return out;
}

std::string Regex::replaceAll(std::string_view s, std::string_view replacementTemplate) const {
    std::string out;
    // End of the last match in `s`; everything before it is already in `out`. Matches come in
    // order and don't overlap, so m.begin - copied can't wrap. For "a1b2" with "(\d)" and "<$1>"
    // it goes 0, 2, 4 and the result is "a<1>b<2>".
    std::size_t copied = 0;
    for (const Match& m : allMatches(s)) {
        out.append(s.substr(copied, m.begin - copied));
        appendTemplate(out, replacementTemplate, m);
        copied = m.end;
    }
    // The rest after the last match, or the whole text when nothing matched.
    out.append(s.substr(copied));
    return out;
}

}  // namespace tolvane::text
