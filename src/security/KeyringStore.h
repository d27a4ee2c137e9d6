#pragma once

#include "platform/SecretStore.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::security {

// The user's model-vendor keys and named secrets, kept as items of one service
// in the per-user secret store (the Secret Service, through libsecret) and
// nowhere else: without a reachable store every operation reports the store's
// failure, nothing falls back to a file.
//
// A value: copies share one item store and are interchangeable. Callable from
// any thread; operations block while the store answers and throw KeyringError.
class KeyringStore {
public:
    static constexpr std::string_view defaultService = "tarqapp.automation";

    // Items in the user's Secret Service under `service`. Connects nothing
    // yet, so it never fails. The data-protection flag is kept for callers
    // that pass it on; the Secret Service has only one kind of store.
    explicit KeyringStore(std::string service = std::string(defaultService),
                           bool useDataProtectionKeychain = false);
    // Items in `items` (tests give the in-memory double); its service is ours.
    explicit KeyringStore(std::shared_ptr<platform::SecretStore> items,
                           bool useDataProtectionKeychain = false);

    // "provider." followed by the provider id's raw text.
    static std::string providerAccount(std::string_view providerID);
    // "secret." followed by the name.
    static std::string secretAccount(std::string_view name);
    // The display form of a secret, counted in user-perceived characters:
    // fewer than 8 give "••••"; up to 15 give "…" and the last 2; longer ones
    // give "…" and the last 4, after the start up to its first "-" when that
    // piece is at most 6 characters and only letters stand before the "-".
    static std::string masked(std::string_view value);

    const std::string& service() const { return m_items->service(); }
    bool useDataProtectionKeychain() const { return m_useDataProtectionKeychain; }

    // Replaces the value of the account's item, or creates the item with the
    // label "TARQ OS Automation (<account>)". An existing item keeps its label.
    // Throws InvalidAccount for an empty account, touching nothing, and Status
    // ("update" or "add") when the store fails.
    void set(std::string_view value, std::string_view account) const;
    // As set, a new item labelled `label`.
    void set(std::string_view value, std::string_view account, std::string_view label) const;
    // The item's text; nullopt when there is no item. Throws InvalidAccount,
    // Status ("read"), or InvalidData when the bytes are not UTF-8.
    std::optional<std::string> get(std::string_view account) const;
    // Deletes the item; a missing one is fine. Throws InvalidAccount or
    // Status ("delete").
    void deleteAccount(std::string_view account) const;
    // Every account of the service, provider and secret ones together, sorted
    // ascending. Throws Status ("list").
    std::vector<std::string> accounts() const;
    // True when the account has an item; false for an empty account and
    // whenever the store fails.
    bool exists(std::string_view account) const;
    // Whether the store answers now (platform::SecretStore::answers). Never throws.
    bool answers() const { return m_items->answers(); }

private:
    std::shared_ptr<platform::SecretStore> m_items; // never null
    bool m_useDataProtectionKeychain;
};

} // namespace tarq::security
