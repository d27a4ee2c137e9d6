#pragma once

#include <string>
#include <vector>

namespace tarq::workflow {

// What a workflow declares it needs. Entries are kept as written; filesystem
// entries may hold ${{ params.<name> }} placeholders resolved per run.
struct WorkflowPermissions {
    struct Filesystem {
        std::vector<std::string> read;
        std::vector<std::string> write;
        std::vector<std::string> remove; // "delete" in documents

        bool isEmpty() const noexcept { return read.empty() && write.empty() && remove.empty(); }
        friend bool operator==(const Filesystem&, const Filesystem&) = default;
    };
    // Bundle identifiers of the applications the workflow drives.
    struct Apps {
        std::vector<std::string> automation;
        std::vector<std::string> accessibility;
        std::vector<std::string> control;

        friend bool operator==(const Apps&, const Apps&) = default;
    };
    struct Clipboard {
        bool read = false;
        bool write = false;

        friend bool operator==(const Clipboard&, const Clipboard&) = default;
    };

    Filesystem filesystem;
    std::vector<std::string> processes; // executables
    std::vector<std::string> scripts;   // bash, python, swift, javascript, applescript, jxa
    Apps apps;
    std::vector<std::string> network; // hosts for outbound requests
    std::vector<std::string> browser; // hosts the browser tools may open
    std::vector<std::string> secrets; // names of keychain secret references
    Clipboard clipboard;
    bool notifications = false;
    std::vector<std::string> screen; // "display", "region" or "window:" + bundle id

    // Equal to the empty permissions: every list empty, every flag false.
    bool isEmpty() const { return *this == WorkflowPermissions{}; }

    friend bool operator==(const WorkflowPermissions&, const WorkflowPermissions&) = default;
};

} // namespace tarq::workflow
