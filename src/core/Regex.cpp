#include "core/Regex.h"

#include "core/Unicode.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <fmt/format.h>

#include <cassert>
#include <limits>

namespace tarq {

namespace {

// ICU counts its time limit in units of ten thousand engine steps. A plain scan
// takes a few steps per byte, so the budget grows with the text: runaway
// backtracking is exponential and still hits it, a long text searched in linear
// time does not.
std::int32_t matchTimeLimit(std::size_t textBytes) {
    constexpr std::size_t kBaseUnits = 500;
    constexpr std::size_t kBytesPerUnit = 500; // 20 steps per byte
    return static_cast<std::int32_t>(kBaseUnits + textBytes / kBytesPerUnit);
}

std::uint32_t icuFlags(RegexOptions options) {
    std::uint32_t flags = 0;
    flags |= options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
    flags |= options.multiline ? UREGEX_MULTILINE : 0;
    flags |= options.dotMatchesAll ? UREGEX_DOTALL : 0;
    return flags;
}

RegexError matchError(UErrorCode status) {
    if (status == U_REGEX_TIME_OUT) {
        return {"regular expression took too long to match"};
    }
    if (status == U_REGEX_STACK_OVERFLOW) {
        return {"regular expression needed too much memory to match"};
    }
    return {fmt::format("regular expression match failed ({})", u_errorName(status))};
}

} // namespace

struct Regex::Compiled {
    std::string pattern;
    RegexOptions options;
    std::unique_ptr<icu::RegexPattern> icuPattern;
};

namespace {

void openText(UText& ut, std::string_view text, UErrorCode& status) {
    utext_openUTF8(&ut, text.data(), static_cast<std::int64_t>(text.size()), &status);
}

void openText(UText& ut, std::u16string_view text, UErrorCode& status) {
    utext_openUChars(&ut, text.data(), static_cast<std::int64_t>(text.size()), &status);
}

// The match shapes of the two encodings: offsets are the text's own units.
template <class Text> struct MatchShape;
template <> struct MatchShape<std::string_view> {
    using Match = RegexMatch;
    using Range = ByteRange;
};
template <> struct MatchShape<std::u16string_view> {
    using Match = RegexMatchUTF16;
    using Range = UTF16Range;
};

// One matcher over one text, read in place through a UText (offsets are bytes
// of UTF-8 or units of UTF-16). Matchers keep match state, so each use gets
// its own.
template <class Text> class Matching {
public:
    using Match = typename MatchShape<Text>::Match;
    using Range = typename MatchShape<Text>::Range;

    Matching(const icu::RegexPattern& pattern, Text text) {
        if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            m_error = RegexError{"text too long for regular expression matching"};
            return;
        }
        UErrorCode status = U_ZERO_ERROR;
        openText(m_text, text, status);
        m_matcher.reset(pattern.matcher(status));
        if (U_SUCCESS(status)) {
            m_matcher->reset(&m_text);
            m_matcher->setTimeLimit(matchTimeLimit(text.size()), status);
        }
        if (U_FAILURE(status)) {
            m_error = matchError(status);
        }
    }
    ~Matching() {
        m_matcher.reset();
        utext_close(&m_text);
    }
    Matching(const Matching&) = delete;
    Matching& operator=(const Matching&) = delete;

    // The next match after the previous one (or from the start).
    std::expected<std::optional<Match>, RegexError> next() {
        const auto found = attempt(
            [](icu::RegexMatcher& matcher, UErrorCode& status) { return matcher.find(status); });
        if (!found) {
            return std::unexpected(found.error());
        }
        if (!*found) {
            return std::nullopt;
        }
        return currentMatch();
    }

    std::expected<bool, RegexError> matchesWhole() {
        return attempt(
            [](icu::RegexMatcher& matcher, UErrorCode& status) { return matcher.matches(status); });
    }

private:
    template <typename Step> std::expected<bool, RegexError> attempt(Step step) {
        if (m_error) {
            return std::unexpected(*m_error);
        }
        UErrorCode status = U_ZERO_ERROR;
        const bool succeeded = step(*m_matcher, status);
        if (U_FAILURE(status)) {
            return std::unexpected(matchError(status));
        }
        return succeeded;
    }

    Match currentMatch() const {
        UErrorCode status = U_ZERO_ERROR;
        Match match;
        match.range = {static_cast<std::size_t>(m_matcher->start64(status)),
                       static_cast<std::size_t>(m_matcher->end64(status))};
        const std::int32_t groupCount = m_matcher->groupCount();
        match.groups.reserve(static_cast<std::size_t>(groupCount));
        for (std::int32_t group = 1; group <= groupCount; ++group) {
            const std::int64_t begin = m_matcher->start64(group, status);
            if (begin < 0) {
                match.groups.emplace_back();
                continue;
            }
            match.groups.push_back(
                Range{static_cast<std::size_t>(begin),
                      static_cast<std::size_t>(m_matcher->end64(group, status))});
        }
        assert(U_SUCCESS(status) && "group offsets of a successful match are readable");
        return match;
    }

