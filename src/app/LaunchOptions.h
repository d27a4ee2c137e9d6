#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarq::app {

// The argument that starts the headless background agent: exactly this
// text, anywhere on the command line (the program path included).
inline constexpr std::string_view kBackgroundAgentArgument = "--background-agent";
bool requestsBackgroundAgent(const std::vector<std::string>& arguments);

// A launch default as stored: a Boolean, a number or a text.
using LaunchValue = std::variant<bool, double, std::string>;
using LaunchValues = std::map<std::string, LaunchValue, std::less<>>;

// Reads a value written as text: "true"/"false" and "YES"/"NO" are
// Booleans, a whole decimal number (sign, digits, point, exponent) is a
// number, anything else is the text itself.
LaunchValue launchValueFromText(std::string_view text);

// The launch defaults of the windowed application, read once at start: each
// "-Key value" pair of the command line, over the values of the
// application's settings file ("launch" section of
// $XDG_CONFIG_HOME/tarq/tarq.conf, one "Key=value" a line). A key given twice
// on the command line keeps its last value. Callable from any thread; never
// throws.
class LaunchOptions {
public:
    LaunchOptions() = default;
    explicit LaunchOptions(LaunchValues values) : m_values(std::move(values)) {}

    static LaunchOptions fromCommandLine(const std::vector<std::string>& arguments,
                                         const std::optional<std::filesystem::path>& settingsFile);
    // The settings file of the current user; nothing without a home.
    static std::optional<std::filesystem::path> defaultSettingsFile();

    // Typed reads after the rules of a defaults system: a text read as a
    // Boolean is true for "YES"/"true"/"1" (any case) and for a number other
    // than 0; a number read as a text is written in decimal.
    std::optional<std::string> string(std::string_view key) const;
    bool boolean(std::string_view key) const;
    // A number, or a text that reads wholly as one; else nothing.
    std::optional<double> number(std::string_view key) const;
    // The stored value only when it is a number (a text does not count).
    std::optional<double> storedNumber(std::string_view key) const;

    // "TARQWindowSize": width "x" height, lower or upper case; see the source.
    std::optional<std::pair<double, double>> windowSize() const;
    // "TARQShotDelay" when stored as a number, else 3 seconds.
    double shotDelay() const;

    const LaunchValues& values() const { return m_values; }

private:
    LaunchValues m_values;
};

// The data folder of the window, and of the background agent, so that both
// serve the same one: the launch default TARQDataDir (a relative path taken
// from the current folder), else the default data folder (TARQ_DATA_DIR,
// else the user's data home).
std::filesystem::path chosenDataFolder(const LaunchOptions& launch);

// The default size of the main window when TARQWindowSize gives none.
inline constexpr std::pair<int, int> kDefaultWindowSize{1320, 840};
inline constexpr std::pair<int, int> kMinimumWindowSize{980, 620};

} // namespace tarq::app
