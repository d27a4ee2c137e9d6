#pragma once

// What the preview helper (tarq-preview) and the run detail's preview window
// agree on. The window runs `tarq-preview image|pdf <path> <cap> <its own
// process id>` (the helper decodes nothing once that process is not its
// parent, or when it cannot set its ceilings); on success
// the helper exits 0 after writing the header line "TARQPREVIEW1 <width>
// <height>\n" and then width × height pixels of 32-bit ARGB in native byte
// order, rows without padding. Any other ending (an exit code, a signal, a
// short or oversized picture) means the file cannot be previewed.

#include <cstdint>
#include <string_view>

namespace tarq::features::runs::preview {

inline constexpr std::string_view kMagic = "TARQPREVIEW1";

// Refused before decoding: larger files, pictures of more pixels, documents
// of more pages.
inline constexpr std::int64_t kMaxFileBytes = 200LL * 1024 * 1024;
inline constexpr std::int64_t kMaxSourcePixels = 100LL * 1000 * 1000;
inline constexpr int kMaxPages = 5000;
// The helper's own ceilings: address space and processor time.
inline constexpr std::int64_t kMaxAddressSpace = 2LL * 1024 * 1024 * 1024;
inline constexpr int kMaxCpuSeconds = 20;
// The window stops waiting and kills the helper after this long.
inline constexpr int kTimeoutMilliseconds = 30'000;

} // namespace tarq::features::runs::preview
