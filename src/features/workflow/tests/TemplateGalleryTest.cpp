#include "features/workflow/studio/TemplateGallery.h"

#include "features/workflow/tests/StudioFixture.h"

#include "ui/Badges.h"
#include "ui/ConfirmDialog.h"
#include "ui/tests/Shots.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>

namespace tarq::features::workflow::test {
namespace {

using tarq::workflow::BuiltInWorkflow;

BuiltInWorkflow made(const std::string& slug, const std::string& title, const std::string& summary,
                     const std::string& yaml) {
    return BuiltInWorkflow{slug, title, summary, yaml};
}

// Three steps at the top, one a loop holding two more; manual, interval and
// login triggers.
std::string digestText() {
    tarq::workflow::ForeachStep each;
    each.items = JSONValue(JSONValue::Array{1, 2});
    each.steps = {setStep("inner1"), setStep("inner2")};
    auto document = test::document("digest", {setStep("first"), setStep("second")}, 1);
    WorkflowStep loop;
    loop.id = "each";
    loop.kind = each;
    document.spec.steps.push_back(loop);
    document.spec.triggers.push_back(tarq::workflow::IntervalTrigger{3600});
    document.spec.triggers.push_back(tarq::workflow::LoginTrigger{});
    return WorkflowCodec::emit(document, WorkflowFormat::yaml);
}

std::vector<BuiltInWorkflow> samples() {
    return {
        made("daily-digest", "Morning Digest", "Summarise the inbox every hour", digestText()),
        made("broken", "Broken one", "", "metadata: ["),
        made("backup", "Backup", "Copies files",
             WorkflowCodec::emit(document("backup", {setStep("copy")}, 1), WorkflowFormat::yaml)),
    };
}

// The built-in examples that this data folder can store.
std::vector<BuiltInWorkflow> storableBuiltIns(services::WorkflowService& service) {
    std::vector<BuiltInWorkflow> kept;
    for (auto& builtIn : tarq::workflow::BuiltInWorkflows::all()) {
        const auto diagnosis = service.diagnose(builtIn.yaml, WorkflowFormat::yaml);
        if (std::ranges::none_of(diagnosis.diagnostics, [](const auto& d) {
                return d.severity == tarq::workflow::WorkflowDiagnostic::Severity::error;
            }))
            kept.push_back(std::move(builtIn));
    }
    return kept;
}

class TemplateGalleryTest : public StudioTest {
protected:
    QString shown(const TemplateGallery& gallery) const {
        return gallery.findChild<QStackedWidget*>()->currentWidget()->objectName();
    }
    QWidget* card(const TemplateGallery& gallery, const std::string& slug) const {
        return gallery.findChild<QWidget*>(QString::fromStdString("workflow.templates.card." + slug));
    }
    QAbstractButton* use(const TemplateGallery& gallery, const std::string& slug) const {
        return gallery.findChild<QAbstractButton*>(QString::fromStdString("workflow.templates.use." + slug));
    }
    QStringList pills(QWidget* card) const {
        QStringList texts;
        for (auto* pill : card->findChildren<ui::Pill*>())
            texts << pill->text();
        return texts;
    }
};

TEST(TemplateFilterTest, KeepsTemplatesWithEveryWordInTitleSummaryOrSlug) {
    const auto templates = samples();
    struct Case {
        std::string query;
        std::vector<std::string> slugs;
    };
    for (const auto& [query, slugs] : std::vector<Case>{
             {" \t ", {"daily-digest", "broken", "backup"}},
             {"DIGEST  inbox", {"daily-digest"}},
             {"inbox digest", {"daily-digest"}},
             {"daily", {"daily-digest"}},  // only in the slug
             {"ning", {"daily-digest"}},   // inside a word
             {"copies backup", {"backup"}},
             {"zzz", {}},
         }) {
        std::vector<std::string> found;
        for (const auto& builtIn : shownTemplates(templates, query))
            found.push_back(builtIn.slug);
        EXPECT_EQ(found, slugs) << query;
    }
    EXPECT_EQ(galleryColumns(0), 1);
    EXPECT_EQ(galleryColumns(615), 1);
    EXPECT_EQ(galleryColumns(616), 2);
}

TEST_F(TemplateGalleryTest, CardsShowPillsMarkersAndWhatDoesNotParse) {
    store(document("digest", {setStep("x")}));
    reload();
    TemplateGallery gallery(*model, samples);
    gallery.show();
    EXPECT_EQ(shown(gallery), "workflow.templates.scroll");
    EXPECT_GE(gallery.width(), 680);

    QWidget* digest = card(gallery, "daily-digest");
    ASSERT_NE(digest, nullptr);
    EXPECT_EQ(pills(digest), (QStringList{"5 steps", "interval", "in your workflows"}));
    EXPECT_NE(digest->findChild<QWidget*>("workflow.templates.preview"), nullptr);
    EXPECT_TRUE(use(gallery, "daily-digest")->isEnabled());

    QWidget* backup = card(gallery, "backup");
    EXPECT_EQ(pills(backup), QStringList{"1 step"}) << "manual triggers make no pill";

    QWidget* broken = card(gallery, "broken");
    EXPECT_TRUE(pills(broken).isEmpty());
    EXPECT_EQ(broken->findChild<QWidget*>("workflow.templates.preview"), nullptr);
    EXPECT_NE(broken->findChild<QWidget*>("workflow.templates.broken"), nullptr);
    EXPECT_EQ(broken->findChild<QLabel*>("workflow.templates.summary")->text(), "broken") << "the slug stands in";
    EXPECT_FALSE(use(gallery, "broken")->isEnabled());

    // The filter, and a query that matches nothing.
    gallery.findChild<QLineEdit*>("workflow.templates.search")->setText("copies");
    EXPECT_EQ(card(gallery, "daily-digest"), nullptr);
    EXPECT_NE(card(gallery, "backup"), nullptr);
    gallery.findChild<QLineEdit*>("workflow.templates.search")->setText("zzz");
    EXPECT_EQ(shown(gallery), "workflow.templates.noMatch");

    // An installed template asks first; Cancel leaves everything.
    gallery.findChild<QLineEdit*>("workflow.templates.search")->setText("");
    use(gallery, "daily-digest")->click();
    ASSERT_NE(gallery.replaceDialog(), nullptr);
    EXPECT_EQ(gallery.replaceDialog()->findChild<QLabel*>("confirm.title")->text(),
              "Replace your copy of “Morning Digest”?");
    EXPECT_EQ(gallery.replaceDialog()->confirmButton()->text(), "Save the template as a new version");
    gallery.replaceDialog()->reject();
    EXPECT_EQ(gallery.replaceDialog(), nullptr);
    EXPECT_FALSE(model->isBusy());
    EXPECT_EQ(workflows().versions("digest").size(), 1u);

    TemplateGallery none(*model, [] { return std::vector<BuiltInWorkflow>{}; });
    EXPECT_EQ(shown(none), "workflow.templates.none");
}

TEST_F(TemplateGalleryTest, InstallsThenReplacesKeepingUnsavedEditsAsADraft) {
    const auto builtIns = storableBuiltIns(workflows());
    ASSERT_FALSE(builtIns.empty());
    const BuiltInWorkflow& chosen = builtIns.front();
    reload();
    model->setShowTemplates(true);
    auto gallery = std::make_unique<TemplateGallery>(*model);
    gallery->show();

    use(*gallery, chosen.slug)->click();
    EXPECT_EQ(gallery->installing(), chosen.slug);
    for (auto* button : gallery->findChildren<QAbstractButton*>()) {
        if (button->objectName().startsWith("workflow.templates.use.")) {
            EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
        }
    }
    EXPECT_TRUE(card(*gallery, chosen.slug)->findChild<QWidget*>("workflow.templates.progress")->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gallery->installing(); }, 30000));
    EXPECT_FALSE(model->showTemplates()) << "installed: the sheet closes";
    ASSERT_TRUE(model->workflowID());
    const std::string installed = *model->workflowID();
    EXPECT_EQ(versions().front().note, "Created from the built-in template");

