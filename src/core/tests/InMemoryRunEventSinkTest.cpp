#include "core/InMemoryRunEventSink.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace tarq {
namespace {

TEST(InMemoryRunEventSinkTest, NumbersEachRunFromOneWithoutGapsUnderContention) {
    InMemoryRunEventSink sink;
    std::vector<std::jthread> emitters;
    for (int t = 0; t < 8; ++t) {
        emitters.emplace_back([&sink, t] {
            for (int i = 0; i < 200; ++i) {
                RunEvent event;
                event.runID = t % 2 == 0 ? "even" : "odd";
                event.seq = 99; // ignored: the sink numbers
                sink.emit(event);
            }
        });
    }
    emitters.clear();
    for (const std::string run : {"even", "odd"}) {
        std::set<std::int64_t> seqs;
        for (const auto& event : sink.events(run))
            seqs.insert(event.seq);
        EXPECT_EQ(seqs.size(), 800u) << run;
        EXPECT_EQ(*seqs.begin(), 1) << run;
        EXPECT_EQ(*seqs.rbegin(), 800) << run;
    }
}

} // namespace
} // namespace tarq
