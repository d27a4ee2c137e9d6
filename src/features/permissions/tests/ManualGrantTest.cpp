#include "features/permissions/ManualGrant.h"

#include "desktop/AppResolver.h"

#include "core/PathResolver.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarq::features::permissions {
namespace {

struct Case {
    const char* label;
    ManualGrantKind kind;
    QString value;
    // The capability's payload when accepted; else the refusal.
    std::optional<std::string> accepted;
    QString refusal;
};

const QString kHostRefusal = "Enter a host name such as api.example.com, or *.example.com for its "
                             "subdomains. A bare * is not accepted.";
const QString kAppRefusal = "Choose an application, or enter its desktop-file id (for example "
                            "org.gnome.Nautilus).";
const QString kProgramRefusal =
    "Enter one program name or path, without arguments. sudo is never allowed.";

class ManualGrantTest : public ::testing::Test {
protected:
    ManualGrantTest() {
        std::filesystem::create_directories(folder / "applications");
        std::ofstream(folder / "applications" / "gimp.desktop")
            << "[Desktop Entry]\nType=Application\nName=GIMP\nExec=gimp\n";
        std::filesystem::create_directories(folder / "work");
        std::ofstream(folder / "work" / "file.txt") << "x";
        std::filesystem::create_symlink(PathResolver::shared().home() + "/.ssh", folder / "keys");
    }

    void check(const std::vector<Case>& cases) {
        const desktop::AppResolver apps({(folder / "applications").string()});
        for (const auto& row : cases) {
            const auto result = validated(row.kind, row.value, apps);
            if (row.accepted) {
                ASSERT_TRUE(result.has_value())
                    << row.label << ": " << result.error().reason.toStdString();
                EXPECT_EQ(std::string(result->scope()), *row.accepted) << row.label;
            } else {
                ASSERT_FALSE(result.has_value()) << row.label;
                EXPECT_EQ(result.error().reason, row.refusal) << row.label;
            }
        }
    }

    tarq::test::TempDir folder;
};

TEST_F(ManualGrantTest, FoldersAreCanonicalExistingAndNeverProtected) {
    const std::string home = PathResolver::shared().home();
    const QString work = QString::fromStdString((folder / "work").string());
    const std::string resolvedWork = PathResolver::resolveSymlinks((folder / "work").string());
    check({
        {"empty", ManualGrantKind::fileRead, " \n ", std::nullopt, "Choose what the grant applies to."},
        {"a folder", ManualGrantKind::fileWrite, "  " + work + "/ ", resolvedWork, {}},
        {"the whole disk", ManualGrantKind::fileRead, "/", std::nullopt,
         "The whole disk cannot be granted. Choose a folder."},
        {"a file", ManualGrantKind::fileRead, work + "/file.txt", std::nullopt,
         QString::fromStdString(PathResolver::shared().display(resolvedWork + "/file.txt")) +
             " is not an existing folder."},
        {"another user's home", ManualGrantKind::fileRead, "~root/x", std::nullopt,
         "That is not a usable folder path."},
        {"a credential folder, before the existence test", ManualGrantKind::fileDelete,
         "~/.ssh/missing", std::nullopt,
         "~/.ssh/missing is a protected location (credentials or system security data). No grant "
         "can cover it."},
        {"a link into a credential folder", ManualGrantKind::fileRead,
         QString::fromStdString((folder / "keys").string()), std::nullopt,
         "~/.ssh is a protected location (credentials or system security data). No grant can "
         "cover it."},
    });
    // A relative folder starts at home.
    const auto documents = validated(ManualGrantKind::fileRead, ".");
    ASSERT_TRUE(documents.has_value()) << documents.error().reason.toStdString();
    EXPECT_EQ(std::string(documents->scope()), PathResolver::resolveSymlinks(home));
}

TEST_F(ManualGrantTest, HostsAreLowerCaseNamesWithAnOptionalWildcard) {
    check({
        {"capitals", ManualGrantKind::network, "API.Example.COM", "api.example.com", {}},
        {"wildcard", ManualGrantKind::browser, "*.example.com", "*.example.com", {}},
        {"one label", ManualGrantKind::network, "localhost", "localhost", {}},
        {"bare star", ManualGrantKind::network, "*", std::nullopt, kHostRefusal},
        {"star and a dot", ManualGrantKind::network, "*.", std::nullopt, kHostRefusal},
        {"wildcard over a top-level domain", ManualGrantKind::network, "*.com", std::nullopt,
         kHostRefusal},
        {"underscore", ManualGrantKind::network, "my_host.example.com", std::nullopt, kHostRefusal},
        {"trailing dot", ManualGrantKind::network, "example.com.", std::nullopt, kHostRefusal},
        {"label ending in a hyphen", ManualGrantKind::network, "bad-.example.com", std::nullopt,
         kHostRefusal},
        {"wildcard inside", ManualGrantKind::network, "a.*.example.com", std::nullopt, kHostRefusal},
        {"two wildcards", ManualGrantKind::network, "*.*.example.com", std::nullopt, kHostRefusal},
    });
}

TEST_F(ManualGrantTest, ApplicationsProgramsAndLanguages) {
    check({
        {"dotted id keeps its case", ManualGrantKind::appControl, "org.gnome.Nautilus",
         "org.gnome.Nautilus", {}},
        {"installed id without a dot", ManualGrantKind::accessibility, "gimp", "gimp", {}},
        {"unknown id without a dot", ManualGrantKind::appAutomation, "nautilus", std::nullopt,
         kAppRefusal},
        {"dot at the end", ManualGrantKind::appControl, "org.", std::nullopt, kAppRefusal},
        {"program", ManualGrantKind::processExec, "git", "git", {}},
        {"program path", ManualGrantKind::processExec, "/usr/bin/git", "/usr/bin/git", {}},
        {"sudo", ManualGrantKind::processExec, "sudo", std::nullopt, kProgramRefusal},
        {"sudo by path", ManualGrantKind::processExec, "/usr/bin/sudo", std::nullopt,
         kProgramRefusal},
        {"arguments", ManualGrantKind::processExec, "git push", std::nullopt, kProgramRefusal},
        {"pkexec is the tool layer's to refuse", ManualGrantKind::processExec, "pkexec", "pkexec",
         {}},
        {"language", ManualGrantKind::scriptRuntime, "python", "python", {}},
        {"language in capitals", ManualGrantKind::scriptRuntime, "Python", std::nullopt,
         "Choose one of the supported script languages."},
        {"other language", ManualGrantKind::scriptRuntime, "ruby", std::nullopt,
         "Choose one of the supported script languages."},
    });
}

} // namespace
} // namespace tarq::features::permissions
