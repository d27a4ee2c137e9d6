#include "app/CommandLineHelp.h"

#include "app/BackgroundAgent.h"
#include "app/LaunchOptions.h"

#include "features/settings/BuildInfo.h"

#include <fmt/format.h>

#include <filesystem>

namespace tarq::app {

InformationRequest informationRequest(const std::vector<std::string>& arguments) {
    bool version = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h")
            return InformationRequest::help;
        if (argument == "--version") {
            version = true;
            continue;
        }
        // A launch default's value is not an option, whatever it reads.
        if (argument.size() >= 2 && argument[0] == '-' && argument[1] != '-')
            ++i;
    }
    return version ? InformationRequest::version : InformationRequest::none;
}

std::string usageText(const std::vector<std::string>& arguments) {
    const std::string program =
        arguments.empty() ? "tarq" : std::filesystem::path(arguments.front()).filename().string();
    const auto settingsFile = LaunchOptions::defaultSettingsFile();
    const std::string settingsPlace =
        settingsFile ? settingsFile->string() : "none: neither XDG_CONFIG_HOME nor HOME is set";
    const auto launch = LaunchOptions::fromCommandLine(arguments, settingsFile);
    return fmt::format(
        "Usage: {0} [-Key value]...\n"
        "       {0} --background-agent\n"
        "       {0} --help | --version\n"
        "\n"
        "Without an option, {0} opens the TARQ OS Automation window. The window needs a desktop\n"
        "session (DISPLAY or WAYLAND_DISPLAY set); one window serves a data folder, and a second\n"
        "start on the same folder brings that window forward.\n"
        "\n"
        "Options:\n"
        "  --background-agent  Runs saved automations on their schedules without a window, on\n"
        "                      the data folder the window uses. Needs no display; SIGTERM,\n"
        "                      SIGINT or SIGHUP ends it. It works only while this is on:\n"
        "                      {1}\n"
        "  --helper-paths      Lists where this program finds its helper programs and modules.\n"
        "  --help, -h          Shows this text and ends.\n"
        "  --version           Shows the version and ends.\n"
        "\n"
        "Launch defaults are \"-Key value\" pairs on the command line, over the \"Key=value\" lines\n"
        "of the settings file (a key given twice on the command line keeps its last value).\n"
        "Settings file: {2}\n"
        "  -TARQDataDir PATH       The data folder (a relative path is taken from the current folder).\n"
        "  -TARQSection NAME       The section shown first: dashboard, chat, workflows, code, runs,\n"
        "                          scheduler, agents, skills, learn, permissions or settings.\n"
        "  -TARQAppearance MODE    light or dark, in place of the appearance in Settings.\n"
        "  -TARQWindowSize WxH     The window's first size in pixels, for example 1320x840.\n"
        "  -TARQSkipOnboarding YES Opens without the first-run guide.\n"
        "  -TARQShot FILE          Writes a PNG of the window to FILE after -TARQShotDelay seconds\n"
        "                          (3 unless given), then ends; -TARQShotHold SECONDS keeps the\n"
        "                          window open that long in place of the picture.\n"
        "  -TARQUITest YES         Keeps API keys under the keyring service of interface tests.\n"
        "\n"
        "The data folder is the first of:\n"
        "  1. the launch default TARQDataDir;\n"
        "  2. the environment variable TARQ_DATA_DIR, when set and not empty;\n"
        "  3. $XDG_DATA_HOME/TARQ Automation, when XDG_DATA_HOME is an absolute path;\n"
        "  4. ~/.local/share/TARQ Automation.\n"
        "With these options it is: {3}\n"
        "A data folder that does not exist is made when the window or the agent starts.\n",
        program, BackgroundAgent::kSettingName, settingsPlace, chosenDataFolder(launch).string());
}

std::string versionText() {
    const std::string version = features::settings::BuildInfo::version();
    const std::string build = features::settings::BuildInfo::build();
    return fmt::format("TARQ OS Automation {}{}\n", version.empty() ? "(version not recorded)" : version,
                       build.empty() ? "" : fmt::format(" (build {})", build));
}

} // namespace tarq::app
