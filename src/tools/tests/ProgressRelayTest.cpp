#include "tools/ProgressRelay.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tarq::tools {
namespace {

struct Received {
    std::mutex mutex;
    std::vector<std::pair<std::string, ToolProgress>> pieces;

    InvocationProgress target() {
        return [this](const std::string& callID, const ToolProgress& piece) {
            std::lock_guard lock(mutex);
            pieces.emplace_back(callID, piece);
        };
    }
};

TEST(ProgressRelayTest, RedactsStreamsByWholeLinesAndTagsTheCall) {
    Redactor redactor;
    redactor.registerSecret("hunter2-secret-value");
    Received received;
    auto relay = std::make_shared<ProgressRelay>(redactor, "call-1", received.target());
    auto handler = ProgressRelay::handler(relay);
    using Stream = ToolProgress::Stream;
    handler({Stream::stdout, "token hunter2-se"});
    handler({Stream::stderr, "warning\n"});
    handler({Stream::stdout, "cret-value done\nnext"});
    handler({Stream::status, "using hunter2-secret-value"});
    relay->close();
    handler({Stream::stdout, "late line\n"});

    std::lock_guard lock(received.mutex);
    const std::vector<std::pair<std::string, ToolProgress>> expected = {
        {"call-1", {Stream::stderr, "warning\n"}},
        {"call-1", {Stream::stdout, "token «redacted» done\n"}},
        {"call-1", {Stream::status, "using «redacted»"}},
        {"call-1", {Stream::stdout, "next"}},
    };
    EXPECT_EQ(received.pieces, expected);
}

} // namespace
} // namespace tarq::tools
