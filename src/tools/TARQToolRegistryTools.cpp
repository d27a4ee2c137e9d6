#include "tools/TARQToolRegistryTools.h"

#include <initializer_list>
#include <string_view>

namespace tarq::tools {

namespace {

void addFamily(std::vector<std::string>& list, std::string_view family,
               std::initializer_list<std::string_view> actions) {
    for (const auto action : actions)
        list.push_back(std::string(family) + "." + std::string(action));
}

std::vector<std::string> assemble() {
    std::vector<std::string> list;
    addFamily(list, "filesystem",
              {"list", "search", "read", "write", "mkdir", "copy", "move", "metadata", "checksum",
               "compare", "trash", "delete", "archive", "unarchive", "waitForChange"});
    addFamily(list, "shell", {"run", "script"});
    addFamily(list, "git", {"status", "diff", "log", "branches", "commit", "createPatch", "push"});
    addFamily(list, "http", {"request"});
    addFamily(list, "documents",
              {"csvRead", "csvWrite", "jsonQuery", "pdfText", "pdfInfo", "renderPDF", "imageInfo",
               "imageConvert", "xlsxRead", "textStats"});
    addFamily(list, "python", {"run", "envInfo"});
    addFamily(list, "script", {"swift", "javascript"});
    addFamily(list, "system", {"info", "processes", "diskUsage", "powerState", "networkState"});
    return list;
}

} // namespace

const std::vector<std::string>& TARQToolRegistryTools::canonicalIdentifiers() {
    static const std::vector<std::string> list = assemble();
    return list;
}

} // namespace tarq::tools
