#pragma once

// How the rest of the system meets model vendors: the adapter contract every
// vendor implements, the hub that hands adapters out, and the shared fold of
// an event stream into one response. Failures are LLMError (core/LLMError.h),
// whose what() is a full sentence for the user.

#include "core/LLMRequest.h"
#include "core/ModelTypes.h"
#include "core/ProviderID.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace tarq {

// A reply being streamed, pulled by one consumer on its own thread.
class LLMEventStream {
public:
    virtual ~LLMEventStream() = default;

    // Waits for the next event; nullopt once the reply has ended normally.
    // Throws LLMError when the reply fails or breaks off, `canceled` once the
    // stop token given to LLMProvider::stream is stopped. After the end or a
    // throw the stream is finished and is not pulled again.
    virtual std::optional<LLMStreamEvent> next() = 0;
};

using LLMEventCallback = std::function<void(const LLMStreamEvent&)>;

// One vendor's adapter. The hub hands the same adapter to every caller, so an
// implementation accepts calls from several threads at once.
class LLMProvider {
public:
    virtual ~LLMProvider() = default;

    virtual ProviderID id() const = 0;
    // The vendor's model catalogue. Throws LLMError.
    virtual std::vector<ModelInfo> listModels(std::stop_token stop) = 0;
    // Starts the call and returns at once; the events are pulled from the
    // stream, which may be pulled on another thread than the one that made it.
    // Failures, including those of starting, surface from next(); a throw here
    // is reserved for a request the adapter cannot even begin (LLMError).
    virtual std::unique_ptr<LLMEventStream> stream(const LLMRequest& request,
                                                   std::stop_token stop) = 0;

    // Pulls the whole stream and folds it into one response: text deltas join
    // into text parts, broken where a complete tool use arrives; the last usage
    // and the last stop reason win (`other` when none came); start and
    // argument-piece events only reach `onEvent`. `onEvent`, when set, sees
    // every event before it is folded, on this thread. An error of the stream
    // is rethrown unchanged and what was folded is dropped. No retries, and no
    // cancellation check of its own: `stop` goes to stream().
    LLMResponse complete(const LLMRequest& request, const LLMEventCallback& onEvent,
                         std::stop_token stop);
};

// The fold of LLMProvider::complete over a stream already started.
LLMResponse foldStream(LLMEventStream& stream, std::string model, const LLMEventCallback& onEvent);

// The provider hub: adapters and catalogue entries by vendor. Callable from
// any thread.
class ProviderResolving {
public:
    virtual ~ProviderResolving() = default;

    // The adapter to use for the vendor, shared with other callers. Throws
    // LLMError missingCredential when there is neither a stored key nor an
    // injected adapter for it.
    virtual std::shared_ptr<LLMProvider> provider(const ProviderID& id) = 0;
    // The catalogue entry of the model (the cached catalogue first, then the
    // built-in table); absent when neither knows it, which callers read as
    // limits and prices unknown. Never throws.
    virtual std::optional<ModelInfo> modelInfo(const ModelRef& model) = 0;
};

} // namespace tarq
