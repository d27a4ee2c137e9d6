#include "features/workflow/canvas/CanvasInput.h"

#include "features/workflow/tests/StudioFixture.h"

#include <cmath>

namespace tarq::features::workflow::test {
namespace {

using tarq::workflow::ForeachStep;

constexpr CanvasModifiers none{};
constexpr CanvasModifiers shift{true, false, false};
constexpr CanvasModifiers control{false, true, false};
constexpr CanvasModifiers alt{false, false, true};

// A trigger, "a" → "b", and a foreach "each" holding "inner".
WorkflowDocument canvasDocument() {
    WorkflowStep each;
    each.id = "each";
    each.kind = ForeachStep{JSONValue("${{ [] }}"), "item", 1, {setStep("inner")}, {}};
    return document("canvas", {setStep("a"), setStep("b", {"a"}), each}, 1);
}

class CanvasInputTest : public StudioTest {
protected:
    void SetUp() override {
        opened(canvasDocument());
        setZoom(1);
    }
    void setZoom(double zoom) {
        CanvasViewport viewport;
        viewport.zoom = zoom;
        viewport.offset = {400, 100};
        model->setViewport(viewport);
    }
    CanvasRect frame(const std::string& id) { return *model->geometry().frame(id); }
    // A canvas point in view points.
    QPointF view(double x, double y) {
        const auto point = model->viewport().viewPoint({x, y});
        return {point.x, point.y};
    }
    QPointF titleOf(const std::string& id) {
        const auto f = frame(id);
        return view(f.minX() + 60, f.minY() + 12);
    }
    std::vector<QString> menuTexts() {
        std::vector<QString> texts;
        for (const auto& item : input.menuItems())
            texts.push_back(item.text);
        return texts;
    }
    CanvasInput input{*model};
};

TEST_F(CanvasInputTest, MoveDragsSnapToTheGridAndEditOnce) {
    struct Case {
        double zoom, distance, moved;
    };
    for (const auto& [zoom, distance, moved] : std::vector<Case>{
             {1, 9, 0}, {1, 10, 20}, {1, -10, -20}, {0.5, 10, 20}, {1, 31, 40}}) {
        setZoom(zoom);
        const auto before = frame("a");
        const auto undo = model->undoStack().size();
        const QPointF start = titleOf("a");
        input.dragMoved(start, start + QPointF(distance / 2, 0), none);
        input.dragMoved(start, start + QPointF(distance, 0), none);
        EXPECT_EQ(model->dragTranslation(), (CanvasVector{moved, 0})) << zoom << " " << distance;
        EXPECT_EQ(frame("a"), before) << "the document waits for the release";
        input.dragEnded(start + QPointF(distance, 0), none);
        EXPECT_TRUE(model->draggingIDs().empty());
        EXPECT_EQ(model->dragTranslation(), CanvasVector{});
        EXPECT_DOUBLE_EQ(frame("a").x, before.x + moved) << zoom << " " << distance;
        EXPECT_EQ(model->undoStack().size(), undo + (moved != 0 ? 1 : 0));
    }
}

TEST_F(CanvasInputTest, TheDragModeIsChosenWhereThePressBegan) {
    const auto each = frame("each");
    const QPointF onContainer = view(each.maxX() - 8, each.maxY() - 8);
    const QPointF empty = view(frame("b").maxX() + 300, frame("b").minY() - 200);
    struct Case {
        const char* label;
        QPointF at;
        CanvasModifiers modifiers;
        bool tool;
        std::size_t mode; // index in CanvasDragMode
    };
    for (const auto& [label, at, modifiers, tool, mode] : std::vector<Case>{
             {"plain node", titleOf("a"), none, false, 3},
             {"shift on a plain node", titleOf("a"), shift, false, 3},
             {"shift on a container", onContainer, shift, false, 2},
             {"container", onContainer, none, false, 3},
             {"empty canvas", empty, none, false, 0},
             {"shift on empty canvas", empty, shift, false, 2},
             {"alt on empty canvas", empty, alt, false, 2},
             {"marquee tool", empty, none, true, 2},
             {"output port", view(frame("a").maxX(), frame("a").midY()), none, false, 1},
         }) {
        setZoom(1); // a pan moved the view
        input.setMarqueeTool(tool);
        input.dragMoved(at, at + QPointF(2, 30), modifiers);
        ASSERT_TRUE(input.mode()) << label;
        EXPECT_EQ(input.mode()->index(), mode) << label;
        input.dragEnded(at + QPointF(2, 30), modifiers);
        EXPECT_FALSE(input.mode()) << label;
        if (model->undoStack().size() > 0)
            model->undo();
    }
}

TEST_F(CanvasInputTest, ConnectionsEndOnACard) {
    const QPointF port = view(frame("b").maxX(), frame("b").midY());
    // Dropped on nothing: no edit, no rubber band left.
    const auto undo = model->undoStack().size();
    input.dragMoved(port, port + QPointF(400, 300), none);
    EXPECT_TRUE(input.connection());
    input.dragEnded(port + QPointF(400, 300), none);
    EXPECT_FALSE(input.connection());
    EXPECT_EQ(model->undoStack().size(), undo);
    // Dropped on its own card: nothing either.
    input.dragMoved(port, titleOf("b"), none);
    input.dragEnded(titleOf("b"), none);
    EXPECT_EQ(model->undoStack().size(), undo);
    // Dropped on "each": it now needs "b".
    input.dragMoved(port, titleOf("each"), none);
    input.dragEnded(titleOf("each"), none);
    EXPECT_EQ(model->document()->step("each")->needs, std::vector<std::string>{"b"});
}

TEST_F(CanvasInputTest, MarqueeSelectsWhatItMeets) {
    const auto a = frame("a");
    const auto b = frame("b");
    const QPointF start = view(a.minX() - 10, std::min(a.minY(), b.minY()) - 30);
    const QPointF end = view(b.maxX() - 10, std::max(a.maxY(), b.maxY()) - 10);
    input.dragMoved(start, end, shift);
    EXPECT_TRUE(input.marquee());
    input.dragEnded(end, none);
    EXPECT_FALSE(input.marquee());
    EXPECT_EQ(model->selection(), (std::set<std::string>{"a", "b"}));
}

TEST_F(CanvasInputTest, ClicksOnTheBreakpointSpotDependOnTheZoom) {
    for (const auto& [zoom, toggles] : std::vector<std::pair<double, bool>>{{0.38, true}, {0.3, false}}) {
        setZoom(zoom);
        model->setSelection({"b"});
        model->setBreakpoints({});
        const auto f = frame("a");
        input.click(view(f.minX() + 14, f.maxY() - 13), none);
        EXPECT_EQ(model->breakpoints().contains("a"), toggles) << zoom;
        EXPECT_EQ(model->selection(), std::set<std::string>{toggles ? "b" : "a"}) << zoom;
    }
    // A trigger has no breakpoint spot.
    const auto trigger = frame("trigger:0");
    input.click(view(trigger.minX() + 14, trigger.maxY() - 13), none);
    EXPECT_EQ(model->selection(), std::set<std::string>{"trigger:0"});
}

TEST_F(CanvasInputTest, ClicksSelectAndClear) {
    input.click(titleOf("a"), none);
    input.click(titleOf("b"), shift);
    EXPECT_EQ(model->selection(), (std::set<std::string>{"a", "b"}));
    const QPointF empty = view(frame("b").maxX() + 300, frame("b").minY() - 200);
    input.click(empty, control);
    EXPECT_EQ(model->selection().size(), 2u) << "an extending click on nothing keeps the selection";
    input.click(empty, none);
    EXPECT_TRUE(model->selection().empty());
    // A double click opens the name field on a step, not on a trigger.
    input.click(titleOf("trigger:0"), none, 2);
    EXPECT_FALSE(input.renamingID());
    input.click(titleOf("b"), none, 2);
    EXPECT_EQ(input.renamingID(), "b");
    EXPECT_EQ(model->selection(), std::set<std::string>{"b"});
    // Any click closes it unsaved.
    input.click(empty, none);
    EXPECT_FALSE(input.renamingID());
}

TEST_F(CanvasInputTest, Keys) {
    model->setSelection({"a"});
    EXPECT_TRUE(input.key(Qt::Key_B, "b", none));
    EXPECT_TRUE(model->breakpoints().contains("a"));
    EXPECT_FALSE(input.key(Qt::Key_B, "B", shift)) << "only a lower-case b";
    EXPECT_TRUE(model->breakpoints().contains("a"));
    EXPECT_TRUE(input.key(Qt::Key_B, "\x02", control));
    EXPECT_FALSE(model->breakpoints().contains("a"));

    // Alt+arrow: one undoable move by 20.
    const auto before = frame("a");
    const auto undo = model->undoStack().size();
    EXPECT_TRUE(input.key(Qt::Key_Right, {}, alt));
    EXPECT_DOUBLE_EQ(frame("a").x, before.x + 20);
    EXPECT_EQ(model->undoStack().size(), undo + 1);
    EXPECT_TRUE(input.key(Qt::Key_Z, "\x1a", control));
    EXPECT_EQ(frame("a"), before);
    EXPECT_TRUE(input.key(Qt::Key_Z, "\x1a", {true, true, false}));
    EXPECT_DOUBLE_EQ(frame("a").x, before.x + 20);

    // Return opens the field for one step only, and keys then go to it.
    model->setSelection({"trigger:0"});
    EXPECT_FALSE(input.key(Qt::Key_Return, "\r", none));
    model->setSelection({"a", "b"});
    EXPECT_FALSE(input.key(Qt::Key_Return, "\r", none));
    model->setSelection({"a"});
    EXPECT_TRUE(input.key(Qt::Key_Return, "\r", none));
    EXPECT_EQ(input.renamingID(), "a");
    EXPECT_FALSE(input.key(Qt::Key_Delete, {}, none));
    EXPECT_TRUE(model->document()->step("a"));
    input.cancelNameEdit();

    EXPECT_TRUE(input.key(Qt::Key_Escape, {}, none));
    EXPECT_TRUE(model->selection().empty());
    EXPECT_TRUE(input.key(Qt::Key_Right, {}, alt)) << "consumed with nothing selected";
    EXPECT_TRUE(input.key(Qt::Key_A, "\x01", control));
    EXPECT_EQ(model->selection().size(), model->graph().nodes.size());
    EXPECT_FALSE(input.key(Qt::Key_Q, "q", none));
}

TEST_F(CanvasInputTest, ContextMenuItems) {
    const auto texts = [this] { return menuTexts(); };
    const std::vector<QString> always{"Add step\u2026", "Select all", "Tidy up layout",
                                      "Zoom to fit"};
    model->setSelection({"trigger:0"});
    auto expected = std::vector<QString>{"Delete"};
    expected.insert(expected.end(), always.begin(), always.end());
    EXPECT_EQ(texts(), expected);

    model->setSelection({});
    EXPECT_EQ(texts(), always);

    model->setSelection({"a", "trigger:0"});
    model->setBreakpoints({"a"});
    expected = {"Rename\u2026", "Remove breakpoint", "Duplicate", "Group into parallel",
                "Wrap in for each", "Delete"};
    expected.insert(expected.end(), always.begin(), always.end());
    EXPECT_EQ(texts(), expected);
    const auto items = input.menuItems();
    EXPECT_TRUE(items[5].destructive && items[5].dividerAfter);

    model->setBreakpoints({});
    EXPECT_EQ(texts()[1], "Add breakpoint");
    input.perform(CanvasMenuAction::toggleBreakpoint);
    EXPECT_TRUE(model->breakpoints().contains("a"));
}

TEST_F(CanvasInputTest, ASecondaryClickOnAnUnselectedStepSelectsItBeforeTheMenu) {
    struct Case {
        const char* label;
        std::set<std::string> before;
        QPointF at;
        std::set<std::string> after;
    };
    const std::vector<Case> cases{
        {"an unselected step", {"a"}, titleOf("b"), {"b"}},
        {"a step of the selection", {"a", "b"}, titleOf("b"), {"a", "b"}},
        {"empty canvas", {"a"}, view(-300, -300), {"a"}},
    };
    for (const Case& c : cases) {
        model->setSelection(c.before);
        input.contextClick(c.at);
        EXPECT_EQ(model->selection(), c.after) << c.label;
    }
    model->setSelection({"a"});
    input.contextClick(titleOf("b"));
    input.perform(CanvasMenuAction::remove);
    EXPECT_TRUE(model->graph().node("a")) << "Delete acts on the step under the pointer";
    EXPECT_FALSE(model->graph().node("b"));
}

TEST_F(CanvasInputTest, TheWheelZoomsAboutThePointer) {
    const QPointF hover(300, 200);
    const auto canvasUnder = [&] {
        const auto& viewport = model->viewport();
        return QPointF((hover.x() - viewport.offset.dx) / viewport.zoom,
                       (hover.y() - viewport.offset.dy) / viewport.zoom);
    };
    const QPointF fixed = canvasUnder();
    struct Case {
        double delta;
        bool precise;
        double zoom;
    };
    for (const auto& [delta, precise, zoom] : std::vector<Case>{
             {1, false, std::exp(0.08)},
             {-50, true, std::exp(-0.5)},
             {-1000, true, 0.1},
             {1000, true, 2.5},
         }) {
        setZoom(1);
        const QPointF start = canvasUnder();
        EXPECT_TRUE(input.wheel({0, delta}, precise, hover, control));
        EXPECT_NEAR(model->viewport().zoom, zoom, 1e-9) << delta;
        EXPECT_NEAR(canvasUnder().x(), start.x(), 1e-9) << delta;
        EXPECT_NEAR(canvasUnder().y(), start.y(), 1e-9) << delta;
    }
    (void)fixed;
    // Alt+wheel may come as horizontal scrolling.
    setZoom(1);
    input.wheel({1, 0}, false, hover, alt);
    EXPECT_NEAR(model->viewport().zoom, std::exp(0.08), 1e-9);
    // Without a modifier it pans: a notch by 8, a precise point by 1.
    setZoom(1);
    input.wheel({0, 2}, false, hover, none);
    EXPECT_EQ(model->viewport().offset, (CanvasVector{400, 116}));
    input.wheel({3, 0}, true, hover, none);
    EXPECT_EQ(model->viewport().offset, (CanvasVector{403, 116}));
}

TEST_F(CanvasInputTest, TheWheelPassesWithoutADocument) {
    open(std::nullopt);
    ASSERT_FALSE(model->document());
    EXPECT_FALSE(input.wheel({0, 1}, false, {10, 10}, none));
}

TEST_F(CanvasInputTest, NameEdits) {
    input.beginNameEdit("trigger:0");
    EXPECT_FALSE(input.renamingID()) << "a trigger has no step name";
    input.beginNameEdit("a");
    ASSERT_EQ(input.renamingID(), "a");
    EXPECT_TRUE(input.commitNameEdit(" \tFetch the list\t "));
    EXPECT_EQ(model->document()->step("a")->name, "Fetch the list");
    EXPECT_EQ(model->document()->step("a")->id, "a");
    EXPECT_FALSE(input.renamingID());
    input.beginNameEdit("a");
    EXPECT_EQ(input.renameText(), "Fetch the list");
    EXPECT_TRUE(input.commitNameEdit("   "));
    EXPECT_FALSE(model->document()->step("a")->name);
}

TEST(CanvasInputArithmeticTest, PercentAndNameField) {
    EXPECT_EQ(CanvasInput::percentText(1), "100 %");
    EXPECT_EQ(CanvasInput::percentText(0.8), "80 %");
    EXPECT_EQ(CanvasInput::percentText(1.25), "125 %");
    EXPECT_EQ(CanvasInput::percentText(0.125), "13 %");
    CanvasViewport viewport;
    viewport.zoom = 0.5;
    viewport.offset = {10, 20};
    // A card 100 view points wide gets the 180-point field, centred.
    const auto field = CanvasInput::nameFieldRect({0, 0, 200, 72}, viewport, 24);
    EXPECT_EQ(field, QRectF(60 - 90, 20 + 20 - 12, 180, 24));
    viewport.zoom = 2;
    EXPECT_DOUBLE_EQ(CanvasInput::nameFieldRect({0, 0, 200, 72}, viewport, 24).width(), 380);
}

} // namespace
} // namespace tarq::features::workflow::test
