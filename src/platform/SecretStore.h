#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::platform {

// A failure of the per-user secret store: it could not be reached, refused the
// request, or a prompt to unlock it was dismissed. `code` and `message` are the
// store's own (for the Secret Service, the error code and text that GLib
// reports), or kUnanswered; neither ever carries a secret value. `what()` is
// the message.
class SecretStoreError : public std::runtime_error {
public:
    // The code of a store that did not answer within its bound: ours, since
    // no store uses negative codes.
    static constexpr int kUnanswered = -1;

    SecretStoreError(int code, const std::string& message)
        : std::runtime_error(message), m_code(code) {}
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

// What a store tells about an item without handing out its value.
struct SecretItemInfo {
    std::string account;
    std::string label;
    bool operator==(const SecretItemInfo&) const = default;
};

// The items of one service in the user's secret store: each holds one value
// (bytes, any content) under an account name and carries a label a keyring
// manager shows. Values live only in the store; an implementation never writes
// them anywhere else. Implementations are callable from any thread at once.
// Every operation throws SecretStoreError when the store fails; a missing item
// is never a failure.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The name that keeps this service's items apart from every other's.
    virtual const std::string& service() const = 0;

    // The value of the account's item; nullopt when there is none.
    virtual std::optional<std::string> read(std::string_view account) = 0;
    // The account's item without its value; nullopt when there is none.
    virtual std::optional<SecretItemInfo> find(std::string_view account) = 0;
    // Every item of the service, in no particular order.
    virtual std::vector<SecretItemInfo> list() = 0;

    // Replaces the value of the account's item and keeps its label; false,
    // with nothing changed, when there is no item.
    virtual bool update(std::string_view account, std::string_view value) = 0;
    // Creates an item. An item for the account that another writer created in
    // the meantime is replaced, value and label, so two racing writers end
    // with one item.
    virtual void add(std::string_view account, std::string_view value, std::string_view label) = 0;
    // Deletes the account's item; false when there was none.
    virtual bool remove(std::string_view account) = 0;

    // Whether the store answers now, asked cheaply and without prompting, so
    // that a caller who met a store that did not answer learns when it does
    // again. Never throws. By default a listing that succeeds.
    virtual bool answers();
};

// From now on, no call of the user's secret store (LibsecretStore) waits
// past `deadline`, those under way included: the end of the process bounds
// them all. None: each call has its own bound again.
void endSecretStoreWaitsBy(std::optional<std::chrono::steady_clock::time_point> deadline);

// Overwrites the bytes of a text that held a secret (in a way the compiler
// keeps) and empties it.
void wipe(std::string& secret) noexcept;

} // namespace tarq::platform
