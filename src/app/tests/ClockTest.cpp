// Every screen writes times on the person's own clock: the hour cycle of
// their time format, the same in the runs, the scheduler, the dashboard and
// the grants. The person's format is read once per process, so each clock is
// seen in a child process started under that locale.

#include "app/tests/ShellFixture.h"

#include "features/dashboard/DashboardModel.h"
#include "features/dashboard/DashboardView.h"
#include "features/permissions/PermissionRows.h"
#include "features/runs/RunWidgets.h"
#include "features/runs/detail/RunFacts.h"
#include "features/scheduler/AgendaBuilder.h"
#include "features/scheduler/SchedulerModel.h"
#include "features/scheduler/TriggerDescriber.h"

#include "ui/RunEventRow.h"

#include "services/TARQServices.h"

#include "core/TimeZone.h"

#include "tests/support/ChildProcess.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

namespace tarq::app {
namespace {

// 13:07:42 today, in UTC (the child's zone).
Date afterOne() {
    const double day = std::floor(Date::now().unixSeconds() / 86400) * 86400;
    return Date::fromUnixSeconds(day + 13 * 3600 + 7 * 60 + 42);
}

void print(const char* screen, const QString& text) {
    fmt::print("clock\t{}\t{}\n", screen, text.toStdString());
}

// The texts each screen shows for 13:07:42, one "clock<TAB>screen<TAB>text" line each.
TARQ_CHILD_BODY(screenClocks) {
    int argc = 1;
    char name[] = "clock";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    const Date at = afterOne();

    RunEvent event;
    event.timestamp = at;
    print("runs timeline", ui::EventRowContent::of(event).time);
    RunRecord run;
    run.startedAt = at;
    for (const auto& fact : features::runs::runFacts(run))
        if (fact.label == "Started")
            print("run detail", fact.value);

    scheduler::Schedule schedule;
    schedule.id = "daily";
    schedule.name = "Daily digest";
    schedule.trigger = scheduler::TriggerCases::Cron{"7 13 * * *", "UTC"};
    print("scheduler card", QString::fromStdString(features::scheduler::SchedulerModel::nextText(
                                schedule, {{"daily", at}}, at.addingSeconds(-10))));
    print("scheduler agenda", QString::fromStdString(features::scheduler::AgendaBuilder::clock(
                                  at, *TimeZone::named("UTC"))));
    print("schedule wording",
          QString::fromStdString(features::scheduler::TriggerDescriber::describe(
              schedule.trigger, features::scheduler::TriggerDescriber::appLocale())));

    PermissionGrant grant;
    grant.id = "g";
    grant.createdAt = at;
    grant.source = "user";
    features::permissions::GrantRow row(grant, std::nullopt, {});
    for (auto* label : row.findChildren<QLabel*>())
        if (label->text().startsWith("Added "))
            print("grant row", label->text());

    fixtures::BootedShell shell;
    services::TARQServices* container = shell.services->container();
    auto sources = features::dashboard::DashboardSources::over(*container);
    sources.upcoming = [schedule, at](std::int64_t) {
        return std::vector<features::dashboard::Firing>{{schedule, at}};
    };
    {
        features::dashboard::DashboardView dashboard(*shell.model, *container, sources);
        dashboard.resize(1280, 800);
        dashboard.show();
        if (!QTest::qWaitFor([&] { return dashboard.data().loaded(); }, 60000))
            return 2;
        for (auto* upcoming :
             dashboard.findChildren<features::runs::RowButton*>("dashboard.upcoming.row"))
            print("dashboard next run", upcoming->accessibleName());
    }
    ui::backgroundPool().waitForDone();
    return 0;
}

// ICU sets the day period off with a narrow no-break space.
std::string plain(std::string text) {
    for (const char* space : {"\u202F", "\u00A0"})
        for (std::size_t at; (at = text.find(space)) != std::string::npos;)
            text.replace(at, std::string_view(space).size(), " ");
    return text;
}

TEST(ClockTest, EveryScreenWritesTimesOnThePersonsClock) {
    const std::vector<std::string> screens{
        "runs timeline",    "run detail", "scheduler card",    "scheduler agenda",
        "schedule wording", "grant row",  "dashboard next run"};
    for (const auto& [locale, twelve] : std::vector<std::pair<std::string, bool>>{
             {"C.UTF-8", false}, {"en_US.UTF-8", true}, {"de_DE.UTF-8", false}}) {
        SCOPED_TRACE(locale);
        const auto child = tarq::test::runChild(
            "screenClocks", {{"LC_ALL", locale}, {"TZ", "UTC"}, {"QT_QPA_PLATFORM", "offscreen"}});
        ASSERT_EQ(child.exitCode, 0) << child.output;
        std::map<std::string, std::string> shown;
        std::istringstream lines(child.output);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("clock\t"))
                continue;
            const auto tab = line.find('\t', 6);
            shown[line.substr(6, tab - 6)] = plain(line.substr(tab + 1));
        }
        for (const auto& screen : screens) {
            ASSERT_TRUE(shown.contains(screen)) << screen << " shows no time:\n" << child.output;
            const std::string& text = shown[screen];
            if (twelve) {
                EXPECT_NE(text.find("1:07"), std::string::npos) << screen << ": " << text;
                EXPECT_NE(text.find("PM"), std::string::npos) << screen << ": " << text;
                EXPECT_EQ(text.find("13:07"), std::string::npos) << screen << ": " << text;
            } else {
                EXPECT_NE(text.find("13:07"), std::string::npos) << screen << ": " << text;
                EXPECT_EQ(text.find("PM"), std::string::npos) << screen << ": " << text;
            }
        }
        // A firing ten seconds ahead has not happened yet, in ICU's words for the locale.
        EXPECT_NE(shown["scheduler card"].find(locale.starts_with("de") ? "(in 10 Sek.)"
                                                                        : "(in 10 sec.)"),
                  std::string::npos)
            << shown["scheduler card"];
    }
}

} // namespace
} // namespace tarq::app
