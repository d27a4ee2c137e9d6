#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq {

// Why a pattern did not compile or a match gave up.
struct RegexError {
    std::string message;
    bool operator==(const RegexError&) const = default;
};

struct RegexOptions {
    bool caseInsensitive = false;
    bool multiline = false;     // ^ and $ also match at line ends
    bool dotMatchesAll = false; // . also matches line terminators
    bool operator==(const RegexOptions&) const = default;
};

// Half-open range of byte offsets into the UTF-8 text that was searched.
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const ByteRange&) const = default;
};

struct RegexMatch {
    ByteRange range;
    // Capture group n at [n - 1]; absent when the group took no part in the match.
    std::vector<std::optional<ByteRange>> groups;
    bool operator==(const RegexMatch&) const = default;
};

// Half-open range of UTF-16 code-unit offsets into the text that was searched.
struct UTF16Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const UTF16Range&) const = default;
};

// A match in UTF-16 text, shaped as RegexMatch.
struct RegexMatchUTF16 {
    UTF16Range range;
    std::vector<std::optional<UTF16Range>> groups;
    bool operator==(const RegexMatchUTF16&) const = default;
};

// A compiled regular expression in ICU syntax over UTF-8 or UTF-16 text. Copies share the
// compiled pattern, which is immutable: one Regex may be used from any number of
// threads at once (each call makes its own matcher).
//
// Matching gives up, with a RegexError, when a pattern backtracks far beyond
// what a linear scan of the text takes (a budget of engine steps that grows with
// the text) or needs too much backtracking memory, so hostile text cannot stall
// a caller. Ill-formed UTF-8 in the text reads as U+FFFD.
class Regex {
public:
    // A pattern that does not compile, or is not valid UTF-8, gives an error.
    static std::expected<Regex, RegexError> compile(std::string_view pattern,
                                                    RegexOptions options = {});
    // compile through the process-wide cache (RegexCache::shared()).
    static std::expected<Regex, RegexError> cached(std::string_view pattern,
                                                   RegexOptions options = {});

    const std::string& pattern() const noexcept;
    RegexOptions options() const noexcept;

    // True when the pattern matches anywhere in the text (no implied anchors).
    std::expected<bool, RegexError> search(std::string_view text) const;
    // True when the pattern matches the whole text.
    std::expected<bool, RegexError> matchesWhole(std::string_view text) const;
    // The leftmost match; nullopt when there is none.
    std::expected<std::optional<RegexMatch>, RegexError> firstMatch(std::string_view text) const;
    // Every non-overlapping match, left to right. After an empty match the
    // search resumes one code point further on.
    std::expected<std::vector<RegexMatch>, RegexError> findAll(std::string_view text) const;

    // The same over UTF-16 text read in place (a QString's units), with
    // UTF-16 offsets. An unpaired surrogate is a code point of its own; the
    // give-up budget is that of UTF-8 text of as many bytes as units.
    std::expected<bool, RegexError> search(std::u16string_view text) const;
    std::expected<bool, RegexError> matchesWhole(std::u16string_view text) const;
    std::expected<std::optional<RegexMatchUTF16>, RegexError>
    firstMatch(std::u16string_view text) const;
    std::expected<std::vector<RegexMatchUTF16>, RegexError> findAll(std::u16string_view text) const;

private:
    struct Compiled;
    explicit Regex(std::shared_ptr<const Compiled> compiled) : m_compiled(std::move(compiled)) {}
    std::shared_ptr<const Compiled> m_compiled;
};

// Compiled patterns kept by pattern text and options, the least recently used
// dropped beyond the capacity. Compile failures are kept too, so a bad pattern
// on a hot path is not recompiled each time. Thread-safe; compiling happens
// outside the lock.
class RegexCache {
public:
    explicit RegexCache(std::size_t capacity = 256);
    RegexCache(const RegexCache&) = delete;
    RegexCache& operator=(const RegexCache&) = delete;

    // The one cache behind Regex::cached.
    static RegexCache& shared();

    std::expected<Regex, RegexError> get(std::string_view pattern, RegexOptions options = {});

    std::size_t size() const;
    bool contains(std::string_view pattern, RegexOptions options = {}) const;

private:
    struct Entry {
        std::uint32_t flags;
        std::string pattern;
        std::expected<Regex, RegexError> result;
    };
    // Views into the list's entries, whose addresses never move.
    using Key = std::pair<std::uint32_t, std::string_view>;

    // Marks the entry as most recently used; needs m_mutex held.
    std::optional<std::expected<Regex, RegexError>> touch(const Key& key);

    const std::size_t m_capacity;
    mutable std::mutex m_mutex; // guards m_entries and m_index
    std::list<Entry> m_entries; // most recently used first
    std::map<Key, std::list<Entry>::iterator> m_index;
};

} // namespace tarq
