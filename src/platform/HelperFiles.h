#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarq::platform {

// Where the programs and modules that come with the application are found: the
// private browser's helper (tarq-browser), the preview helper (tarq-preview)
// and the loadable modules (tarq-pdf.so, tarq-images.so, tarq-ocr.so). One
// folder holds them all, libexec/tarq, and it is looked for only relative to
// the running executable, never through a search path or the working folder:
//   - <its folder>/libexec/tarq: a build folder, where the application is;
//   - <its folder>/../libexec/tarq: the tests and benchmarks one folder below
//     a build folder, and an installation's bin/ with the usual layout;
//   - the libexec folder the build was configured to install into, as seen
//     from the installed bin/, when that layout is another one.
// Callable from any thread.
struct HelperFiles {
    HelperFiles() = delete;

    // The paths looked at for `file`, in order, without repeats; empty when
    // the running executable cannot be named.
    static std::vector<std::string> candidates(const std::string& file);
    // The first candidate that is a regular file (and executable, when
    // `executable`), canonical; none when there is none.
    static std::optional<std::string> locate(const std::string& file, bool executable);
    // The candidates as a person reads them: "A or B", or `file` alone.
    static std::string lookedAt(const std::string& file);
    // One line per file that comes with the application, "<file>: <path>"
    // or "<file>: not found (looked for <lookedAt>)", in a fixed order; what
    // `tarq --helper-paths` prints.
    static std::string report();
};

} // namespace tarq::platform
