#include "features/runs/RunWidgets.h"
#include "features/runs/detail/ArtifactPathRow.h"
#include "features/runs/detail/QuickLookPresenter.h"
#include "features/runs/detail/RunTabs.h"
#include "features/runs/detail/ToolEventDetail.h"
#include "features/runs/preview/PreviewWire.h"

#include "features/runs/tests/RunsFixture.h"

#include "ui/Format.h"
#include "ui/RunEventRow.h"
#include "ui/tests/Shots.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <optional>

namespace tarq::features::runs::test {
namespace {

RunEvent toolEvent(RunEvent::Kind kind, std::string_view data) {
    RunEvent event;
    event.id = "e";
    event.runID = "r";
    event.kind = kind;
    event.data = JSONValue::parse(data);
    return event;
}

template <class T> std::vector<QString> texts(QWidget& root, const char* name) {
    std::vector<QString> found;
    for (auto* widget : root.findChildren<T*>(name))
        found.push_back(widget->text());
    return found;
}

TEST(ToolEventDetailTest, BadgesReadOnlyTheExpectedTypes) {
    using K = ToolBadge::Kind;
    struct Case {
        const char* data;
        std::vector<ToolBadge> badges;
    };
    const QString oneAndAHalf = QString::fromStdString(ui::Format::duration(1.5));
    const Case cases[] = {
        {R"({"tier":4,"durationMs":1500,"dryRun":"true"})", {{K::duration, oneAndAHalf, {}}}},
        {R"({"tier":"2","durationMs":12.5,"replayed":1})", {}},
        {R"({"tier":0,"durationMs":1500.0,"dryRun":true,"replayed":true,"truncated":true})",
         {{K::tier, {}, ApprovalTier::readOnly},
          {K::duration, oneAndAHalf, {}},
          {K::dryRun, "dry run", {}},
          {K::replayed, "stored result reused", {}},
          {K::truncated, "output was cut", {}}}},
        {"[1,2]", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toolEventBadges(JSONValue::parse(c.data)), c.badges) << c.data;
}

TEST(ToolEventDetailTest, ResultDataIsTheOutputOrTheRestOfTheData) {
    EXPECT_EQ(resultData(JSONValue::parse(R"({"output":{"lines":3},"summary":"x"})")),
              JSONValue::parse(R"({"lines":3})"));
    EXPECT_EQ(resultData(JSONValue::parse(
                  R"({"arguments":{},"callID":"c","toolID":"t","tier":1,"durationMs":3,)"
                  R"("artifacts":[],"status":"failed","summary":"no such file"})")),
              JSONValue::parse(R"({"status":"failed","summary":"no such file"})"));
    EXPECT_EQ(resultData(JSONValue::parse("\"text\"")), JSONValue::object());
    EXPECT_EQ(resultData(JSONValue()), JSONValue::object());
}

TEST(ToolEventDetailTest, LongTextsAreCutAtGraphemeClusters) {
    const QString exact(1500, 'a');
    EXPECT_FALSE(cutText(exact, false).isLong);
    EXPECT_EQ(cutText(exact, false).shown, exact);

    const QString over(1501, 'a');
    const TextCut cut = cutText(over, false);
    EXPECT_TRUE(cut.isLong);
    EXPECT_EQ(cut.characters, 1501);
    EXPECT_EQ(cut.shown, QString(1500, 'a') + "\n\u2026");
    EXPECT_EQ(showMoreTitle(cut, false), "Show more (1,501 characters)");
    EXPECT_EQ(cutText(over, true).shown, over);
    EXPECT_EQ(showMoreTitle(cut, true), "Show less");

    // "é" written as e + a combining accent is one character, two code units.
    QString accents;
    for (int i = 0; i < 1501; ++i)
        accents += QStringLiteral("e\u0301");
    const TextCut marks = cutText(accents, false);
    EXPECT_EQ(marks.characters, 1501);
    EXPECT_EQ(marks.shown, accents.left(3000) + "\n\u2026") << "never splits a character";
    EXPECT_FALSE(cutText(accents.left(3000), false).isLong);
}

TEST(ToolEventDetailTest, BlocksOpenTogetherAndCopyTheWholeText) {
    const std::string longText(1501, 'x');
    ToolEventDetail finished(toolEvent(
        RunEvent::Kind::toolFinished,
        fmt::format(R"({{"arguments":{{"q":"{0}"}},"output":"{0}","durationMs":1500}})", longText)));
    auto toggles = finished.findChildren<QToolButton*>("runs.toolDetail.showMore");
    ASSERT_EQ(toggles.size(), 2);
    EXPECT_TRUE(toggles[0]->text().startsWith("Show more ("));
    EXPECT_EQ(finished.findChild<QWidget*>("runs.toolDetail.note"), nullptr) << "output stored";
    toggles[1]->click();
    EXPECT_TRUE(finished.showsAll());
    for (auto* toggle : toggles)
        EXPECT_EQ(toggle->text(), "Show less");
    for (auto* view : finished.findChildren<QTextEdit*>("runs.toolDetail.text"))
        EXPECT_FALSE(view->toPlainText().endsWith(QStringLiteral("\u2026"))) << "every block opened";
    toggles[0]->click();
    auto* result = finished.findChild<QWidget*>("runs.toolDetail.result");
    EXPECT_TRUE(result->findChild<QTextEdit*>()->toPlainText().endsWith(QStringLiteral("\n\u2026")));
    result->findChild<CopyButton*>()->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              JSONValue(longText).serialized(true)) << "Copy takes the whole text";

    ToolEventDetail recorded(toolEvent(RunEvent::Kind::toolFinished,
                                       R"({"toolID":"fs.read","status":"failed","tier":1})"));
    EXPECT_NE(recorded.findChild<QWidget*>("runs.toolDetail.note"), nullptr);
    EXPECT_EQ(recorded.findChild<QWidget*>("runs.toolDetail.result")
                  ->findChild<QLabel*>("runs.toolDetail.title")
                  ->text(),
              "Recorded result");
    EXPECT_EQ(recorded.findChild<QWidget*>("runs.toolDetail.arguments")->findChild<QTextEdit*>()->toPlainText(),
              "null");

    ToolEventDetail requested(toolEvent(RunEvent::Kind::toolRequested,
                                        R"({"arguments":{},"artifacts":[1,2]})"));
    EXPECT_EQ(requested.findChild<QWidget*>("runs.toolDetail.result"), nullptr);
    EXPECT_NE(requested.findChild<QWidget*>("runs.toolDetail.artifacts"), nullptr);
    EXPECT_EQ(requested.findChild<ArtifactPathRow*>(), nullptr) << "numbers are no paths";
    ToolEventDetail none(toolEvent(RunEvent::Kind::toolRequested, R"({"artifacts":[]})"));
    EXPECT_EQ(none.findChild<QWidget*>("runs.toolDetail.artifacts"), nullptr);
}

TEST(ReceiptRulesTest, EmptyTextsCutsAndTiers) {
    const QString later = "The receipt is written when the run ends.";
    const QString ended = "This run ended without writing a receipt. Its timeline shows what was recorded.";
    for (RunStatus status : {RunStatus::queued, RunStatus::running, RunStatus::paused,
                             RunStatus::recovering, RunStatus::waitingApproval})
        EXPECT_EQ(receiptEmptyText(status), later);
    for (RunStatus status : {RunStatus::succeeded, RunStatus::failed, RunStatus::canceled,
                             RunStatus::recoveryRequired})
        EXPECT_EQ(receiptEmptyText(status), ended);
    EXPECT_EQ(tierText(std::nullopt), "\u2014");
    EXPECT_EQ(tierText(ApprovalTier::readOnly), "Tier 0");
}

class ReceiptTabTest : public RunsFixture {
protected:
    static RunReceipt withCalls(std::size_t count) {
        RunReceipt receipt;
        receipt.runID = "r";
        receipt.status = RunStatus::succeeded;
        for (std::size_t i = 0; i < count; ++i) {
            ToolCallRecord call;
            call.id = fmt::format("c{}", i);
            call.toolID = "fs.read";
            receipt.toolCalls.push_back(call);
        }
        return receipt;
    }
};

TEST_F(ReceiptTabTest, FortyCallsShowAllAndFortyOneAskFirst) {
    const auto run = sampleRun("r", "R", RunStatus::succeeded, kT0);
    ReceiptTab forty(run, withCalls(40));
    EXPECT_EQ(forty.findChildren<QWidget*>("runs.receipt.callRow").size(), 40);
    EXPECT_EQ(forty.findChild<QToolButton*>("runs.receipt.showAllCalls"), nullptr);

    ReceiptTab more(run, withCalls(41));
    EXPECT_EQ(more.findChildren<QWidget*>("runs.receipt.callRow").size(), 40);
    auto* toggle = more.findChild<QToolButton*>("runs.receipt.showAllCalls");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), "Show all 41 calls");
    toggle->click();
    EXPECT_EQ(more.findChildren<QWidget*>("runs.receipt.callRow").size(), 41);
    EXPECT_EQ(more.findChild<QToolButton*>("runs.receipt.showAllCalls")->text(), "Show fewer");
}

