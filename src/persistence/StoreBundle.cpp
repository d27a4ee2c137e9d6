#include "persistence/StoreBundle.h"

#include "core/Regex.h"
#include "core/Unicode.h"

#include <fmt/format.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <memory>

namespace tarq::persistence {

namespace {

// Template and expression texts on one line: "{{ … }}", and "${ … }" (of
// "${{ … }}" only the part from the first brace matches).
constexpr std::string_view kTemplatePattern = R"(\{\{[^{}\n]*\}\}|\$\{[^{}\n]*\})";

const Regex& templatePattern() {
    static const Regex pattern = [] {
        auto compiled = Regex::compile(kTemplatePattern);
        assert(compiled && "the template pattern is valid ICU syntax");
        return *compiled;
    }();
    return pattern;
}

// Tells whether byte offsets of a UTF-8 text fall between user-perceived
// characters; a template whose ends do not is left unmasked, as text.
class CharacterBoundaries {
public:
    explicit CharacterBoundaries(std::string_view text) {
        UErrorCode status = U_ZERO_ERROR;
        m_text = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        m_iterator.reset(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (m_iterator)
            m_iterator->setText(m_text, status);
        if (U_FAILURE(status))
            m_iterator.reset();
    }
    ~CharacterBoundaries() {
        m_iterator.reset();
        utext_close(m_text);
    }
    CharacterBoundaries(const CharacterBoundaries&) = delete;
    CharacterBoundaries& operator=(const CharacterBoundaries&) = delete;

    bool isBoundary(std::size_t offset) {
        return m_iterator && m_iterator->isBoundary(static_cast<int32_t>(offset));
    }

private:
    UText* m_text = nullptr;
    std::unique_ptr<icu::BreakIterator> m_iterator;
};

std::string placeholder(std::size_t index) {
    return fmt::format("\x01{}\x02", index); // not operator+, which trips g++ 12's -Wrestrict
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

bool isSensitiveCollection(std::string_view collection) {
    static constexpr std::array<std::string_view, 8> kWords{
        "secret", "credential", "grant", "keychain", "token", "password", "apikey", "api_key",
    };
    const std::string lower = unicode::lowercased(collection);
    for (const auto word : kWords) {
        if (lower.find(word) != std::string::npos)
            return true;
    }
    return false;
}

bool isLocalStateCollection(std::string_view collection) {
    static constexpr std::array<std::string_view, 4> kCollections{
        "workflow-permissions",
        "schedule-queue",
        "workflow-checkpoints",
        "agent-checkpoints",
    };
    return std::find(kCollections.begin(), kCollections.end(), collection) != kCollections.end();
}

std::string scrubText(std::string_view text, std::int64_t& count, const TextRedaction& redact) {
    if (text.empty())
        return {};
    // Text that already holds the placeholder marker could not be told apart
    // from it; such rare text is redacted unmasked.
    std::vector<std::string> templates;
    std::string masked;
    if (text.find('\x01') == std::string_view::npos) {
        const auto matches = templatePattern().findAll(text);
        CharacterBoundaries boundaries(text);
        std::size_t copied = 0;
        for (const auto& match : matches.value_or(std::vector<RegexMatch>{})) {
            const auto [begin, end] = match.range;
            if (!boundaries.isBoundary(begin) || !boundaries.isBoundary(end))
                continue;
            masked.append(text.substr(copied, begin - copied));
            masked += placeholder(templates.size());
            templates.emplace_back(text.substr(begin, end - begin));
            copied = end;
        }
        masked.append(text.substr(copied));
    } else {
        masked = std::string(text);
    }
    std::string redacted = redact(masked);
    if (redacted != masked)
        ++count;
    for (std::size_t index = 0; index < templates.size(); ++index)
        replaceAll(redacted, placeholder(index), templates[index]);
    return redacted;
}

JSONValue scrubValue(const JSONValue& value, std::int64_t& count, const TextRedaction& redact) {
    if (const std::string* text = value.asString())
        return JSONValue(scrubText(*text, count, redact));
    if (const JSONValue::Array* elements = value.asArray()) {
        JSONValue::Array scrubbed;
        scrubbed.reserve(elements->size());
        for (const auto& element : *elements)
            scrubbed.push_back(scrubValue(element, count, redact));
        return JSONValue(std::move(scrubbed));
    }
    if (const JSONValue::Object* members = value.asObject()) {
        JSONValue::Object scrubbed;
        for (const auto& [key, member] : *members)
            scrubbed.emplace(key, scrubValue(member, count, redact));
        return JSONValue(std::move(scrubbed));
    }
    return value;
}

} // namespace tarq::persistence
