#pragma once

// A model vendor for tests: each call streams the next scripted reply. Only
// the vendor is faked; whatever drives it runs for real.

#include "core/Coding.h"
#include "core/JSONValue.h"
#include "core/LLMError.h"
#include "core/LLMMessages.h"
#include "core/LLMProvider.h"
#include "core/LLMRequest.h"
#include "core/ModelTypes.h"
#include "core/TokenUsage.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::test {

// One model call of a script: the events it streams, then optionally an error.
struct ScriptedReply {
    std::vector<LLMStreamEvent> events;
    std::optional<LLMError> error;
    // Runs when the call starts, on the caller's thread (to steer, pause, stop…).
    std::function<void()> onStart;
    // Streams nothing and waits for the call's stop, then fails as canceled.
    bool waitForStop = false;
};

ScriptedReply say(std::string text, LLMStopReason reason = LLMStopReason::endTurn,
                  TokenUsage usage = {100, 20});
ScriptedReply callTools(std::vector<LLMToolUse> uses, std::string text = "",
                        TokenUsage usage = {100, 20});
ScriptedReply fail(LLMError error);
// A tool use as the model sends it: the identifier's "." as "__".
LLMToolUse use(std::string id, std::string_view toolID, JSONValue input = JSONValue::object());

// A vendor that answers each call with the next scripted reply, and keeps the
// requests. When the script runs out it fails with invalidRequest. Callable
// from any thread.
class ScriptedProvider final : public LLMProvider {
public:
    explicit ScriptedProvider(ProviderID id = ProviderID::anthropic()) : m_id(std::move(id)) {}

    void script(std::vector<ScriptedReply> replies);
    void add(ScriptedReply reply);
    std::vector<LLMRequest> requests() const;
    std::size_t remaining() const;

    ProviderID id() const override { return m_id; }
    std::vector<ModelInfo> listModels(std::stop_token) override { return {}; }
    std::unique_ptr<LLMEventStream> stream(const LLMRequest& request,
                                           std::stop_token stop) override;

private:
    ProviderID m_id;
    mutable std::mutex m_mutex; // guards the members below
    std::deque<ScriptedReply> m_replies;
    std::vector<LLMRequest> m_requests;
};

// Hands out providers by id; an unknown id fails as a missing credential.
// Filled before use, then only read.
class ScriptedResolver final : public ProviderResolving {
public:
    std::map<ProviderID, std::shared_ptr<LLMProvider>> providers;
    std::map<ModelRef, ModelInfo> models;

    std::shared_ptr<LLMProvider> provider(const ProviderID& id) override;
    std::optional<ModelInfo> modelInfo(const ModelRef& model) override;
};

} // namespace tarq::test

namespace tarq {
inline void PrintTo(const LLMContent& content, std::ostream* out) {
    *out << encode(content).serialized();
}
} // namespace tarq
