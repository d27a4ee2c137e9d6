#pragma once

#include "core/Coding.h"

#include <optional>
#include <string>

namespace tarq::services {

// Where a provider's key comes from.
enum class KeySource { keychain, developmentEnvironment, none };
TARQ_ENUM(KeySource, keychain, developmentEnvironment, none);

// What the keyring told of a provider's key at the last reading.
enum class KeyPresence { stored, none, unreadable };
TARQ_ENUM(KeyPresence, stored, none, unreadable);

// One reading of a provider's key, the same for every screen: stored (shown
// masked), none, or cannot be read now. A keyring that cannot be read leaves
// what it last told in place, marked as such: the source, the masked key and
// the verdict of the reading before.
struct KeyState {
    KeyPresence presence = KeyPresence::none;
    KeySource source = KeySource::none;
    std::optional<std::string> masked;
    bool refused = false; // the vendor refused that key
    // Unreadable: whether an earlier reading in this process answered, and
    // why this one did not, in the words a request that needs the key meets.
    bool lastKnown = false;
    std::optional<std::string> problem;
    bool operator==(const KeyState&) const = default;
};

} // namespace tarq::services
