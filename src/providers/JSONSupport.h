#pragma once

#include "core/JSONValue.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarq::providers {

// The arguments of a tool call from the text a model sent: an empty object for
// text that is empty or only whitespace, the object the text holds, or nullopt
// when the text is not JSON or holds anything but an object.
std::optional<JSONValue> parseToolArguments(std::string_view text);

// An object from key-value pairs taken in order: an absent value is skipped and
// a later pair replaces an earlier one with the same key. Lets request encoders
// write optional members inline.
JSONValue obj(std::initializer_list<std::pair<std::string, std::optional<JSONValue>>> pairs);

} // namespace tarq::providers