    UText m_text = UTEXT_INITIALIZER;
    std::unique_ptr<icu::RegexMatcher> m_matcher;
    std::optional<RegexError> m_error;
};

} // namespace

std::expected<Regex, RegexError> Regex::compile(std::string_view pattern, RegexOptions options) {
    if (!unicode::isValidUTF8(pattern)) {
        return std::unexpected(RegexError{"regular expression is not valid UTF-8"});
    }
    if (pattern.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::unexpected(RegexError{"regular expression is too long"});
    }
    const auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(pattern.data(), static_cast<std::int32_t>(pattern.size())));
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> icuPattern(
        icu::RegexPattern::compile(source, icuFlags(options), where, status));
    if (U_FAILURE(status) || !icuPattern) {
        return std::unexpected(
            RegexError{fmt::format("invalid regular expression ({})", u_errorName(status))});
    }
    auto compiled =
        std::make_shared<Compiled>(Compiled{std::string(pattern), options, std::move(icuPattern)});
    return Regex(std::move(compiled));
}

std::expected<Regex, RegexError> Regex::cached(std::string_view pattern, RegexOptions options) {
    return RegexCache::shared().get(pattern, options);
}

const std::string& Regex::pattern() const noexcept {
    return m_compiled->pattern;
}

RegexOptions Regex::options() const noexcept {
    return m_compiled->options;
}

namespace {

template <class Text>
std::expected<bool, RegexError> searchIn(const icu::RegexPattern& pattern, Text text) {
    auto match = Matching<Text>(pattern, text).next();
    if (!match) {
        return std::unexpected(std::move(match.error()));
    }
    return match->has_value();
}

template <class Text>
auto findAllIn(const icu::RegexPattern& pattern, Text text)
    -> std::expected<std::vector<typename Matching<Text>::Match>, RegexError> {
    Matching<Text> matching(pattern, text);
    std::vector<typename Matching<Text>::Match> matches;
    for (;;) {
        auto next = matching.next();
        if (!next) {
            return std::unexpected(std::move(next.error()));
        }
        if (!*next) {
            return matches;
        }
        matches.push_back(std::move(**next));
    }
}

} // namespace

std::expected<bool, RegexError> Regex::search(std::string_view text) const {
    return searchIn(*m_compiled->icuPattern, text);
}

std::expected<bool, RegexError> Regex::matchesWhole(std::string_view text) const {
    return Matching(*m_compiled->icuPattern, text).matchesWhole();
}

std::expected<std::optional<RegexMatch>, RegexError>
Regex::firstMatch(std::string_view text) const {
    return Matching(*m_compiled->icuPattern, text).next();
}

std::expected<std::vector<RegexMatch>, RegexError> Regex::findAll(std::string_view text) const {
    return findAllIn(*m_compiled->icuPattern, text);
}

std::expected<bool, RegexError> Regex::search(std::u16string_view text) const {
    return searchIn(*m_compiled->icuPattern, text);
}

std::expected<bool, RegexError> Regex::matchesWhole(std::u16string_view text) const {
    return Matching(*m_compiled->icuPattern, text).matchesWhole();
}

std::expected<std::optional<RegexMatchUTF16>, RegexError>
Regex::firstMatch(std::u16string_view text) const {
    return Matching(*m_compiled->icuPattern, text).next();
}

std::expected<std::vector<RegexMatchUTF16>, RegexError>
Regex::findAll(std::u16string_view text) const {
    return findAllIn(*m_compiled->icuPattern, text);
}

RegexCache::RegexCache(std::size_t capacity) : m_capacity(capacity) {
    assert(capacity > 0 && "a cache that keeps nothing is a plain compile");
}

RegexCache& RegexCache::shared() {
    static RegexCache cache;
    return cache;
}

std::optional<std::expected<Regex, RegexError>> RegexCache::touch(const Key& key) {
    const auto found = m_index.find(key);
    if (found == m_index.end()) {
        return std::nullopt;
    }
    m_entries.splice(m_entries.begin(), m_entries, found->second);
    return found->second->result;
}

std::expected<Regex, RegexError> RegexCache::get(std::string_view pattern, RegexOptions options) {
    const Key key{icuFlags(options), pattern};
    {
        std::lock_guard lock(m_mutex);
        if (auto hit = touch(key)) {
            return std::move(*hit);
        }
    }
    auto result = Regex::compile(pattern, options);
    std::lock_guard lock(m_mutex);
    // Another thread may have compiled it meanwhile; keep one copy.
    if (auto hit = touch(key)) {
        return std::move(*hit);
    }
    m_entries.push_front(Entry{key.first, std::string(pattern), result});
    m_index.emplace(Key{key.first, m_entries.front().pattern}, m_entries.begin());
    if (m_entries.size() > m_capacity) {
        const Entry& oldest = m_entries.back();
        m_index.erase(Key{oldest.flags, oldest.pattern});
        m_entries.pop_back();
    }
    return result;
}

std::size_t RegexCache::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

bool RegexCache::contains(std::string_view pattern, RegexOptions options) const {
    std::lock_guard lock(m_mutex);
    return m_index.contains(Key{icuFlags(options), pattern});
}

} // namespace tarq
