#pragma once

#include "core/ToolManifest.h"

#include <string_view>

namespace tarq::tools {

// The manifests of the file tools, kept as data: one table for the
// "filesystem" family, in catalogue order, and the XLSX reader of the
// "documents" family.
struct FileToolManifests {
    FileToolManifests() = delete;

    // The 15 "filesystem." manifests in catalogue order.
    static const std::vector<ToolManifest>& filesystem();
    // The manifest of "filesystem.<action>"; a name not in the table is a bug.
    static const ToolManifest& filesystem(std::string_view identifier);
    static const ToolManifest& xlsxRead();
};

} // namespace tarq::tools
