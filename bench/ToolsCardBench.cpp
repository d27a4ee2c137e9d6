// One click on a family box of the agent editor's tools card with 400 tools in
// 40 families, every family expanded: the new pattern list, every box state,
// pill and count of the card updated in place. Beside it, the same check
// states set on a prebuilt QTreeWidget of the same shape (the floor a plain
// item view gives).

#include "features/agents/AgentsModel.h"
#include "features/agents/ToolsCard.h"
#include "features/agents/TriStateBox.h"

#include "services/TARQServices.h"

#include "platform/InMemorySignal.h"

#include "WidgetBench.h"

#include <QApplication>
#include <QEventLoop>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

using namespace tarq;
using namespace tarq::features::agents;

constexpr int kFamilies = 40;
constexpr int kToolsPerFamily = 10;

class StubTool final : public TARQTool {
public:
    StubTool(int family, int tool) {
        m_manifest.identifier = fmt::format("family{:02}.tool{:02}", family, tool);
        m_manifest.name = "Stub";
        m_manifest.version = "1.0.0";
        m_manifest.summary = "Does nothing; stands in for a registered tool.";
        m_manifest.family = fmt::format("family{:02}", family);
        m_manifest.inputSchema = JSONSchema::object({}, {}, false);
    }
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput&, const ToolExecutionContext&) const override {
        return {{}, ApprovalTier::readOnly, "Nothing"};
    }
    ToolResult execute(const ToolInput&, const ToolExecutionContext&) const override {
        return ToolResult::success(JSONValue::object(), "Done.");
    }

private:
    ToolManifest m_manifest;
};

QApplication& application() { return bench::widgetApplication("ToolsCardBench"); }

struct Card {
    std::filesystem::path folder;
    std::unique_ptr<services::TARQServices> services;
    std::unique_ptr<AgentsModel> model;
    std::unique_ptr<ToolsCard> card;

    Card() {
        application();
        folder = std::filesystem::temp_directory_path() / fmt::format("tarq-toolscard-bench-{}", ::getpid());
        services::ServiceOptions options;
        options.keychainService = "tarq-bench";
        options.changeSignal = std::make_shared<platform::InMemorySignal>();
        options.adjustToolLists = [](services::ToolLists& lists) {
            lists = {};
            for (int family = 0; family < kFamilies; ++family)
                for (int tool = 0; tool < kToolsPerFamily; ++tool)
                    lists.general.push_back(std::make_shared<StubTool>(family, tool));
        };
        services = services::TARQServices::bootstrap(services::TARQPaths{folder / "data"}, options);
        model = std::make_unique<AgentsModel>(*services);
        QEventLoop loop;
        model->reload([&] { loop.quit(); });
        loop.exec();
        model->newProfile();
        model->editDraft([](AgentProfile& draft) { draft.toolPatterns = {"*"}; });
        std::set<std::string> expanded;
        for (int family = 0; family < kFamilies; ++family)
            expanded.insert(fmt::format("family{:02}", family));
        card = std::make_unique<ToolsCard>(*model, std::vector<std::string>{"*"}, false, expanded);
        card->resize(900, 800);
    }
    ~Card() {
        card.reset();
        model.reset();
        services->shutdown();
        services.reset();
        std::filesystem::remove_all(folder);
    }
};

void BM_ToolsCardFamilyClick(benchmark::State& state) {
    Card fixture;
    auto* box = fixture.card->findChild<TriStateBox*>("agents.editor.tools.family.family07");
    for (auto _ : state)
        box->click(); // on, off, on … each a new pattern list and a refresh
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToolsCardFamilyClick)->Unit(benchmark::kMicrosecond);

void BM_TreeWidgetFamilyCheck(benchmark::State& state) {
    application();
    QTreeWidget tree;
    tree.resize(900, 800);
    for (int family = 0; family < kFamilies; ++family) {
        auto* parent = new QTreeWidgetItem(&tree, {QString("family%1").arg(family, 2, 10, QChar('0'))});
        parent->setFlags(parent->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        for (int tool = 0; tool < kToolsPerFamily; ++tool) {
            auto* child = new QTreeWidgetItem(parent, {QString("tool%1").arg(tool)});
            child->setCheckState(0, Qt::Checked);
        }
        parent->setExpanded(true);
    }
    auto* family = tree.topLevelItem(7);
    bool on = false;
    for (auto _ : state) {
        for (int tool = 0; tool < family->childCount(); ++tool)
            family->child(tool)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
        on = !on;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TreeWidgetFamilyCheck)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
