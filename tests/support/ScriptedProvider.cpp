#include "tests/support/ScriptedProvider.h"

#include <condition_variable>

namespace tarq::test {

namespace {

class ReplayStream final : public LLMEventStream {
public:
    ReplayStream(ScriptedReply reply, std::stop_token stop)
        : m_reply(std::move(reply)), m_stop(std::move(stop)) {}

    std::optional<LLMStreamEvent> next() override {
        if (m_reply.waitForStop) {
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait(lock, m_stop, [] { return false; });
            throw LLMError::canceled();
        }
        if (m_index < m_reply.events.size())
            return m_reply.events[m_index++];
        if (m_reply.error)
            throw *m_reply.error;
        return std::nullopt;
    }

private:
    ScriptedReply m_reply;
    std::stop_token m_stop;
    std::size_t m_index = 0;
};

} // namespace

ScriptedReply say(std::string text, LLMStopReason reason, TokenUsage usage) {
    ScriptedReply reply;
    if (!text.empty())
        reply.events.emplace_back(LLMStreamEvent::TextDelta{std::move(text)});
    reply.events.emplace_back(LLMStreamEvent::Usage{usage});
    reply.events.emplace_back(LLMStreamEvent::Stop{reason});
    return reply;
}

ScriptedReply callTools(std::vector<LLMToolUse> uses, std::string text, TokenUsage usage) {
    ScriptedReply reply;
    if (!text.empty())
        reply.events.emplace_back(LLMStreamEvent::TextDelta{std::move(text)});
    for (auto& toolUse : uses)
        reply.events.emplace_back(LLMStreamEvent::ToolUse{std::move(toolUse)});
    reply.events.emplace_back(LLMStreamEvent::Usage{usage});
    reply.events.emplace_back(LLMStreamEvent::Stop{LLMStopReason::toolUse});
    return reply;
}

ScriptedReply fail(LLMError error) {
    ScriptedReply reply;
    reply.error = std::move(error);
    return reply;
}

LLMToolUse use(std::string id, std::string_view toolID, JSONValue input) {
    return {std::move(id), LLMToolSpec::providerName(toolID), std::move(input)};
}

void ScriptedProvider::script(std::vector<ScriptedReply> replies) {
    std::lock_guard lock(m_mutex);
    m_replies.assign(std::make_move_iterator(replies.begin()),
                     std::make_move_iterator(replies.end()));
}

void ScriptedProvider::add(ScriptedReply reply) {
    std::lock_guard lock(m_mutex);
    m_replies.push_back(std::move(reply));
}

std::vector<LLMRequest> ScriptedProvider::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t ScriptedProvider::remaining() const {
    std::lock_guard lock(m_mutex);
    return m_replies.size();
}

std::unique_ptr<LLMEventStream> ScriptedProvider::stream(const LLMRequest& request,
                                                         std::stop_token stop) {
    ScriptedReply reply;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        if (m_replies.empty())
            throw LLMError::invalidRequest("the script has no more replies");
        reply = std::move(m_replies.front());
        m_replies.pop_front();
    }
    if (reply.onStart)
        reply.onStart();
    return std::make_unique<ReplayStream>(std::move(reply), std::move(stop));
}

std::shared_ptr<LLMProvider> ScriptedResolver::provider(const ProviderID& id) {
    const auto found = providers.find(id);
    if (found == providers.end())
        throw LLMError::missingCredential(id);
    return found->second;
}

std::optional<ModelInfo> ScriptedResolver::modelInfo(const ModelRef& model) {
    const auto found = models.find(model);
    if (found == models.end())
        return std::nullopt;
    return found->second;
}

} // namespace tarq::test
