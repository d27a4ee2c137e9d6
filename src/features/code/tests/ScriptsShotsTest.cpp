// Renders of the Scripts tab and the skill draft sheet, light and dark.

#include "features/code/scripts/ScriptsView.h"
#include "features/code/scripts/SkillFormView.h"
#include "features/code/tests/ScriptsFixture.h"

#include "ui/AppModel.h"
#include "ui/PreviewEnvironment.h"
#include "ui/manage/FilePanels.h"
#include "ui/tests/Shots.h"

#include <QScrollArea>

namespace tarq::features::code {
namespace {

class ScriptsShotsTest : public test::ScriptsFixture {
protected:
    void SetUp() override {
        ScriptsFixture::SetUp();
        app = ui::PreviewEnvironment::make(services, false);
    }

    void shot(const std::string& name) {
        ui::test::renderBoth(name, {1000, 760}, [this] {
            auto* view = new ScriptsView(*app, *services, model, console, nullptr);
            view->setMinimumSize(1000, 760);
            return view;
        });
    }

    void sheet(const std::string& name, const std::function<void(SkillFormModel&)>& fill) {
        auto form = std::make_unique<SkillFormModel>(WorkbenchLanguage::bash,
                                                     QStringLiteral("#!/bin/bash\ncat\n"));
        fill(*form);
        SkillFormModel* shared = form.get();
        SkillFormView owner(std::move(form), *services);
        ui::test::renderBoth(name, {640, 640}, [&] {
            // A fresh sheet over the same form, as showing it again would be.
            auto copy = std::make_unique<SkillFormModel>(WorkbenchLanguage::bash, shared->source());
            copy->setName(shared->name());
            copy->setSummary(shared->summary());
            copy->setTests(shared->tests());
            copy->setNetwork(shared->network());
            auto* view = new SkillFormView(std::move(copy), *services);
            if (shared->draft() || !shared->problems().empty()) {
                // The outcome is the model's own: submit the copy the same way.
                QSignalSpy done(&view->form(), &SkillFormModel::submitted);
                view->form().submit(*services);
                if (view->form().isSubmitting())
                    (void)done.wait(60000);
            }
            return view;
        });
    }

    std::unique_ptr<ui::AppModel> app;
};

TEST_F(ScriptsShotsTest, RendersTheScriptsTab) {
    shot("scripts-empty");

    model.setLanguage(WorkbenchLanguage::swift);
    shot("scripts-swift");
    model.setLanguage(WorkbenchLanguage::applescript);
    model.setTargets("org.gnome.Nautilus, org.gnome.Calculator");
    model.setNotice(WorkbenchNotice{ui::BannerKind::error,
                                    "The working folder ~/Missing does not exist."});
    shot("scripts-applescript");
    model.setNotice(std::nullopt);

    model.setLanguage(WorkbenchLanguage::bash);
    model.setText("echo \"\\033[32mcoloured\\033[0m output\"\nfor i in 1 2 3; do echo line $i; done\n"
                  "echo problem >&2\nexit 2\n");
    ASSERT_TRUE(start(model.text()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->pendingApprovals().empty(); }, 30000));
    shot("scripts-running-approval");
    ASSERT_TRUE(finishRun());
    shot("scripts-failed");
}

TEST_F(ScriptsShotsTest, RendersTheSkillSheet) {
    sheet("skill-sheet-empty", [](SkillFormModel&) {});
    sheet("skill-sheet-problems", [this](SkillFormModel& form) {
        form.setName("Count");
        form.setTests({SkillTestDraft("first", "[]", true, ""), SkillTestDraft("second", "{}", true, "42")});
        form.submit(*services);
    });
    sheet("skill-sheet-verdict", [this](SkillFormModel& form) {
        form.setName("Fetch a page");
        form.setSummary("Fetches a page and reports its size");
        form.setNetwork("example.com");
        form.setTests({SkillTestDraft("echoes", "{\"a\": 1}", true, "{\"a\": 2}"),
                       SkillTestDraft("fails on purpose", "{}", false, "")});
        QSignalSpy done(&form, &SkillFormModel::submitted);
        form.submit(*services);
        ASSERT_TRUE(done.wait(60000));
        ASSERT_TRUE(form.draft());
    });
}

} // namespace
} // namespace tarq::features::code
