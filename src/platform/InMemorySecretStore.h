#pragma once

#include "platform/SecretStore.h"

#include <map>
#include <mutex>
#include <string>

namespace tarq::platform {

// A SecretStore that keeps one service's items in this object, for tests of
// code that stores secrets. Callable from any thread; never throws
// SecretStoreError. Values are wiped when replaced, removed or destroyed.
class InMemorySecretStore final : public SecretStore {
public:
    explicit InMemorySecretStore(std::string service);
    ~InMemorySecretStore() override;

    const std::string& service() const override { return m_service; }
    std::optional<std::string> read(std::string_view account) override;
    std::optional<SecretItemInfo> find(std::string_view account) override;
    std::vector<SecretItemInfo> list() override;
    bool update(std::string_view account, std::string_view value) override;
    void add(std::string_view account, std::string_view value, std::string_view label) override;
    bool remove(std::string_view account) override;

private:
    struct Item {
        std::string value;
        std::string label;
    };

    const std::string m_service;
    std::mutex m_mutex; // guards m_items
    std::map<std::string, Item, std::less<>> m_items;
};

} // namespace tarq::platform
