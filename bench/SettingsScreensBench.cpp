// The Settings section's two costs a person feels. A search typed key by key
// into a provider card whose catalogue holds 1,000 models (the card filters,
// updates its list and source line, and the event loop lays out and paints),
// beside a QListView over a QSortFilterProxyModel with a case-insensitive
// fixed-string filter over the same names. And a click on "General", which
// builds the pane anew, beside showing a prebuilt General pane in a
// QStackedWidget. The aims: the search within 1.5x and under 16 ms a key;
// the selection within 2x and under 16 ms.

#include "features/settings/GeneralPane.h"
#include "features/settings/ProviderCard.h"
#include "features/settings/ProvidersModel.h"
#include "features/settings/SettingsView.h"

#include "tests/support/ListedProvider.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QStackedWidget>
#include <QStringListModel>

#include "BootedServices.h"
#include "WidgetBench.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <array>
#include <memory>

namespace {

using namespace tarq;
using bench::settle;
using namespace tarq::features::settings;

constexpr int kModels = 1'000;
constexpr QSize kCardSize(760, 900);
const QString kTyped = "llama 3.1 72";

// 1,000 models over a handful of families, so each key narrows the list a little.
std::vector<ModelInfo> catalogue() {
    static constexpr std::array families{"Llama", "Claude", "GPT", "Mistral", "Gemini",
                                         "Qwen",  "Phi",    "Command", "DeepSeek", "Yi"};
    std::vector<ModelInfo> models;
    models.reserve(kModels);
    for (int i = 0; i < kModels; ++i) {
        const std::string family = families[i % families.size()];
        const int version = i / 100 + 1;
        const std::string name = fmt::format("{} {}.{} {}B Instruct", family, version, i % 7, 8 + (i % 9) * 8);
        auto info = ModelInfo::make(fmt::format("{}/{}-{}.{}-{}b-{:04}", "vendor", family, version, i % 7,
                                                8 + (i % 9) * 8, i),
                                    ProviderID::openrouter(), name, i % 3 != 0, i % 5 == 0, true, "api");
        info.inputPricePerMTok = 0.05 * (i % 40 + 1);
        info.outputPricePerMTok = 0.15 * (i % 40 + 1);
        info.contextWindow = 8192 << (i % 5);
        models.push_back(std::move(info));
    }
    return models;
}

// A container in a fresh data folder whose OpenRouter lists the 1,000 models,
// with the application state started over it.
struct Section : bench::BootedApp {
    Section() : BootedApp("settings-bench") {
        services->providers().registerProvider(
            std::make_shared<test::ListedProvider>(ProviderID::openrouter(), catalogue()));
        start();
    }
    SettingsServices settings() { return SettingsServices{*app, *services, {}, nullptr}; }
};

std::unique_ptr<Section> g_section;

Section& section() {
    bench::widgetApplication("SettingsScreensBench");
    if (!g_section)
        g_section = std::make_unique<Section>();
    return *g_section;
}

void BM_ProviderCardSearchKeyByKey(benchmark::State& state) {
    auto& shared = section();
    ProvidersModel providers(shared.services->providers());
    ProviderCard card(ProviderID::openrouter(), providers, *shared.app, true);
    card.resize(kCardSize);
    card.show();
    QEventLoop loop;
    QObject::connect(&providers, &ProvidersModel::stateChanged, &loop, [&] {
        if (providers.state(ProviderID::openrouter()).catalogLoaded)
            loop.quit();
    });
    if (!providers.state(ProviderID::openrouter()).catalogLoaded)
        loop.exec();
    if (providers.state(ProviderID::openrouter()).models.size() != kModels) {
        state.SkipWithError("the catalogue did not load");
        return;
    }
    auto* search = card.findChild<QLineEdit*>("settings.providers.openrouter.search");
    bench::typeKeyByKey(state, kTyped, [search](const QString& text) { search->setText(text); });
    state.counters["shown"] = static_cast<double>(providers.filtered(ProviderID::openrouter(),
                                                                     kTyped.toStdString()).size());
}
BENCHMARK(BM_ProviderCardSearchKeyByKey)->Unit(benchmark::kMillisecond);

void BM_ProxyListSearchKeyByKey(benchmark::State& state) {
    bench::widgetApplication("SettingsScreensBench");
    QStringList names;
    for (const auto& model : catalogue())
        names << QString::fromStdString(model.displayName + "\n" + model.id);
    QStringListModel source(names);
    bench::ProxyList list(source, QSize(kCardSize.width(), 280));
    bench::typeKeyByKey(state, kTyped, [&list](const QString& text) { list.search(text); });
    list.search(kTyped);
    state.counters["shown"] = list.proxy.rowCount();
}
BENCHMARK(BM_ProxyListSearchKeyByKey)->Unit(benchmark::kMillisecond);

// A click on General from Updates: the old pane goes, the new one is built,
// laid out and painted.
void BM_SelectGeneralRebuildsThePane(benchmark::State& state) {
    auto& shared = section();
    SettingsView view(shared.settings(), SettingsTab::updates);
    view.resize(1100, 800);
    view.show();
    settle();
    for (auto _ : state) {
        view.select(SettingsTab::general);
        settle();
        state.PauseTiming();
        view.select(SettingsTab::updates);
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SelectGeneralRebuildsThePane)->Unit(benchmark::kMillisecond);

void BM_StackedGeneralShown(benchmark::State& state) {
    auto& shared = section();
    QStackedWidget stack;
    stack.addWidget(makeSettingsPane(SettingsTab::updates, shared.settings(), std::nullopt, &stack));
    stack.addWidget(new GeneralPane(shared.settings(), &stack));
    stack.resize(1100 - SettingsView::kSidebarWidth, 800);
    stack.show();
    settle();
    for (auto _ : state) {
        stack.setCurrentIndex(1);
        settle();
        state.PauseTiming();
        stack.setCurrentIndex(0);
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StackedGeneralShown)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tarq::bench::runBenchmarks(argc, argv, [] { g_section.reset(); });
}
