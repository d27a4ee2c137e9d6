#include "features/chat/ChatRecords.h"

#include "core/Redactor.h"
#include "core/UUID.h"
#include "core/Unicode.h"

namespace tarq::features::chat {

std::string ChatItem::id() const {
    return std::visit(
        [](const auto& item) -> std::string {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, ChatItemCases::Tool>)
                return "tool-" + item.activity.id;
            else if constexpr (std::is_same_v<T, ChatItemCases::Outcome>)
                return "outcome-" + item.summary.runID;
            else
                return item.id;
        },
        value);
}

ChatSessionRecord newSessionRecord(const std::string& message, ModelRef model,
                                   const std::string& agent, Date now) {
    ChatSessionRecord record;
    record.session.id = randomUUIDString();
    // Redacted before it is cut: a secret cut in two is no longer recognised.
    record.session.title = unicode::truncatedToGraphemes(
        Redactor::shared().redact(unicode::trimmedWhitespaceAndNewlines(message)), 60);
    record.session.model = std::move(model);
    record.session.createdAt = now;
    record.session.updatedAt = now;
    record.session.modelVersion = 1;
    record.agent = agent;
    return record;
}

} // namespace tarq::features::chat
