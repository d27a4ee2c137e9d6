#include "security/KeyringStore.h"

#include "security/KeyringError.h"

#include "core/Regex.h"
#include "core/Unicode.h"
#include "platform/LibsecretStore.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace tarq::security {

namespace {

constexpr std::string_view kBullets = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"; // ••••
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";                                    // …

void requireAccount(std::string_view account) {
    if (account.empty())
        throw KeyringError(KeyringError::InvalidAccount{});
}

KeyringError statusError(const platform::SecretStoreError& error, std::string operation) {
    return KeyringError(KeyringError::Status{error.code(), std::move(operation), error.what()});
}

// The last `count` characters of a text of `total` characters.
std::string_view lastCharacters(std::string_view text, std::size_t total, std::size_t count) {
    return text.substr(unicode::truncatedToGraphemes(text, total - count).size());
}

bool isAllLetters(std::string_view text) {
    // A character is a letter when its first scalar is alphabetic.
    auto letters = Regex::cached("(?:(?=\\p{Alphabetic})\\X)*");
    if (!letters)
        return false;
    auto matched = letters->matchesWhole(text);
    return matched && *matched;
}

// The start of a long value kept in front of the ellipsis: up to and with the
// first "-" character, when that is at most 6 characters of letters and "-".
std::string_view maskPrefix(std::string_view value) {
    for (auto at = value.find('-'); at != std::string_view::npos; at = value.find('-', at + 1)) {
        const auto before = value.substr(0, at);
        const auto piece = value.substr(0, at + 1);
        const auto pieceCount = unicode::graphemeCount(piece);
        // A "-" joined to a neighbouring mark is a different character.
        const bool standsAlone =
            unicode::graphemeCount(before) + 1 == pieceCount &&
            unicode::truncatedToGraphemes(value, pieceCount).size() == piece.size();
        if (!standsAlone)
            continue;
        if (pieceCount > 6 || !isAllLetters(before))
            return {};
        return piece;
    }
    return {};
}

} // namespace

KeyringStore::KeyringStore(std::string service, bool useDataProtectionKeychain)
    : KeyringStore(std::make_shared<platform::LibsecretStore>(std::move(service)),
                    useDataProtectionKeychain) {}

KeyringStore::KeyringStore(std::shared_ptr<platform::SecretStore> items,
                             bool useDataProtectionKeychain)
    : m_items(std::move(items)), m_useDataProtectionKeychain(useDataProtectionKeychain) {
    assert(m_items && "a keychain store needs an item store");
}

std::string KeyringStore::providerAccount(std::string_view providerID) {
    return "provider." + std::string(providerID);
}

std::string KeyringStore::secretAccount(std::string_view name) {
    return "secret." + std::string(name);
}

std::string KeyringStore::masked(std::string_view value) {
    const auto count = unicode::graphemeCount(value);
    if (count < 8)
        return std::string(kBullets);
    if (count < 16)
        return std::string(kEllipsis) + std::string(lastCharacters(value, count, 2));
    return std::string(maskPrefix(value)) + std::string(kEllipsis) +
           std::string(lastCharacters(value, count, 4));
}

void KeyringStore::set(std::string_view value, std::string_view account) const {
    set(value, account, "TARQ OS Automation (" + std::string(account) + ")");
}

void KeyringStore::set(std::string_view value, std::string_view account, std::string_view label) const {
    requireAccount(account);
    try {
        if (m_items->update(account, value))
            return;
    } catch (const platform::SecretStoreError& error) {
        throw statusError(error, "update");
    }
    try {
        m_items->add(account, value, label);
    } catch (const platform::SecretStoreError& error) {
        throw statusError(error, "add");
    }
}

std::optional<std::string> KeyringStore::get(std::string_view account) const {
    requireAccount(account);
    std::optional<std::string> value;
    try {
        value = m_items->read(account);
    } catch (const platform::SecretStoreError& error) {
        throw statusError(error, "read");
    }
    if (value && !unicode::isValidUTF8(*value)) {
        platform::wipe(*value);
        throw KeyringError(KeyringError::InvalidData{std::string(account)});
    }
    return value;
}

void KeyringStore::deleteAccount(std::string_view account) const {
    requireAccount(account);
    try {
        m_items->remove(account);
    } catch (const platform::SecretStoreError& error) {
        throw statusError(error, "delete");
    }
}

std::vector<std::string> KeyringStore::accounts() const {
    std::vector<platform::SecretItemInfo> items;
    try {
        items = m_items->list();
    } catch (const platform::SecretStoreError& error) {
        throw statusError(error, "list");
    }
    std::vector<std::string> accounts;
    for (auto& item : items)
        accounts.push_back(std::move(item.account));
    std::ranges::sort(accounts);
    return accounts;
}

bool KeyringStore::exists(std::string_view account) const {
    if (account.empty())
        return false;
    try {
        return m_items->find(account).has_value();
    } catch (const platform::SecretStoreError&) {
        return false;
    }
}

} // namespace tarq::security
