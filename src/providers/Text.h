#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarq::providers {

// True when the bytes are well-formed UTF-8 throughout (vectorised).
bool isWellFormedUTF8(std::string_view bytes) noexcept;

// The bytes read as UTF-8, each ill-formed sequence (each maximal subpart, as
// Unicode recommends) replaced by one U+FFFD. Valid text comes back unchanged,
// and a character cut at the end of the bytes becomes a single U+FFFD.
std::string repairedUTF8(std::string_view bytes);

// The text without the Unicode space separators and tabs at either end; with
// `lineBreaksToo`, line breaks (LF, VT, FF, CR, NEL, U+2028, U+2029) go as well.
std::string_view trimmedSpaces(std::string_view text, bool lineBreaksToo = false);

// Lets go of the storage of a reused buffer that grew past 1 MiB for one
// large item, so that it is not kept for the life of its owner.
void releaseIfLarge(std::string& buffer) noexcept;

// "16 MiB" for whole mebibytes, "1000 bytes" otherwise: how limits read in errors.
std::string sizeText(std::size_t bytes);

} // namespace tarq::providers
