// The tool documentation card: its argument rows, what it shows and leaves
// out, its size and place over its parent, and renders in light and dark.

#include "features/code/studio/ToolDocCard.h"

#include "ui/ThemedLabel.h"
#include "ui/tests/Shots.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tarq::features::code {
namespace {

using Argument = ToolDocCard::Argument;

JSONValue property(const char* type, std::optional<JSONValue> description = std::nullopt) {
    auto node = JSONValue::object({{"type", type}});
    if (description)
        node.asObject()->insert_or_assign("description", *description);
    return node;
}

ToolManifest manifestWith(JSONValue schema) {
    ToolManifest manifest;
    manifest.identifier = "files.copy";
    manifest.name = "Copy files";
    manifest.summary = "Copies files or folders into a destination folder, keeping their names.";
    manifest.inputSchema = JSONSchema(std::move(schema));
    manifest.sideEffect = SideEffect::write;
    manifest.defaultTier = ApprovalTier::consequential;
    return manifest;
}

TEST(ToolDocCardTest, ArgumentRowsPutTheRequiredFirstThenTheRestByName) {
    struct Case {
        const char* label;
        JSONValue schema;
        std::vector<Argument> rows;
    };
    const std::vector<Case> cases{
        {"no properties", JSONValue::object({{"type", "object"}, {"required", JSONValue::array({"a"})}}), {}},
        {"properties not an object", JSONValue::object({{"properties", JSONValue::array({"a"})}}), {}},
        {"required in its order, a missing name skipped, then sorted",
         JSONValue::object({
             {"properties", JSONValue::object({{"zeta", property("string", "Last by name.")},
                                               {"beta", property("integer")},
                                               {"to", property("string", "Where to.")},
                                               {"alpha", property("boolean", JSONValue(3))},
                                               {"from", property("string")}})},
             {"required", JSONValue::array({"to", "nowhere", 7, "from"})},
         }),
         {{"to", "string", true, "Where to."},
          {"from", "string", true, ""},
          {"alpha", "boolean", false, ""},
          {"beta", "integer", false, ""},
          {"zeta", "string", false, "Last by name."}}},
        {"required not an array", JSONValue::object({{"properties", JSONValue::object({{"b", property("string")}, {"a", property("string")}})},
                                                     {"required", "b"}}),
         {{"a", "string", false, ""}, {"b", "string", false, ""}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToolDocCard::arguments(manifestWith(c.schema)), c.rows) << c.label;
}

TEST(ToolDocCardTest, ShowsWhatTheManifestHasAndNothingElse) {
    QWidget editor;
    editor.resize(900, 600);
    bool closed = false;

    // Bare: no permissions, no dry run, no arguments.
    ToolDocCard bare(manifestWith(JSONValue::object({{"type", "object"}})), [&] { closed = true; }, &editor);
    EXPECT_EQ(bare.width(), 380);
    EXPECT_TRUE(qobject_cast<QGraphicsDropShadowEffect*>(bare.graphicsEffect()));
    EXPECT_EQ(bare.accessibleName(), "Tool documentation");
    auto* identifier = bare.findChild<QLabel*>("code.toolDoc.identifier");
    ASSERT_TRUE(identifier);
    EXPECT_EQ(identifier->text(), "files.copy");
    EXPECT_TRUE(identifier->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(bare.findChild<QLabel*>("code.toolDoc.name")->text(), "Copy files");
    EXPECT_FALSE(bare.findChild<QWidget*>("code.toolDoc.permissions"));
    EXPECT_FALSE(bare.findChild<QWidget*>("code.toolDoc.dryRun"));
    EXPECT_FALSE(bare.findChild<QWidget*>("code.toolDoc.argumentsHeading"));
    EXPECT_FALSE(bare.findChild<QWidget*>("code.toolDoc.arguments"));
    EXPECT_TRUE(bare.findChild<QWidget*>("code.toolDoc.sideEffect"));
    auto* close = bare.findChild<QToolButton*>("code.toolDoc.close");
    ASSERT_TRUE(close);
    EXPECT_EQ(close->accessibleName(), "Close the documentation");
    close->click();
    EXPECT_TRUE(closed);

    // Full: Linux permissions in the manifest's order, dry run, and more
    // arguments than 190 pixels hold, which scroll inside the card.
    auto properties = JSONValue::object({});
    for (int index = 0; index < 14; ++index)
        properties.asObject()->insert_or_assign("option" + std::to_string(index),
                                                property("string", "A setting that changes how the copy is made."));
    ToolManifest full = manifestWith(JSONValue::object({{"properties", properties}}));
    full.macPermissions = {DesktopPermission::screenRecording, DesktopPermission::accessibility};
    full.supportsDryRun = true;
    ToolDocCard card(full, [] {}, &editor);
    editor.show();
    EXPECT_EQ(card.findChild<QLabel*>("code.toolDoc.permissions.text")->text(),
              "Linux permissions: screenRecording, accessibility");
    EXPECT_TRUE(card.findChild<QWidget*>("code.toolDoc.dryRun"));
    auto* arguments = card.findChild<QScrollArea*>("code.toolDoc.arguments");
    ASSERT_TRUE(arguments);
    EXPECT_EQ(arguments->height(), 190);
    EXPECT_GT(arguments->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(card.findChildren<QWidget*>(QRegularExpression("^code\\.toolDoc\\.argument\\.")).size(), 14);
}

TEST(ToolDocCardTest, KeepsToTheTopRightOfItsParent) {
    QWidget editor;
    editor.resize(900, 600);
    ToolDocCard card(manifestWith(JSONValue::object({})), [] {}, &editor);
    editor.show(); // a hidden widget keeps its resize events until it is shown
    EXPECT_EQ(card.pos(), QPoint(900 - 380 - 16, 16));
    editor.resize(700, 500);
    EXPECT_EQ(card.pos(), QPoint(700 - 380 - 16, 16));
    editor.resize(300, 500); // narrower than the card: it keeps its left inset
    EXPECT_EQ(card.pos(), QPoint(16, 16));
}

TEST(ToolDocCardTest, Renders) {
    ToolManifest manifest = manifestWith(JSONValue::object({
        {"properties", JSONValue::object({{"sources", JSONValue::object({{"type", "array"},
                                                                       {"items", JSONValue::object({{"type", "string"}})},
                                                                       {"description", "Files or folders to copy."}})},
                                          {"destination", property("string", "The folder that receives the copies.")},
                                          {"overwrite", property("boolean", "Replace files of the same name.")},
                                          {"mode", JSONValue::object({{"type", "string"},
                                                                      {"enum", JSONValue::array({"copy", "link"})}})}})},
        {"required", JSONValue::array({"sources", "destination"})},
    }));
    manifest.macPermissions = {DesktopPermission::fullDiskAccess};
    manifest.supportsDryRun = true;
    ui::test::renderBoth("code-tooldoc-card", {460, 460}, [&] {
        auto* host = new QWidget();
        host->setMinimumSize(460, 460); // the renderer centres its view at its size hint
        new ToolDocCard(manifest, [] {}, host);
        return host;
    });
}

} // namespace
} // namespace tarq::features::code
