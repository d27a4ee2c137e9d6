#include "features/settings/DiagnosticsPane.h"
#include "features/settings/DiagnosticsReport.h"
#include "features/settings/tests/SettingsFixture.h"

#include "ui/tests/Shots.h"

#include "core/Redactor.h"

#include "tests/support/ListedProvider.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tarq::features::settings {
namespace {

using test::eventually;
using test::find;

DiagnosticsReport sample() {
    DiagnosticsReport report;
    report.appVersion = "1.0";
    report.build = "7";
    report.system = "Debian GNU/Linux 12 (bookworm)";
    report.architecture = "x86_64";
    report.dataFolder = "~/.local/share/TARQ Automation";
    report.toolsByFamily = {{"browser", 1}, {"git", 2}};
    report.toolTotal = 3;
    report.permissions = {{DesktopPermission::accessibility, desktop::PermissionStatus::granted},
                          {DesktopPermission::screenRecording, desktop::PermissionStatus::denied},
                          {DesktopPermission::appleEvents, desktop::PermissionStatus::unknown},
                          {DesktopPermission::fullDiskAccess, desktop::PermissionStatus::notDetermined},
                          {DesktopPermission::notifications, desktop::PermissionStatus::granted}};
    report.installedSkills = 2;
    report.databaseBytes = 4096;
    report.auditEntries = 12;
    return report;
}

TEST(DiagnosticsReportTest, RendersTenLinesOrElevenWithARecoveryNote) {
    auto report = sample();
    const std::string text = report.text();
    EXPECT_FALSE(text.ends_with('\n'));
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 10u) << text;
    EXPECT_EQ(lines[0], "TARQ OS Automation — diagnostics");
    EXPECT_EQ(lines[1], "Version: 1.0 (7)");
    EXPECT_EQ(lines[2], "Linux: Debian GNU/Linux 12 (bookworm) · x86_64");
    EXPECT_EQ(lines[4], "Providers with a key: none");
    EXPECT_EQ(lines[5], "Tools: 3 — browser 1, git 2");
    EXPECT_EQ(lines[8], "Scheduler active in this process: no");
    EXPECT_EQ(lines[9], "Linux permissions: accessibility=granted, screenRecording=denied, appleEvents=unknown, "
                        "fullDiskAccess=notDetermined, notifications=granted");

    report.databaseBytes.reset();
    report.recoveryNote = "the damaged file was set aside";
    report.configuredProviders = {"OpenAI"};
    const std::string recovered = report.text();
    EXPECT_TRUE(recovered.ends_with("\nStore recovery: the damaged file was set aside")) << recovered;
    EXPECT_NE(recovered.find("Database: unknown · Audit entries: 12"), std::string::npos);
    EXPECT_NE(recovered.find("Providers with a key: OpenAI"), std::string::npos);

    report.toolsByFamily.clear();
    report.toolTotal = 0;
    EXPECT_NE(report.text().find("\nTools: 0 — \n"), std::string::npos);
}

TEST(DiagnosticsReportTest, FamiliesAreTheTextBeforeTheFirstDot) {
    struct Case {
        const char* id;
        const char* family;
    };
    for (const auto& [id, family] : std::vector<Case>{
             {"git.status", "git"}, {".hidden.tool", "hidden"}, {"plain", "plain"}, {"", ""}, {"...", ""}})
        EXPECT_EQ(DiagnosticsReport::family(id), family) << id;
}

struct DiagnosticsPaneTest : test::SettingsFixture {};

TEST_F(DiagnosticsPaneTest, GathersTheReportAndCopiesItsText) {
    const auto made = DiagnosticsReport::make(*container, {}, DiagnosticsInputs::ofThisBuild());
    EXPECT_GT(made.toolTotal, 0);
    EXPECT_TRUE(std::is_sorted(made.toolsByFamily.begin(), made.toolsByFamily.end()));
    EXPECT_EQ(made.permissions.size(), 5u);
    EXPECT_EQ(made.recoveryNote, std::nullopt);
    const std::string text = made.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9) << text;

    DiagnosticsPane pane(settingsServices());
    auto* copy = find<QPushButton>(pane, "settings.diagnostics.copy");
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_NE(pane.findChild<QWidget*>("settings.diagnostics.skeleton"), nullptr);
    pane.setFixedSize(1000, 900);
    for (bool dark : {false, true})
        ui::ShotRenderer::render(pane, {1000, 900}, dark, 0,
                                 ui::test::shotsFolder() / (std::string("settings-diagnostics-skeleton") + (dark ? "-dark.png" : "-light.png")));
    ASSERT_TRUE(eventually([&] { return pane.report().has_value(); }, 60000));
    EXPECT_TRUE(copy->isEnabled());
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), pane.report()->text());
    EXPECT_EQ(copy->text(), "Copied");
    for (bool dark : {false, true})
        ui::ShotRenderer::render(pane, {1000, 900}, dark, 0.1,
                                 ui::test::shotsFolder() / (std::string("settings-diagnostics") + (dark ? "-dark.png" : "-light.png")));

    // A recovery note shows as a warning, redacted like the copied text.
    Redactor::shared().registerSecret("diagnostics-secret-0123456789");
    auto recovered = sample();
    recovered.recoveryNote = Redactor::shared().redact("set aside: diagnostics-secret-0123456789");
    pane.showReport(recovered);
    EXPECT_NE(pane.findChild<QWidget*>("settings.diagnostics.recovery"), nullptr);
    EXPECT_EQ(recovered.text().find("diagnostics-secret"), std::string::npos);
    for (bool dark : {false, true})
        ui::ShotRenderer::render(pane, {1000, 900}, dark, 0.1,
                                 ui::test::shotsFolder() / (std::string("settings-diagnostics-recovery") + (dark ? "-dark.png" : "-light.png")));
}

TEST_F(DiagnosticsPaneTest, AVendorThatRefusedItsKeyIsListedAsRefused) {
    container->providers().registerProvider(std::make_shared<tarq::test::RefusingProvider>(ProviderID::openai()));
    container->providers().registerProvider(
        std::make_shared<tarq::test::ListedProvider>(ProviderID::anthropic(), std::vector<ModelInfo>{}));
    container->providers().models(ProviderID::openai(), true);
    bool refreshed = false;
    app->refreshShared([&] { refreshed = true; });
    ASSERT_TRUE(eventually([&] { return refreshed; }));
    DiagnosticsPane pane(settingsServices());
    ASSERT_TRUE(eventually([&] { return pane.report().has_value(); }, 60000));
    EXPECT_EQ(pane.report()->configuredProviders, (std::vector<std::string>{"Anthropic", "OpenAI (key refused)"}));
    EXPECT_NE(pane.report()->text().find("Providers with a key: Anthropic, OpenAI (key refused)"), std::string::npos);
}

} // namespace
} // namespace tarq::features::settings
