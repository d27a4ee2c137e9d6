#pragma once

#include "core/JSONSchema.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small text, path and schema helpers the developer tools share. Pure; any thread.
namespace tarq::tools::dev {

// ASCII letters lowered; other bytes unchanged.
std::string asciiLowercased(std::string_view text);
// Without spaces and tabs at either end (line breaks stay).
std::string trimmedSpacesAndTabs(std::string_view text);
// The path without its last component; "/" for a top-level one.
std::string parentFolder(std::string_view path);
// A call id as one folder name: characters other than letters, digits, ".",
// "-" and "_" replaced, so that no id leads out of the folder it names a part of.
std::string callFolderName(std::string_view callID);
// An object schema whose members are allowed beyond `properties`, requiring
// `required` in the order given.
JSONSchema openObjectSchema(const std::map<std::string, JSONSchema>& properties,
                            const std::vector<std::string>& required);
// The pieces of `text` between separators, empty ones too; a text without a
// separator is one piece. The pieces point into `text`.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator);
// The bytes of a regular file; nothing for a folder or what cannot be read.
std::optional<std::string> readTextFile(const std::string& path);

} // namespace tarq::tools::dev
