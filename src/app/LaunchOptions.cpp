#include "app/LaunchOptions.h"

#include "services/TARQPaths.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace tarq::app {

namespace {

std::string lowered(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The whole text as a decimal number; nothing for blanks, partial numbers,
// hexadecimal, infinities and NaN.
std::optional<double> decimalNumber(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    const bool decimalOnly = std::ranges::all_of(text, [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
               c == 'e' || c == 'E';
    });
    if (!decimalOnly)
        return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

bool requestsBackgroundAgent(const std::vector<std::string>& arguments) {
    return std::ranges::find(arguments, kBackgroundAgentArgument) != arguments.end();
}

LaunchValue launchValueFromText(std::string_view text) {
    if (text == "true" || text == "YES")
        return true;
    if (text == "false" || text == "NO")
        return false;
    if (auto number = decimalNumber(text))
        return *number;
    return std::string(text);
}

LaunchOptions LaunchOptions::fromCommandLine(const std::vector<std::string>& arguments,
                                             const std::optional<std::filesystem::path>& settingsFile) {
    LaunchValues values;
    if (settingsFile) {
        std::ifstream in(*settingsFile);
        std::string line;
        while (std::getline(in, line)) {
            const std::string entry = trimmed(line);
            if (entry.empty() || entry.front() == '#' || entry.front() == ';' || entry.front() == '[')
                continue;
            const auto equals = entry.find('=');
            if (equals == std::string::npos)
                continue;
            values[trimmed(entry.substr(0, equals))] = launchValueFromText(trimmed(entry.substr(equals + 1)));
        }
    }
    // The program path is not an option; a key is a single dash and a name.
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        const std::string& key = arguments[i];
        if (key.size() < 2 || key[0] != '-' || key[1] == '-')
            continue;
        values[key.substr(1)] = launchValueFromText(arguments[i + 1]);
        ++i;
    }
    return LaunchOptions(std::move(values));
}

std::filesystem::path chosenDataFolder(const LaunchOptions& launch) {
    const auto dataDir = launch.string("TARQDataDir");
    return dataDir ? std::filesystem::path(*dataDir) : services::TARQPaths::defaultPaths().root;
}

std::optional<std::filesystem::path> LaunchOptions::defaultSettingsFile() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::filesystem::path(config) / "tarq" / "tarq.conf";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config" / "tarq" / "tarq.conf";
    return std::nullopt;
}

std::optional<std::string> LaunchOptions::string(std::string_view key) const {
    const auto found = m_values.find(key);
    if (found == m_values.end())
        return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&found->second))
        return *text;
    if (const auto* flag = std::get_if<bool>(&found->second))
        return *flag ? "1" : "0";
    const double number = std::get<double>(found->second);
    return fmt::format("{}", number);
}

bool LaunchOptions::boolean(std::string_view key) const {
    const auto found = m_values.find(key);
    if (found == m_values.end())
        return false;
    if (const auto* flag = std::get_if<bool>(&found->second))
        return *flag;
    if (const auto* number = std::get_if<double>(&found->second))
        return *number != 0;
    const std::string text = lowered(std::get<std::string>(found->second));
    return text == "yes" || text == "true" || text == "1";
}

std::optional<double> LaunchOptions::number(std::string_view key) const {
    if (auto stored = storedNumber(key))
        return stored;
    const auto found = m_values.find(key);
    if (found == m_values.end())
        return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&found->second))
        return decimalNumber(trimmed(*text));
    return std::get<bool>(found->second) ? 1.0 : 0.0;
}

std::optional<double> LaunchOptions::storedNumber(std::string_view key) const {
    const auto found = m_values.find(key);
    if (found == m_values.end())
        return std::nullopt;
    if (const auto* number = std::get_if<double>(&found->second))
        return *number;
    return std::nullopt;
}

// Lower-cased, split at every "x" with empty pieces dropped; pieces that are
// not numbers (spaces make a piece no number) are skipped; exactly two
// numbers left give the size.
std::optional<std::pair<double, double>> LaunchOptions::windowSize() const {
    const auto text = string("TARQWindowSize");
    if (!text)
        return std::nullopt;
    const std::string value = lowered(*text);
    std::vector<double> numbers;
    std::size_t start = 0;
    while (start <= value.size()) {
        const auto end = std::min(value.find('x', start), value.size());
        if (end > start) {
            if (auto number = decimalNumber(std::string_view(value).substr(start, end - start)))
                numbers.push_back(*number);
        }
        start = end + 1;
    }
    if (numbers.size() != 2 || numbers[0] <= 0 || numbers[1] <= 0)
        return std::nullopt;
    return std::pair{numbers[0], numbers[1]};
}

double LaunchOptions::shotDelay() const {
    const auto delay = storedNumber("TARQShotDelay");
    if (!delay || *delay < 0)
        return 3;
    return *delay;
}

} // namespace tarq::app
