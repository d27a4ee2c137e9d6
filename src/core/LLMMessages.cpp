#include "core/LLMMessages.h"

#include <utility>

namespace tarq {

std::string joinedText(const std::vector<LLMContent>& content) {
    std::string text;
    for (const auto& part : content) {
        if (const auto* piece = part.as<LLMContent::Text>())
            text += piece->text;
    }
    return text;
}

std::vector<LLMToolUse> toolUsesOf(const std::vector<LLMContent>& content) {
    std::vector<LLMToolUse> uses;
    for (const auto& part : content) {
        if (const auto* use = part.as<LLMContent::ToolUse>())
            uses.push_back(use->use);
    }
    return uses;
}

LLMMessage LLMMessage::user(std::string text) {
    return {LLMRole::user, {LLMContent::Text{std::move(text)}}};
}

LLMMessage LLMMessage::assistant(std::string text) {
    return {LLMRole::assistant, {LLMContent::Text{std::move(text)}}};
}

// Every occurrence of `from`, scanning left to right without overlap.
static std::string replacingAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (auto found = text.find(from); found != std::string_view::npos;
         found = text.find(from, start)) {
        result.append(text.substr(start, found - start)).append(to);
        start = found + from.size();
    }
    result.append(text.substr(start));
    return result;
}

std::string LLMToolSpec::providerName(std::string_view toolID) {
    return replacingAll(toolID, ".", "__");
}

std::string LLMToolSpec::toolID(std::string_view providerName) {
    return replacingAll(providerName, "__", ".");
}

} // namespace tarq
