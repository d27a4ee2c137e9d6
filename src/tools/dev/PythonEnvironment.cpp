#include "tools/dev/PythonEnvironment.h"

#include "tools/dev/DevToolSupport.h"
#include "tools/ProcessRunner.h"
#include "tools/SandboxProfile.h"

#include "core/PathResolver.h"
#include "core/Regex.h"
#include "core/ToolError.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <thread>

namespace tarq::tools::dev {

namespace {

namespace fs = std::filesystem;

} // namespace

std::string PythonEnvironment::defaultRoot() {
    return PathResolver::shared().dataFolder() + "/python-env";
}

PythonEnvironment::PythonEnvironment(std::optional<std::string> rootFolder)
    : root(rootFolder.value_or(defaultRoot())) {}

std::string PythonEnvironment::rootPath() const {
    return PathResolver::resolveSymlinks(root);
}

std::string PythonEnvironment::interpreter() const {
    return rootPath() + "/bin/python";
}

bool PythonEnvironment::exists() const {
    return ProcessRunner::resolveExecutable(interpreter()).has_value();
}

std::optional<std::string> PythonEnvironment::basePython() {
    std::string_view path = ProcessRunner::safePath;
    while (!path.empty()) {
        const auto colon = path.find(':');
        const auto folder = path.substr(0, colon);
        path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
        if (folder.empty())
            continue;
        if (auto found = ProcessRunner::resolveExecutable(std::string(folder) + "/python3"))
            return found;
    }
    return std::nullopt;
}

std::string PythonEnvironment::validate(std::string_view requirement) {
    const auto refuse = [&](std::string_view why) {
        return ToolError::invalidInput("requirement " + std::string(requirement) + ": " + std::string(why));
    };
    const auto first = requirement.find_first_not_of(" \t");
    const std::string text = first == std::string_view::npos
                                 ? std::string()
                                 : std::string(requirement.substr(first, requirement.find_last_not_of(" \t") - first + 1));
    const auto lower = asciiLowercased(text);
    if (text.starts_with('-'))
        throw refuse("pip options are not allowed");
    for (const auto marker : {"://", "git+", "hg+", "svn+", "bzr+"}) {
        if (lower.find(marker) != std::string::npos)
            throw refuse("installing from a URL or a repository is not allowed");
    }
    if (text.find('@') != std::string::npos)
        throw refuse("installing from a URL or a repository is not allowed");
    if (text.find('/') != std::string::npos || text.find('\\') != std::string::npos ||
        text.starts_with('.') || text.starts_with('~') || lower.ends_with(".whl") ||
        lower.ends_with(".tar.gz") || lower.ends_with(".zip"))
        throw refuse("installing from a local path or archive is not allowed");
    static const Regex pin =
        Regex::compile(R"(^[A-Za-z0-9]([A-Za-z0-9._-]{0,98}[A-Za-z0-9])?==[0-9]+(\.[0-9A-Za-z]+){0,5}((a|b|rc|\.post|\.dev)[0-9]+)?$)")
            .value();
    const auto matches = pin.search(text);
    if (!matches || !*matches)
        throw refuse("only exact pins of the form name==1.2.3 are accepted");
    return text;
}

struct PythonEnvironmentCoordinator::Creation {
    bool done = false;
    std::exception_ptr error;
};

PythonEnvironmentCoordinator& PythonEnvironmentCoordinator::shared() {
    static PythonEnvironmentCoordinator coordinator;
    return coordinator;
}

PythonEnvironmentCoordinator::PythonEnvironmentCoordinator(BasePythonFinder findBasePython)
    : m_findBasePython(std::move(findBasePython)) {}

PythonEnvironmentCoordinator::~PythonEnvironmentCoordinator() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_threads == 0; });
}

void PythonEnvironmentCoordinator::ensure(const PythonEnvironment& environment,
                                          const ToolExecutionContext& context, ProcessRunner& runner) {
    if (environment.exists())
        return;
    const auto key = environment.rootPath();
    std::shared_ptr<Creation> creation;
    {
        std::unique_lock lock(m_mutex);
        const auto found = m_creating.find(key);
        if (found != m_creating.end()) {
            creation = found->second;
        } else {
            if (environment.exists())
                return;
            creation = std::make_shared<Creation>();
            m_creating[key] = creation;
            ++m_threads;
            std::thread([this, creation, key, timeout = context.timeoutSeconds, &runner] {
                create(creation, key, timeout, runner);
            }).detach();
        }
        if (!m_changed.wait(lock, context.stop, [&] { return creation->done; }))
            throw ToolError::canceled();
    }
    if (creation->error)
        std::rethrow_exception(creation->error);
}

void PythonEnvironmentCoordinator::create(std::shared_ptr<Creation> creation, std::string key,
                                          double timeoutSeconds, ProcessRunner& runner) {
    std::exception_ptr error;
    try {
        const double timeout = std::min(timeoutSeconds, 300.0);
        const auto base = m_findBasePython();
        if (!base)
            throw ToolError::unsupported("No python3 was found in " + std::string(ProcessRunner::safePath) +
                                         "; install Python (on Debian the python3 and python3-venv "
                                         "packages) to use python.run");
        const auto parent = parentFolder(key);
        std::error_code made;
        fs::create_directories(parent, made);
        if (made)
            throw ToolError::io("Cannot create " + parent + ": " + made.message());
        std::error_code ignored;
        const bool existedBefore = fs::exists(fs::symlink_status(key, ignored));
        // The sandbox can only bind a write root that exists.
        fs::create_directory(key, ignored);
        const auto output = runner.run(
            ProcessSpec{
                .executable = *base,
                .arguments = {"-m", "venv", key},
                .environment = {{"LC_ALL", "C"}},
                .workingDirectory = parent,
                .timeoutSeconds = timeout,
                .maxOutputBytes = 1 << 20,
                .confinement = SandboxProfile({key}, false),
                .killGraceSeconds = 2,
            },
            {});
        try {
            output.requireSuccess(timeout);
        } catch (const ToolError&) {
            // Only what this creation made is removed; a folder that was
            // there before is left as it was found.
            if (!existedBefore)
                fs::remove_all(key, ignored);
            throw;
        }
        if (!ProcessRunner::resolveExecutable(key + "/bin/python"))
            throw ToolError::io("python3 -m venv did not produce an interpreter at " + key + "/bin/python");
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard lock(m_mutex);
    creation->error = error;
    creation->done = true;
    m_creating.erase(key);
    --m_threads;
    m_changed.notify_all();
}

std::shared_ptr<void> PythonEnvironmentCoordinator::installLock(const PythonEnvironment& environment,
                                                                std::stop_token stop) {
    const auto key = environment.rootPath();
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait(lock, stop, [&] { return !m_installing[key]; }))
        throw ToolError::canceled();
    m_installing[key] = true;
    return std::shared_ptr<void>(new char(0), [this, key](char* held) {
        delete held;
        std::lock_guard inner(m_mutex);
        m_installing[key] = false;
        m_changed.notify_all();
    });
}

} // namespace tarq::tools::dev