// The receipt's approvals and the timeline's answered approvals in the
// approval card's words, the receipt's time local like its other times.
TEST_F(ReceiptTabTest, ApprovalsSayTheAnswerInWords) {
    auto receipt = withCalls(0);
    receipt.approvals = {"Approved (approveOnce) at " + kT0.iso8601()};
    ReceiptTab tab(sampleRun("r", "R", RunStatus::succeeded, kT0), receipt);
    auto* approvals = tab.findChild<QWidget*>("runs.receipt.approvals");
    ASSERT_NE(approvals, nullptr);
    QStringList shown;
    for (auto* label : approvals->findChildren<QLabel*>())
        shown << label->text();
    EXPECT_TRUE(shown.contains("Allowed once at " + QString::fromStdString(ui::Format::dateTime(kT0))))
        << shown.join(" | ").toStdString();

    RunEvent answered;
    answered.kind = RunEvent::Kind::approvalResolved;
    answered.text = "approveOnce";
    EXPECT_EQ(ui::EventRowContent::of(answered).text, "Allowed once");
}

TEST_F(ReceiptTabTest, ArtifactsShowDigestAndOfferActionsOnlyWhileTheFileIsThere) {
    std::ofstream(dir / "present.txt") << "hello\n";
    const std::string digest(64, 'f');
    ArtifactPathRow present((dir / "present.txt").string(), 6, digest, "the summary");
    EXPECT_TRUE(present.fileExists());
    EXPECT_EQ(present.findChild<QLabel*>("runs.artifact.digest")->text(),
              "SHA-256 ffffffffffffffff\u2026");
    present.findChild<CopyButton*>("runs.artifact.copyDigest")->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), digest);
    const auto buttonsOn = [](ArtifactPathRow& row) {
        auto* reveal = row.findChild<QToolButton*>("runs.receipt.reveal");
        auto* look = row.findChild<QToolButton*>("runs.receipt.quickLook");
        EXPECT_TRUE(reveal && look);
        EXPECT_EQ(reveal->isEnabled(), look->isEnabled());
        return reveal->isEnabled();
    };
    const auto saysGone = [](ArtifactPathRow& row) {
        return !row.findChild<QWidget*>("runs.artifact.missing")->isHidden() &&
               !row.findChild<QWidget*>("runs.artifact.goneIcon")->isHidden() &&
               row.findChild<QWidget*>("runs.artifact.icon")->isHidden();
    };
    EXPECT_EQ(present.findChild<QToolButton*>("runs.receipt.reveal")->text(), "Show in File Manager");
    EXPECT_EQ(present.findChild<QToolButton*>("runs.receipt.quickLook")->text(), "Preview");
    EXPECT_TRUE(buttonsOn(present));
    EXPECT_FALSE(saysGone(present));

    ArtifactPathRow gone((dir / "gone.pdf").string(), std::nullopt, std::nullopt, "");
    EXPECT_FALSE(gone.fileExists());
    EXPECT_TRUE(saysGone(gone));
    EXPECT_FALSE(buttonsOn(gone));
    EXPECT_EQ(gone.findChild<QToolButton*>("runs.receipt.quickLook")->toolTip(), "The file is not there any more");
    EXPECT_EQ(gone.findChild<QLabel*>("runs.artifact.digest"), nullptr);

    // Removed after the row was built: pressing a button finds out and turns both off.
    std::filesystem::remove(dir / "present.txt");
    present.findChild<QToolButton*>("runs.receipt.quickLook")->click();
    EXPECT_FALSE(present.fileExists());
    EXPECT_FALSE(buttonsOn(present));
    EXPECT_TRUE(saysGone(present));
    auto* preview = QuickLookPresenter::current();
    EXPECT_TRUE(!preview || preview->path() != present.path()) << "nothing was previewed";

    // Back before the row is shown again (its tab brought forward): both on.
    std::ofstream(dir / "present.txt") << "hello\n";
    present.show();
    EXPECT_TRUE(buttonsOn(present));
    EXPECT_FALSE(saysGone(present));
}

