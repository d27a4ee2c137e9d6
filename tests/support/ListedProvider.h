#pragma once

// Model vendors handed to the provider hub ready-made: one whose model list a
// test sets and that answers no requests, and one that refuses its key.

#include "core/LLMError.h"
#include "core/LLMProvider.h"

#include <memory>
#include <utility>
#include <vector>

namespace tarq::test {

class ListedProvider final : public LLMProvider {
public:
    ListedProvider(ProviderID id, std::vector<ModelInfo> models)
        : m_id(std::move(id)), m_models(std::move(models)) {}
    ProviderID id() const override { return m_id; }
    std::vector<ModelInfo> listModels(std::stop_token) override { return m_models; }
    std::unique_ptr<LLMEventStream> stream(const LLMRequest&, std::stop_token) override {
        throw LLMError::unsupported("not in this test");
    }

private:
    ProviderID m_id;
    std::vector<ModelInfo> m_models;
};

// Answers every listing and request as a vendor that does not accept the key.
class RefusingProvider final : public LLMProvider {
public:
    explicit RefusingProvider(ProviderID id) : m_id(std::move(id)) {}
    ProviderID id() const override { return m_id; }
    std::vector<ModelInfo> listModels(std::stop_token) override {
        throw LLMError::authentication("Invalid API key.");
    }
    std::unique_ptr<LLMEventStream> stream(const LLMRequest&, std::stop_token) override {
        throw LLMError::authentication("Invalid API key.");
    }

private:
    ProviderID m_id;
};

} // namespace tarq::test
