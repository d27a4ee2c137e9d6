// The Permissions screen's grants tab over 10,000 stored grants, most of them
// consumed one-call grants, with "Active only" off so every one is listed and
// searched: a reload of the stored side with the first screen of rows built,
// beside the blocking read alone; and a search typed key by key (the filter,
// the grouped rows and the first screen laid out and painted) beside a
// QListView over a QSortFilterProxyModel over a QStandardItemModel of the same
// texts. The aim: within 2x of the proxy per keystroke. And the first-run
// wizard opened while the notification server takes 2 s to answer: the time
// to its first painted step beside an empty QDialog of the same size (aim:
// within 2x; nothing waits for the probe).

#include "features/permissions/OnboardingWizard.h"
#include "features/permissions/PermissionsModel.h"
#include "features/permissions/PermissionsScreen.h"
#include "features/permissions/WizardProviderStep.h"

#include "ui/Background.h"
#include "ui/CapabilityDisplay.h"

#include "persistence/TARQStore.h"

#include "core/UUID.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLineEdit>
#include <QStandardItemModel>

#include "BootedServices.h"
#include "WidgetBench.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace tarq;
using bench::settle;
using namespace tarq::features::permissions;

constexpr int kGrants = 10'000;
constexpr QSize kSize(1000, 760);
const QString kTyped = "project-12";

// One grant in twenty is still active (lasting, for a run or a workflow); the
// rest are one-call grants their call consumed.
PermissionGrant grant(int i, Date now) {
    PermissionGrant made;
    made.id = randomUUIDString();
    if (i % 2 == 0)
        made.capability = Capability::FileRead{fmt::format("/home/user/Documents/project-{}/notes.md", i)};
    else
        made.capability = Capability::Network{fmt::format("api{}.example.com", i)};
    made.maxTier = ApprovalTier::consequential;
    made.createdAt = now.addingSeconds(-i);
    made.source = i % 3 == 0 ? "user" : "approval";
    if (i % 20 == 0) {
        switch (i / 20 % 3) {
        case 0: made.scope = GrantScope::Persistent{}; break;
        case 1: made.scope = GrantScope::Run{randomUUIDString()}; break;
        default: made.scope = GrantScope::Workflow{randomUUIDString()}; break;
        }
        made.note = fmt::format("Kept for the weekly report {}", i);
    } else {
        made.scope = GrantScope::Once{randomUUIDString()};
        made.revokedAt = made.createdAt.addingSeconds(1);
    }
    return made;
}

struct Stored : bench::BootedApp {
    Stored() : BootedApp("permissions-bench") {
        const Date now = Date::now();
        for (int i = 0; i < kGrants; ++i)
            services->store().saveGrant(grant(i, now));
        start();
    }
    // The probes answer at once: the desktop's statuses are not what is measured.
    PermissionsServices permissions() { return permissionsAnswering(std::chrono::milliseconds(0)); }
    // The notification server answers after `delay`, as a slow one does.
    PermissionsServices permissionsAnswering(std::chrono::milliseconds delay) {
        auto made = PermissionsServices::of(*services);
        desktop::PermissionProbes probes;
        probes.accessibilityBus = [] { return platform::AccessibilityBusStatus{true, true}; };
        probes.isX11Session = [] { return true; };
        probes.isConfined = [] { return false; };
        probes.notificationServerAnswers = [delay](std::chrono::milliseconds) {
            std::this_thread::sleep_for(delay);
            return true;
        };
        probes.hasAppBundle = [] { return false; };
        made.desktop = std::make_shared<const desktop::DesktopPermissions>(std::move(probes));
        return made;
    }
};

std::unique_ptr<Stored> g_stored;

Stored& stored() {
    bench::widgetApplication("PermissionsScreensBench");
    if (!g_stored)
        g_stored = std::make_unique<Stored>();
    return *g_stored;
}

