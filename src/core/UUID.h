#pragma once

#include <string>
#include <string_view>

namespace tarq {

// A fresh random (version 4) UUID in its 36-character upper-case text form,
// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F". Random bytes come from OpenSSL;
// throws std::runtime_error in the unlikely case it has none to give.
std::string randomUUIDString();

// True for the 8-4-4-4-12 hexadecimal text form of any UUID, upper or lower
// case, with no braces or surrounding space.
bool isUUIDString(std::string_view text) noexcept;

} // namespace tarq