TEST_F(ReceiptTabTest, RendersAFileThatIsThereAndOneThatIsGone) {
    std::ofstream(dir / "report.csv") << "a,b\n";
    ui::test::renderBoth("receipt-artifacts", {620, 150}, [&] {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->addWidget(new ArtifactPathRow((dir / "report.csv").string(), 4, std::string(64, 'a'), "the report"));
        column->addWidget(new ArtifactPathRow((dir / "removed.pdf").string(), 2048, std::nullopt, ""));
        column->addStretch(1);
        return box;
    });
}

TEST_F(ReceiptTabTest, QuickLookPreviewsInOneReusedWindow) {
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString((dir / "shot.png").string())));
    std::ofstream(dir / "notes.txt") << "first line\nsecond line\n";
    std::ofstream(dir / "blob.bin", std::ios::binary) << std::string("\x00\x01\x02\xff\xfe", 5);
    // The smallest PDF poppler reads (it rebuilds the missing cross-reference table).
    std::ofstream(dir / "page.pdf")
        << "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
           "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
           "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\n"
           "trailer<</Root 1 0 R>>\n%%EOF\n";
    struct Case {
        const char* file;
        PreviewKind kind;
    };
    const Case cases[] = {{"shot.png", PreviewKind::image},
                          {"page.pdf", PreviewKind::pdf},
                          {"notes.txt", PreviewKind::text},
                          {"blob.bin", PreviewKind::facts}};
    QuickLookPresenter* window = nullptr;
    for (const auto& c : cases) {
        auto& shown = QuickLookPresenter::show((dir / c.file).string());
        EXPECT_EQ(shown.kind(), c.kind) << c.file;
        if (window) {
            EXPECT_EQ(&shown, window) << "one window, reused";
        }
        window = &shown;
    }
    QuickLookPresenter::show((dir / "page.pdf").string());
    EXPECT_TRUE(window->isDecoding()) << "decoded away from the window";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isDecoding(); }, 30000));
    EXPECT_EQ(window->kind(), PreviewKind::pdf);
    EXPECT_FALSE(window->findChild<QLabel*>("runs.quickLook.picture")->pixmap().isNull())
        << "the first page is drawn";
    EXPECT_EQ(window->findChild<QLabel*>("runs.quickLook.note")->text(), "The first page.");
    QuickLookPresenter::show((dir / "shot.png").string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isDecoding(); }, 30000));
    EXPECT_EQ(window->findChild<QLabel*>("runs.quickLook.picture")->pixmap().size(), QSize(40, 30));
    QuickLookPresenter::show((dir / "notes.txt").string());
    EXPECT_EQ(window->findChild<QPlainTextEdit*>("runs.quickLook.text")->toPlainText(),
              "first line\nsecond line\n");
    shoot(*window, {560, 360}, "quick-look-text");
    QuickLookPresenter::show((dir / "blob.bin").string());
    shoot(*window, {560, 360}, "quick-look-facts");
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(QuickLookPresenter::current(), nullptr) << "closing ends it";
}