// The grants tab, loaded, with every grant listed.
std::unique_ptr<PermissionsScreen> grantsTab() {
    auto& shared = stored();
    auto screen = std::make_unique<PermissionsScreen>(*shared.app, shared.permissions(), nullptr,
                                                      PermissionsTab::grants);
    screen->resize(kSize);
    screen->show();
    QEventLoop loop;
    QObject::connect(&screen->model(), &PermissionsModel::loadedChanged, &loop, &QEventLoop::quit);
    if (!screen->model().isLoaded())
        loop.exec();
    screen->model().setActiveOnly(false);
    settle();
    return screen;
}

void BM_GrantsReload(benchmark::State& state) {
    auto screen = grantsTab();
    if (screen->model().grants().size() < kGrants) {
        state.SkipWithError("the grants did not load");
        return;
    }
    for (auto _ : state) {
        QEventLoop loop;
        const auto read = QObject::connect(&screen->model(), &PermissionsModel::dataChanged, &loop,
                                           &QEventLoop::quit);
        screen->model().reloadData();
        loop.exec();
        QObject::disconnect(read);
        settle();
    }
    state.counters["grants"] = static_cast<double>(screen->model().grants().size());
}
BENCHMARK(BM_GrantsReload)->Unit(benchmark::kMillisecond);

void BM_GrantsBlockingRead(benchmark::State& state) {
    const auto services = stored().permissions();
    for (auto _ : state)
        benchmark::DoNotOptimize(PermissionsModel::read(services));
}
BENCHMARK(BM_GrantsBlockingRead)->Unit(benchmark::kMillisecond);

void BM_GrantsSearchKeyByKey(benchmark::State& state) {
    auto screen = grantsTab();
    auto* search = screen->findChild<QLineEdit*>("permissions.grants.search");
    bench::typeKeyByKey(state, kTyped, [search](const QString& text) { search->setText(text); });
    search->setText(kTyped);
    state.counters["shown"] = static_cast<double>(screen->model().visible().size());
}
BENCHMARK(BM_GrantsSearchKeyByKey)->Unit(benchmark::kMillisecond);

void BM_ProxyListSearchKeyByKey(benchmark::State& state) {
    auto& shared = stored();
    QStandardItemModel source;
    for (const auto& made : shared.services->policy().grants()) {
        source.appendRow(new QStandardItem(QString::fromStdString(made.capability.displayString()) + "\n" +
                                           ui::humanDescription(made.capability) + "\n" +
                                           QString::fromStdString(made.source + " " + made.note)));
    }
    bench::ProxyList list(source, kSize);
    bench::typeKeyByKey(state, kTyped, [&list](const QString& text) { list.search(text); });
    list.search(kTyped);
    state.counters["shown"] = list.proxy.rowCount();
}
BENCHMARK(BM_ProxyListSearchKeyByKey)->Unit(benchmark::kMillisecond);

} // namespace

// Opened, laid out and painted while the probe sleeps on a worker; closed
// untimed, once the probe has answered.
void BM_WizardFirstPaint(benchmark::State& state) {
    auto& shared = stored();
    OnboardingServices services;
    services.desktop = shared.permissionsAnswering(std::chrono::seconds(2)).desktop;
    services.makeProviderStep = [&shared](ui::AppModel& app) -> QWidget* {
        return new WizardProviderStep(app, shared.services->providers());
    };
    for (auto _ : state) {
        auto wizard = std::make_unique<OnboardingWizard>(*shared.app, services);
        wizard->resize(wizard->minimumSize());
        wizard->show();
        settle();
        state.PauseTiming();
        wizard.reset();
        // Probes left sleeping must not outlive their wizard.
        ui::backgroundPool().waitForDone();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WizardFirstPaint)->Iterations(8)->Unit(benchmark::kMillisecond);

void BM_EmptyDialogFirstPaint(benchmark::State& state) {
    stored();
    for (auto _ : state) {
        QDialog dialog;
        dialog.resize(640, 520);
        dialog.show();
        settle();
    }
}
BENCHMARK(BM_EmptyDialogFirstPaint)->Iterations(8)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return tarq::bench::runBenchmarks(argc, argv, [] { g_stored.reset(); });
}
