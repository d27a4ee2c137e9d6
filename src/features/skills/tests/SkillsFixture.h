#pragma once

// The skills screens over a real services container booted in a temporary
// data folder: its skill store, registry, audit log and sandboxed runner.
// Packages are small bash skills ("skill.echo") whose one test passes.

#include "features/skills/SkillsModel.h"

#include "ui/Background.h"
#include "ui/tests/FakeAppServices.h"

#include "services/TARQServices.h"
#include "skills/SkillPackage.h"
#include "skills/SkillStore.h"
#include "tools/ToolRegistry.h"
#include "security/AuditLog.h"

#include "tests/support/TempDir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarq::features::skills::test {

inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 60000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

class SkillsFixture : public ::testing::Test {
protected:
    // Loads and installs still on the pool use the container.
    ~SkillsFixture() override { ui::backgroundPool().waitForDone(); }

    void SetUp() override { services = ui::test::bootContainer(folder / "data"); }

    static SkillManifest echoManifest(const std::string& version) {
        SkillManifest manifest;
        manifest.id = "skill.echo";
        manifest.name = "Echo";
        manifest.version = version;
        manifest.summary = "Answers with a zebrafinch of a reply";
        manifest.runtime = "bash";
        manifest.entry = "main.sh";
        manifest.inputSchema = JSONSchema(JSONValue::object({{"type", "object"}}));
        manifest.outputSchema = JSONSchema(JSONValue::object({{"type", "object"}}));
        manifest.timeoutSeconds = 30;
        tarq::skills::SkillTestCase check;
        check.name = "prints ok";
        check.expectOutput = {{"ok", JSONValue(true)}};
        manifest.tests = {check};
        return manifest;
    }

    static std::map<std::string, std::string> echoSources(const std::string& script = "echo '{\"ok\":true}'") {
        return {{"main.sh", script + "\n"}};
    }

    // A draft in the store, tested and ready.
    SkillDraft draft(const std::string& version = "1.0.0") {
        return services->skills().propose(echoManifest(version), echoSources(), "user");
    }

    // Installed through the store alone (no audit, no screen).
    void installDirectly(const std::string& version) {
        services->skills().install(draft(version).id);
        services->refreshSkillTools();
    }

    // A package folder to import.
    std::filesystem::path packageFolder(const std::string& version = "1.0.0") {
        const std::filesystem::path target = folder / ("package-" + version);
        tarq::skills::SkillPackage::write(echoManifest(version), echoSources(), target);
        return target;
    }

    bool registered(const std::string& identifier) {
        for (const ToolManifest& manifest : services->registry().manifests())
            if (manifest.identifier == identifier)
                return true;
        return false;
    }

    std::vector<AuditEntry> audit() { return services->audit().entries(1000); }

    // Runs one model action and waits for its end.
    static void wait(const std::function<void(std::function<void()>)>& action) {
        bool done = false;
        action([&done] { done = true; });
        ASSERT_TRUE(eventually([&] { return done; }));
    }

    tarq::test::TempDir folder;
    std::shared_ptr<services::TARQServices> services;
};

} // namespace tarq::features::skills::test