// A document of `pages` blank pages; poppler rebuilds the missing
// cross-reference table.
std::string blankPages(int pages) {
    std::string kids, objects;
    for (int page = 0; page < pages; ++page) {
        kids += fmt::format("{} 0 R ", page + 3);
        objects += fmt::format("{} 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\n", page + 3);
    }
    return fmt::format("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                       "2 0 obj<</Type/Pages/Kids[{}]/Count {}>>endobj\n{}trailer<</Root 1 0 R>>\n%%EOF\n",
                       kids, pages, objects);
}

// Stands in for the helper while the test lasts.
struct HelperForTesting {
    explicit HelperForTesting(const std::filesystem::path& program, int timeout = 0) {
        QuickLookPresenter::setHelperForTesting(QString::fromStdString(program.string()));
        QuickLookPresenter::setTimeoutForTesting(timeout);
    }
    ~HelperForTesting() {
        QuickLookPresenter::setHelperForTesting({});
        QuickLookPresenter::setTimeoutForTesting(0);
    }
};

std::filesystem::path script(const std::filesystem::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// What the helper cannot or will not decode, and a helper that crashes or
// hangs, end in the same words, and the window goes on. Each file beyond a
// limit would decode without it: a picture of more pixels that fits the
// memory cap (one bit a pixel), a picture with its file made larger, a
// document of blank pages.
TEST_F(ReceiptTabTest, QuickLookSaysWhatCannotBePreviewed) {
    namespace wire = preview;
    std::ofstream(dir / "broken.png", std::ios::binary) << "\x89PNG\r\n\x1a\nnot a picture at all";
    QImage wide(10'001, 10'000, QImage::Format_Mono);
    ASSERT_GT(std::int64_t{wide.width()} * wide.height(), wire::kMaxSourcePixels);
    wide.fill(0);
    ASSERT_TRUE(wide.save(QString::fromStdString((dir / "wide.png").string())));
    std::ofstream(dir / "broken.pdf") << "%PDF-1.4\nthis is no document\n";
    std::ofstream(dir / "long.pdf") << blankPages(wire::kMaxPages + 1);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString((dir / "good.png").string())));
    ASSERT_TRUE(picture.save(QString::fromStdString((dir / "large.png").string())));
    // Readers stop at the picture's end; the file is the limit and a byte more.
    std::filesystem::resize_file(dir / "large.png", wire::kMaxFileBytes + 1);
    const auto crashing = script(dir / "crashing-helper", "kill -SEGV $$");
    const auto hanging = script(dir / "hanging-helper", "exec sleep 600");

    struct Case {
        const char* label;
        const char* file;
        PreviewKind kind;
        std::optional<std::filesystem::path> helper;
    };
    const Case cases[] = {{"damaged picture", "broken.png", PreviewKind::image, {}},
                          {"too many pixels", "wide.png", PreviewKind::image, {}},
                          {"file too large", "large.png", PreviewKind::image, {}},
                          {"damaged PDF", "broken.pdf", PreviewKind::pdf, {}},
                          {"too many pages", "long.pdf", PreviewKind::pdf, {}},
                          {"decoder crashes", "good.png", PreviewKind::image, crashing},
                          {"decoder hangs", "good.png", PreviewKind::image, hanging}};
    for (const auto& c : cases) {
        // The hang is cut short; the wait below is only the bound of a failure.
        std::optional<HelperForTesting> helper;
        if (c.helper)
            helper.emplace(*c.helper, 200);
        auto& window = QuickLookPresenter::show((dir / c.file).string());
        EXPECT_EQ(window.kind(), c.kind) << c.label;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isDecoding(); }, 60000)) << c.label;
        helper.reset();
        EXPECT_EQ(window.kind(), PreviewKind::facts) << c.label;
        const auto* note = window.findChild<QLabel*>("runs.quickLook.note");
        EXPECT_EQ(note->text(), "This file cannot be previewed.") << c.label;
        EXPECT_TRUE(note->isVisible()) << c.label;
        EXPECT_TRUE(window.findChild<QLabel*>("runs.quickLook.picture")->pixmap().isNull()) << c.label;
        if (c.helper == crashing)
            shoot(window, {560, 360}, "quick-look-cannot-preview");
    }

    // A file shown while another is decoded: only the newer one's result shows.
    auto& window = QuickLookPresenter::show((dir / "broken.pdf").string());
    QuickLookPresenter::show((dir / "good.png").string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isDecoding(); }, 30000));
    EXPECT_EQ(window.kind(), PreviewKind::image);
    EXPECT_EQ(window.findChild<QLabel*>("runs.quickLook.picture")->pixmap().size(), QSize(40, 30));
    window.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The helper run as the window runs it: it holds its ceilings while it
