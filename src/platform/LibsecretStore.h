#pragma once

#include "platform/SecretStore.h"

#include <memory>
#include <mutex>
#include <string>

namespace tarq::platform {

// The user's Secret Service (GNOME Keyring, KWallet and the like) through
// libsecret. Every item carries the schema named after the service and one
// attribute, "account"; new items go to the default collection. Values travel
// over the encrypted session the service offers and are wiped from libsecret's
// buffers after use.
//
// The session bus is found from the environment (DBUS_SESSION_BUS_ADDRESS) at
// the first call and kept; when its connection closes, the next call connects
// again. Losing the bus never ends the process. Without a reachable Secret
// Service every call throws SecretStoreError; nothing falls back to a file.
// Callable from any thread at once; a locked collection may make the service
// ask the user to unlock it, and the call waits for that answer.
class LibsecretStore final : public SecretStore {
public:
    // Connects nothing yet, so making a store never fails.
    explicit LibsecretStore(std::string service);
    ~LibsecretStore() override;
    LibsecretStore(const LibsecretStore&) = delete;
    LibsecretStore& operator=(const LibsecretStore&) = delete;

    const std::string& service() const override { return m_service; }
    std::optional<std::string> read(std::string_view account) override;
    std::optional<SecretItemInfo> find(std::string_view account) override;
    std::vector<SecretItemInfo> list() override;
    bool update(std::string_view account, std::string_view value) override;
    void add(std::string_view account, std::string_view value, std::string_view label) override;
    bool remove(std::string_view account) override;

private:
    struct Connection;
    // The live connection, made first when there is none or the bus closed.
    // An operation keeps its own reference, so a reconnect by another thread
    // never pulls the service away under it.
    std::shared_ptr<Connection> connection();

    const std::string m_service;
    std::mutex m_mutex; // guards m_connection; held while connecting
    std::shared_ptr<Connection> m_connection;
};

} // namespace tarq::platform
