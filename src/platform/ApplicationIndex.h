#pragma once

#include "platform/UserProcesses.h"

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarq::platform {

// Which installed application a process is an instance of, however it was
// started: a launcher's GIO_LAUNCHED_DESKTOP_FILE (in the very process it
// started) or FLATPAK_ID first; else the program of an entry's Exec as the
// process's executable (links resolved), or, for a program that is a script,
// as the script its interpreter runs (the first or second word of the command
// line, with the interpreter the script's "#!" line names) or, as a wrapper
// script that hands over to the program it names, as an executable of the
// script's own file name. Entries whose Exec
// starts a shell, an interpreter or another launcher match only when the
// process's command line holds all their further words. When several entries
// start one program, those whose further words the command line holds most
// win.
//
// The entries are read from the folders once and again only when something
// they depend on changed: a folder or subfolder, an entry file, or a folder
// where a program an entry names but this computer lacks would be installed
// (by modification time). Not thread-safe: one owner.
class ApplicationIndex {
public:
    explicit ApplicationIndex(std::function<std::vector<std::string>()> folders = {});

    // The ids the process is an instance of, in folder order; empty for none.
    // Reads the entries on the first call only: call refresh() to see changes.
    std::vector<std::string> idsOf(const UserProcess& process);
    // Whether starts of the application can be seen: its entry is installed
    // and its Exec names a program this computer has. A launcher naming the
    // entry is seen either way.
    enum class Sight { seen, notInstalled, noProgram };
    Sight sight(const std::string& id);
    // Reads the entries again when a folder changed since the last look.
    void refresh();

private:
    struct Script {
        std::string interpreter;     // canonical path; empty when "#!/usr/bin/env name"
        std::string interpreterName; // the file name the interpreter's executable starts with
    };
    struct Candidate {
        std::string id;
        std::vector<std::string> arguments; // Exec's words after the program
        bool generic = false;               // a shell, interpreter or launcher
        std::optional<Script> script;
    };
    std::string idOfFile(const std::string& path) const;
    std::vector<std::string> choose(const std::vector<const Candidate*>& candidates,
                                    const UserProcess& process) const;

    std::function<std::vector<std::string>()> m_folders;
    std::vector<std::pair<std::string, std::timespec>> m_seen; // place, mtime at the last read
    std::set<std::string> m_watched; // folders where a missing program would appear
    bool m_read = false;
    std::vector<std::string> m_folderList;
    std::map<std::string, std::vector<Candidate>> m_byProgram; // canonical program path
    std::map<std::string, std::vector<std::string>> m_byScriptName; // a script's file name, its entries' ids
    std::vector<std::string> m_ids;
    std::set<std::string> m_matchable; // ids with a candidate above
};

} // namespace tarq::platform
