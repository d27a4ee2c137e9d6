#pragma once

#include <string>
#include <string_view>

namespace tarq::features::code {

// Between the engine's UTF-16 text and the UTF-8 strings of the back end (tool
// manifests, schemas). Ill-formed input reads as U+FFFD; never fails.
std::u16string toUTF16(std::string_view text);
std::string toUTF8(std::u16string_view text);

} // namespace tarq::features::code