// writes, and decodes nothing when its starter is not its parent or when a
// ceiling cannot be set (here a lower hard processor-time limit it may not
// raise).
TEST_F(ReceiptTabTest, ThePreviewHelperRunsBoundedOrNotAtAll) {
    namespace wire = preview;
    const QString helper = QuickLookPresenter::helperProgram();
    ASSERT_FALSE(helper.isEmpty()) << "the build's tarq-preview";
    // Larger than a pipe holds: the helper waits on its output, alive.
    QImage picture(2048, 2048, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString file = QString::fromStdString((dir / "full.png").string());
    ASSERT_TRUE(picture.save(file));
    const QString self = QString::number(QCoreApplication::applicationPid());

    QProcess writing;
    writing.start(helper, {"image", file, "2048", self});
    ASSERT_TRUE(writing.waitForReadyRead(60000)) << writing.errorString().toStdString();
    QFile limits(QStringLiteral("/proc/%1/limits").arg(writing.processId()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QString table = QString::fromLatin1(limits.readAll()).simplified();
    writing.kill();
    writing.waitForFinished();
    EXPECT_TRUE(table.contains(QStringLiteral("Max cpu time %1 %1 seconds").arg(wire::kMaxCpuSeconds)))
        << table.toStdString();
    EXPECT_TRUE(table.contains(QStringLiteral("Max address space %1 %1 bytes").arg(wire::kMaxAddressSpace)))
        << table.toStdString();
    EXPECT_TRUE(table.contains(QStringLiteral("Max core file size 0 0 bytes"))) << table.toStdString();

    struct Case {
        const char* label;
        QString program;
        QStringList arguments;
    };
    const Case cases[] = {
        {"the parent named is not its parent", helper, {"image", file, "2048", "1"}},
        {"a ceiling it cannot set",
         "/bin/sh",
         {"-c", "ulimit -t 5 && exec \"$0\" \"$@\"", helper, "image", file, "2048", self}},
    };
    for (const auto& c : cases) {
        QProcess refused;
        refused.start(c.program, c.arguments);
        ASSERT_TRUE(refused.waitForFinished(60000)) << c.label;
        EXPECT_EQ(refused.exitStatus(), QProcess::NormalExit) << c.label;
        EXPECT_EQ(refused.exitCode(), 6) << c.label;
        EXPECT_TRUE(refused.readAllStandardOutput().isEmpty()) << c.label;
    }
}

TEST(UsageRulesTest, FractionsBarsAndPercentages) {
    EXPECT_EQ(tokenFraction(0, 0), 0.0);
    EXPECT_EQ(tokenFraction(5, 0), 0.0);
    EXPECT_DOUBLE_EQ(tokenFraction(1200, 1500), 0.8);
    EXPECT_EQ(meterBarWidth(200, 0), 0.0);
    EXPECT_EQ(meterBarWidth(200, 0.001), 3.0) << "a sliver still shows";
    EXPECT_EQ(meterBarWidth(200, std::nan("")), 0.0);
    EXPECT_EQ(meterBarWidth(200, 0.5), 100.0);
    EXPECT_EQ(percentText(0.8), "80%");
    EXPECT_EQ(percentText(0.004), "0%");
    EXPECT_EQ(percentText(0.0), "0%");

    RunUsage usage;
    usage.costUSD = 0.5;
    usage.costIsComplete = false;
    const auto tiles = usageTiles(usage, 0);
    EXPECT_EQ(tiles[3].value, "\u2265 $0.50");
    EXPECT_EQ(tiles[3].detail, "Incomplete");
    EXPECT_EQ(tiles[1].detail, "Tools used: 0");
    EXPECT_EQ(tiles[2].detail, "0 in total");
    EXPECT_TRUE(usageCostNote(usage).startsWith("This is a lower bound"));
    usage.tokens.inputTokens = 12345;
    EXPECT_EQ(usageTiles(usage, 12)[1].detail, "Tools used: 12");
    EXPECT_EQ(usageTiles(usage, 12)[2].detail, "12345 in total") << "no grouping inside texts";
}

TEST_F(ReceiptTabTest, UsageShowsMetersCostAndTheToolsTable) {
    auto run = sampleRun("r", "R", RunStatus::succeeded, kT0);
    run.usage.tokens.reportedCostUSD = 0.004;
    std::vector<ToolCallRecord> calls(3);
    calls[0].toolID = "fs.read";
    calls[0].durationMs = 100;
    calls[1].toolID = "fs.read";
    calls[1].status = ToolStatus::failed;
    calls[1].durationMs = 100;
    calls[2].toolID = "git.status";
    calls[2].durationMs = 200; // the same total: more calls first
    UsageTab tab(run, calls);
    for (auto* meter : tab.findChildren<LabeledMeterRow*>()) {
        EXPECT_EQ(meter->fraction(), 0.0);
        EXPECT_EQ(meter->findChild<QLabel*>("runs.usage.meter.percent")->text(), "0%");
    }
    EXPECT_EQ(tab.findChildren<LabeledMeterRow*>().size(), 4);
    auto* reported = tab.findChild<QWidget*>("runs.usage.reported");
    ASSERT_NE(reported, nullptr);
    EXPECT_EQ(reported->findChild<QLabel*>("keyValue.value")->text(), "$0.0040");
    EXPECT_EQ(texts<QLabel>(tab, "runs.usage.tool"), (std::vector<QString>{"fs.read", "git.status"}));
    const auto failed = tab.findChildren<QLabel*>("runs.usage.failed");
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(failed[0]->text(), "1");
    EXPECT_EQ(failed[0]->palette().color(QPalette::WindowText), ui::Theme::danger().current());
    EXPECT_EQ(failed[1]->palette().color(QPalette::WindowText), ui::Theme::textSecondary().current());

    UsageTab idle(sampleRun("q", "Q", RunStatus::succeeded, kT0), {});
    EXPECT_EQ(idle.findChild<QWidget*>("runs.usage.reported"), nullptr);
    EXPECT_TRUE(idle.findChildren<QLabel*>("runs.usage.tool").isEmpty());
}

} // namespace
} // namespace tarq::features::runs::test
