#include "features/runs/console/ConsoleTable.h"

#include "features/runs/console/ConsoleModel.h"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace tarq::features::runs {
namespace {

const Date kT0 = Date::fromUnixSeconds(1'700'000'000);

std::vector<ConsoleEntry> lines(int from, int count) {
    std::vector<ConsoleEntry> entries;
    for (int i = from; i < from + count; ++i)
        entries.push_back({"line " + std::to_string(i), Level::stdout, kT0.addingSeconds(i)});
    return entries;
}

// The reader's line stays where it was while lines arrive, also when the
// oldest lines are trimmed from the front of the buffer under it.
TEST(ConsoleTableTest, KeepsTheReadersLineInPlaceAsLinesArriveAndOldOnesGo) {
    ConsoleModel console(300);
    ConsoleTable table(console);
    table.resize(600, 340);
    table.show();
    console.ingest(lines(0, 300));
    console.flush();
    QScrollBar* bar = table.verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));

    constexpr int kRow = 120;
    constexpr int kOffset = 5; // part of the line scrolled past
    bar->setValue(ConsoleTable::kRowHeight * kRow + kOffset);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !console.follow(); })) << bar->value() << " of " << bar->maximum();

    struct Step {
        const char* label;
        int count;
        int trimmed; // rows that left the front of the buffer
    };
    int next = 300;
    int row = kRow;
    for (const Step step : {Step{"the buffer trims 50 lines", 50, 50},
                            Step{"another 30 lines trimmed", 30, 30}}) {
        console.ingest(lines(next, step.count));
        next += step.count;
        console.flush();
        row -= step.trimmed;
        EXPECT_EQ(bar->value(), ConsoleTable::kRowHeight * row + kOffset) << step.label;
        EXPECT_FALSE(console.follow()) << step.label;
        const QModelIndex top = table.indexAt(QPoint(4, 1));
        EXPECT_EQ(top.row(), row) << step.label;
        EXPECT_TRUE(top.data(Qt::DisplayRole).toString().endsWith("line " + QString::number(kRow)))
            << step.label << ": " << top.data(Qt::DisplayRole).toString().toStdString();
    }

    // Back at the end, following resumes and new lines keep the end in view.
    bar->setValue(bar->maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] { return console.follow(); }));
    console.ingest(lines(next, 20));
    console.flush();
    EXPECT_EQ(bar->value(), bar->maximum());
}

} // namespace
} // namespace tarq::features::runs
