#pragma once

#include "core/ToolContracts.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarq::tools {
class ProcessRunner;
}

namespace tarq::tools::dev {

// The system's own Python virtual environment: a folder made once with
// "python3 -m venv", whose bin/python runs every Python program and pip
// command of the tools. A value; any thread.
struct PythonEnvironment {
    std::string root;

    // The "python-env" folder of the default data folder.
    static std::string defaultRoot();
    explicit PythonEnvironment(std::optional<std::string> root = std::nullopt);

    std::string rootPath() const;    // root with its links resolved
    std::string interpreter() const; // rootPath + "/bin/python"
    // An executable file stands at interpreter(); nothing else is looked at.
    bool exists() const;

    // The first executable python3 along ProcessRunner::safePath, or nothing.
    // Searched afresh on every call.
    static std::optional<std::string> basePython();

    // `requirement` trimmed when it is an exact pin "name==1.2.3"; throws
    // invalidInput "requirement <as given>: <why>" for options, URLs,
    // repositories, paths, archives and anything but an exact pin.
    static std::string validate(std::string_view requirement);

    bool operator==(const PythonEnvironment& other) const { return root == other.root; }
};

// Makes environments at most once at a time per folder: concurrent first uses
// share one "python3 -m venv", and all see its outcome. The creation runs on a
// thread of its own, so a caller that is stopped stops waiting but not the
// creation; the runner's killAll() does stop it. A failed creation removes
// the folder only when it made it. Callable from any thread.
class PythonEnvironmentCoordinator {
public:
    using BasePythonFinder = std::function<std::optional<std::string>()>;

    static PythonEnvironmentCoordinator& shared();
    // `findBasePython` replaces PythonEnvironment::basePython (tests).
    explicit PythonEnvironmentCoordinator(BasePythonFinder findBasePython = PythonEnvironment::basePython);
    ~PythonEnvironmentCoordinator();
    PythonEnvironmentCoordinator(const PythonEnvironmentCoordinator&) = delete;
    PythonEnvironmentCoordinator& operator=(const PythonEnvironmentCoordinator&) = delete;

    // Returns once the interpreter exists. Throws unsupported when no python3
    // is found, io for folders, the runner's errors, processFailed, timeout or
    // canceled from venv, io when venv left no interpreter, and canceled when
    // context.stop fires while waiting. The runner must outlive the creation.
    void ensure(const PythonEnvironment& environment, const ToolExecutionContext& context,
                ProcessRunner& runner);

    // Serialises pip installs into one environment, so two installs never
    // write its site-packages at once: returns a lock to hold while pip runs.
    // Throws canceled when `stop` fires while waiting.
    std::shared_ptr<void> installLock(const PythonEnvironment& environment, std::stop_token stop);

private:
    struct Creation;
    void create(std::shared_ptr<Creation> creation, std::string key, double timeoutSeconds,
                ProcessRunner& runner);

    BasePythonFinder m_findBasePython;
    std::mutex m_mutex; // guards the members below
    std::condition_variable_any m_changed;
    std::map<std::string, std::shared_ptr<Creation>> m_creating;
    std::map<std::string, bool> m_installing;
    std::size_t m_threads = 0; // creation threads still running
};

} // namespace tarq::tools::dev
