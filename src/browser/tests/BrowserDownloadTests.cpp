#include "browser/BrowserTools.h"
#include "browser/DownloadFetcher.h"
#include "browser/tests/FakeEngine.h"

#include "core/SHA256.h"
#include "core/ToolError.h"

#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace tarq::browser {
namespace {

using tarq::test::LoopbackHTTPServer;
using tarq::test::RecordedRequest;
using tarq::test::ScriptedResponse;

struct DownloadTest : ::testing::Test {
    LoopbackHTTPServer server;
    tarq::test::TempDir folder;
    std::atomic<bool> canceled{false};
    std::string destination = (folder / "file.part").string();

    DownloadedFile fetch(const std::string& path, std::int64_t maxBytes = 10'000, double timeout = 10,
                         std::vector<std::string> cookies = {}) {
        DownloadFetcher fetcher(destination, maxBytes, {"127.0.0.1"}, std::move(cookies), "Agent/1", timeout);
        return fetcher.run(server.url(path), {}, canceled);
    }
    DownloadFailure::Case failureOf(const std::string& path, std::int64_t maxBytes = 10'000, double timeout = 10) {
        try {
            fetch(path, maxBytes, timeout);
        } catch (const DownloadFailure& failure) {
            EXPECT_FALSE(std::filesystem::exists(destination)) << path;
            return failure.failure();
        }
        ADD_FAILURE() << path << " succeeded";
        return DownloadFailure::Canceled{};
    }
};

TEST_F(DownloadTest, StreamsHashesAndFollowsGrantedRedirects) {
    server.serveRoutes({
        {"/start", [](const RecordedRequest&) { return ScriptedResponse::redirect("/file"); }},
        {"/file", [](const RecordedRequest&) {
             return ScriptedResponse::text(200, std::string(10'000, 'z'), "application/pdf; charset=binary")
                 .header("Content-Disposition", "attachment; filename=\"" + std::string(300, 'n') + ".pdf\"");
         }},
        {"/empty", [](const RecordedRequest&) { return ScriptedResponse::text(200, ""); }},
    });
    const auto file = fetch("/start", 10'000, 10, {"127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tv1"});
    EXPECT_EQ(file.bytes, 10'000);
    EXPECT_EQ(file.sha256, SHA256::hex(std::string(10'000, 'z')));
    EXPECT_EQ(file.finalURL, server.url("/file"));
    EXPECT_EQ(file.mimeType, "application/pdf");
    EXPECT_EQ(file.suggestedFilename.size(), 255U);
    EXPECT_EQ(file.httpStatus, 200);
    EXPECT_EQ(std::filesystem::file_size(destination), 10'000U);
    const auto requests = server.requests();
    EXPECT_EQ(requests.front().header("Cookie"), "sid=v1");
    EXPECT_EQ(requests.back().header("Cookie"), "sid=v1");
    EXPECT_EQ(requests.back().header("User-Agent"), "Agent/1");

    const auto empty = fetch("/empty");
    EXPECT_EQ(empty.bytes, 0);
    EXPECT_EQ(empty.sha256, SHA256::hex(std::string()));
}

TEST_F(DownloadTest, FailuresLeaveNoFile) {
    const auto port = std::to_string(server.port());
    server.serveRoutes({
        {"/elsewhere", [port](const RecordedRequest&) { return ScriptedResponse::redirect("http://localhost:" + port + "/x"); }},
        {"/plain", [](const RecordedRequest&) { return ScriptedResponse::redirect("http://example.com/x"); }},
        {"/nowhere", [](const RecordedRequest&) { return ScriptedResponse::text(302, ""); }},
        {"/declared", [](const RecordedRequest&) { return ScriptedResponse::text(200, std::string(20'000, 'a')); }},
        {"/streamed", [](const RecordedRequest&) {
             ScriptedResponse response = ScriptedResponse::text(200, "");
             response.framing = ScriptedResponse::Framing::chunked;
             response.parts.clear();
             for (int i = 0; i < 15; ++i)
                 response.part(std::string(1000, 'b'));
             return response;
         }},
        {"/server", [](const RecordedRequest&) { return ScriptedResponse::text(503, "busy"); }},
        {"/hang", [](const RecordedRequest&) {
             auto response = ScriptedResponse::text(200, "late");
             response.headDelay = std::chrono::seconds(30);
             return response;
         }},
    });
    const auto blocked = std::get<DownloadFailure::Blocked>(failureOf("/elsewhere"));
    EXPECT_EQ(blocked.block.reason, "host_not_allowed");
    EXPECT_EQ(std::get<DownloadFailure::Blocked>(failureOf("/plain")).block.reason, "scheme_not_allowed");
    EXPECT_EQ(std::get<DownloadFailure::Network>(failureOf("/nowhere")).message,
              "the server answered HTTP 302 without a usable redirect");
    EXPECT_EQ(std::get<DownloadFailure::TooLarge>(failureOf("/declared")).bytes, 20'000);
    EXPECT_GT(std::get<DownloadFailure::TooLarge>(failureOf("/streamed")).bytes, 10'000);
    EXPECT_EQ(std::get<DownloadFailure::HTTPStatus>(failureOf("/server")).status, 503);
    EXPECT_EQ(std::get<DownloadFailure::Timeout>(failureOf("/hang", 10'000, 0.3)).seconds, 0.3);
    EXPECT_EQ(fetch("/declared", 20'000).bytes, 20'000); // exactly the cap
}

TEST_F(DownloadTest, ClosingTheSessionCancelsTheDownload) {
    server.serveRoutes({{"/slow", [](const RecordedRequest&) {
                             auto response = ScriptedResponse::text(200, "");
                             response.framing = ScriptedResponse::Framing::chunked;
                             response.parts.clear();
                             response.part("first part");
                             response.part("never", std::chrono::seconds(30));
                             return response;
                         }}});
    test::FakeEngine engine;
    BrowserSession session("run", BrowserConfiguration{}, engine);
    session.setAllowedHosts({"127.0.0.1"});
    auto running = std::async(std::launch::async, [&] {
        return session.download(server.url("/slow"), destination, 1'000'000, 30, {});
    });
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(10)));
    session.close();
    try {
        running.get();
        FAIL() << "the download finished";
    } catch (const DownloadFailure& failure) {
        EXPECT_TRUE(failure.as<DownloadFailure::Canceled>());
    }
    EXPECT_FALSE(std::filesystem::exists(destination));
}

struct DownloadToolTest : ::testing::Test {
    LoopbackHTTPServer server;
    tarq::test::TempDir folder;
    std::shared_ptr<test::FakeEngine> engine = std::make_shared<test::FakeEngine>();
    std::shared_ptr<BrowserSessionManager> manager =
        std::make_shared<BrowserSessionManager>(BrowserConfiguration{}, engine);
    BrowserDownloadTool tool{manager};

    ToolExecutionContext context() {
        ToolExecutionContext context;
        context.runID = "run";
        context.callID = "call";
        context.workingDirectory = (folder / "work").string();
        context.artifactsDirectory = (folder / "artifacts").string();
        std::filesystem::create_directories(context.workingDirectory);
        return context;
    }
    std::string destinationOf(const std::string& url, JSONValue extra = JSONValue::object()) {
        extra.set("url", url);
        const auto requirements = tool.requirements(ToolInput{extra}, context());
        return std::string(requirements.capabilities.at(1).scope());
    }
};

TEST_F(DownloadToolTest, DestinationsFromTheURL) {
    const auto artifacts = (folder / "artifacts/downloads/").string();
    EXPECT_EQ(destinationOf("https://shop.test/r/report%20final.pdf"), artifacts + "report_final.pdf");
    EXPECT_EQ(destinationOf("https://shop.test/"), artifacts + "download.bin");
    EXPECT_EQ(destinationOf("https://shop.test/.htaccess"), artifacts + "htaccess");
    EXPECT_EQ(destinationOf("https://shop.test/caf%C3%A9.txt"), artifacts + "caf_.txt");
    EXPECT_EQ(destinationOf("https://shop.test/" + std::string(300, 'a')), artifacts + std::string(120, 'a'));
    EXPECT_EQ(destinationOf("https://shop.test/x", JSONValue::object({{"path", "out/x.bin"}})),
              (folder / "work/out/x.bin").string());
}

TEST_F(DownloadToolTest, NeverReplacesAFileThatAppearedMeanwhile) {
    const auto destination = folder / "artifacts/downloads/data.bin";
    server.serveRoutes({{"/data.bin", [&](const RecordedRequest&) {
                             std::filesystem::create_directories(destination.parent_path());
                             std::ofstream(destination) << "someone else's";
                             return ScriptedResponse::text(200, "fresh");
                         }}});
    auto ctx = context();
    ctx.confinement.browserHosts = {"127.0.0.1"};
    try {
        tool.execute(ToolInput{JSONValue::object({{"url", server.url("/data.bin")}})}, ctx);
        FAIL() << "replaced the file";
    } catch (const ToolError& error) {
        EXPECT_TRUE(error.failure().message.ends_with(" already exists; pass overwrite: true to replace it."));
    }
    std::ifstream kept(destination);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(destination.parent_path()), {}), 1);

    const auto replaced = tool.execute(
        ToolInput{JSONValue::object({{"url", server.url("/data.bin")}, {"overwrite", true}})}, ctx);
    ASSERT_EQ(replaced.status, ToolStatus::succeeded) << replaced.summary;
    std::ifstream fresh(destination);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fresh), {}), "fresh");
    EXPECT_EQ(replaced.artifacts.size(), 1U);
}

} // namespace
} // namespace tarq::browser