    // Again, over unsaved edits: asked, then stored, the edits kept.
    describe("mine");
    model->setShowTemplates(true);
    gallery = std::make_unique<TemplateGallery>(*model);
    gallery->show();
    EXPECT_TRUE(pills(card(*gallery, chosen.slug)).contains("in your workflows"));
    use(*gallery, chosen.slug)->click();
    ASSERT_NE(gallery->replaceDialog(), nullptr);
    EXPECT_EQ(gallery->replaceDialog()->findChild<QLabel*>("confirm.message")->text(),
              TemplateGallery::kReplaceMessage);
    gallery->replaceDialog()->confirmButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->showTemplates(); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isBusy(); }, 30000));
    EXPECT_EQ(model->workflowID(), installed);
    EXPECT_EQ(*model->document(), *model->savedDocument()) << "the installed version is shown";
    EXPECT_TRUE(model->hasKeptDraft()) << "the edits wait aside";
    EXPECT_TRUE(model->hasDraft(installed));

    // A template the service does not know: reported, the sheet stays and
    // the buttons come back.
    auto unknown = chosen;
    unknown.slug = "not-shipped";
    model->setShowTemplates(true);
    TemplateGallery failing(*model, [unknown] { return std::vector<BuiltInWorkflow>{unknown}; });
    failing.show();
    ASSERT_TRUE(use(failing, "not-shipped")->isEnabled());
    use(failing, "not-shipped")->click();
    if (failing.replaceDialog())
        failing.replaceDialog()->confirmButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failing.installing() && !model->isBusy(); }, 30000));
    EXPECT_TRUE(model->showTemplates());
    EXPECT_TRUE(use(failing, "not-shipped")->isEnabled());
    EXPECT_EQ(bannerText(), "Template not-shipped was not found.");
}

TEST_F(TemplateGalleryTest, Shots) {
    store(document("digest", {setStep("x")}));
    reload();
    ui::test::renderBoth("gallery", {980, 640}, [&]() -> QWidget* {
        auto* gallery = new TemplateGallery(*model, [] {
            auto all = samples();
            for (auto& builtIn : tarq::workflow::BuiltInWorkflows::all())
                all.push_back(std::move(builtIn));
            return all;
        });
        gallery->setWindowFlags(Qt::Widget);
        gallery->setFixedSize(980, 640);
        return gallery;
    });
    ui::test::renderBoth("gallery-nomatch", {700, 480}, [&]() -> QWidget* {
        auto* gallery = new TemplateGallery(*model, samples);
        gallery->setWindowFlags(Qt::Widget);
        gallery->setFixedSize(700, 480);
        gallery->findChild<QLineEdit*>("workflow.templates.search")->setText("zzz");
        return gallery;
    });
}

} // namespace
} // namespace tarq::features::workflow::test
