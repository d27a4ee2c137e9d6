#include "tools/documents/DocumentPDFTools.h"
#include "tools/documents/DocumentRenderPDFTool.h"

#include "tools/files/tests/FileToolFixture.h"

#include <gmock/gmock.h>
#include <vips/vips.h>

#include <cstdio>

namespace tarq::tools::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// The standard output of a command run by the shell (paths come from the
// test's own temporary folder).
std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, count);
        ::pclose(pipe);
    }
    return out;
}

class DocumentRenderPDFToolTest : public FileToolTest {
protected:
    DocumentsRenderPDFTool m_render{m_paths};

    std::string pdftotext(const std::string& path) const {
        return commandOutput("pdftotext -layout '" + path + "' -");
    }
    std::string pdfinfo(const std::string& path) const {
        return commandOutput("pdfinfo '" + path + "'");
    }
    std::string message(JSONValue arguments, bool dryRun = false) const {
        const auto error = failure(m_render, std::move(arguments), dryRun);
        return error ? error->failure().message : "<no failure>";
    }
    std::string picture(const std::string& relative, int width, int height) const {
        VIPS_INIT("tarq-test");
        VipsImage* image = nullptr;
        EXPECT_EQ(vips_black(&image, width, height, "bands", 3, nullptr), 0);
        const auto path = work(relative);
        EXPECT_EQ(vips_image_write_to_file(image, path.c_str(), nullptr), 0);
        g_object_unref(image);
        return path;
    }
};

TEST_F(DocumentRenderPDFToolTest, RendersTextFooterAndMetadata) {
    const std::string content = "## Summary\n\nSales grew by **12%** in *Q3*, led by `widgets`.\n\n"
                                "- North region\n- South region\n\n1. First step\n\n"
                                "| Region | Revenue |\n|---|---|\n| North | 1200 |\n\n"
                                "```\nlet total = 42\n```\n\n---\n\nThe end.";
    const auto result = call(m_render, JSONValue::object({{"destination", "out/q3.pdf"},
                                                          {"content", content},
                                                          {"title", "Q3 Report"},
                                                          {"author", "Ana Lima"}}));
    EXPECT_EQ(result.summary, "Rendered 1 page to ~/work/out/q3.pdf");
    ASSERT_EQ(result.artifacts.size(), 1u);
    EXPECT_EQ(result.artifacts[0].kind, "report");
    EXPECT_EQ(result.artifacts[0].note, "Q3 Report");
    const auto path = work("out/q3.pdf");
    const auto text = pdftotext(path);
    for (const auto* expected : {"Q3 Report", "Summary", "Sales grew by 12% in Q3, led by widgets.",
                                 "North region", "1.", "First step", "Region", "Revenue", "1200",
                                 "let total = 42", "The end."})
        EXPECT_THAT(text, HasSubstr(expected)) << expected;
    EXPECT_THAT(text, Not(HasSubstr("**")));
    // pdftotext drops the thin blanks around the footer's slash.
    EXPECT_THAT(text, ContainsRegex("1 ?/ ?1"));
    const auto info = pdfinfo(path);
    EXPECT_THAT(info, HasSubstr("Title:           Q3 Report"));
    EXPECT_THAT(info, HasSubstr("Author:          Ana Lima"));
    EXPECT_THAT(info, HasSubstr("Creator:         TARQ OS Automation"));
    EXPECT_THAT(info, HasSubstr("Pages:           1"));
    EXPECT_THAT(info, HasSubstr("Page size:       612 x 792 pts"));
    // The faces are the metric-compatible stand-ins, embedded.
    const auto fonts = commandOutput("pdffonts '" + path + "'");
    EXPECT_THAT(fonts, HasSubstr("NimbusSans-Regular"));
    EXPECT_THAT(fonts, HasSubstr("NimbusSans-Bold"));
    EXPECT_THAT(fonts, HasSubstr("DejaVuSansMono"));
    // The poppler reader of the same tools reads it back.
    DocumentsPDFInfoTool reader{m_paths};
    EXPECT_EQ(*call(reader, JSONValue::object({{"path", path}})).output.find("title"), "Q3 Report");
}

TEST_F(DocumentRenderPDFToolTest, PaginatesLongReportsWithNumberedFooters) {
    std::string content;
    for (int index = 1; index <= 120; ++index)
        content += "Paragraph " + std::to_string(index) +
                   " holds enough words to fill a line or two of the page body text.\n\n";
    auto result = call(m_render, JSONValue::object({{"destination", "long.pdf"},
                                                    {"content", content},
                                                    {"pageSize", "a4"}}));
    const auto pageCount = result.output.find("pages")->intValue().value_or(0);
    EXPECT_GT(pageCount, 3);
    const auto info = pdfinfo(work("long.pdf"));
    EXPECT_THAT(info, HasSubstr("Pages:           " + std::to_string(pageCount)));
    EXPECT_THAT(info, HasSubstr("595.28 x 841.89 pts"));
    const auto text = pdftotext(work("long.pdf"));
    EXPECT_THAT(text, HasSubstr("Paragraph 120 holds"));
    EXPECT_THAT(text, ContainsRegex("3 ?/ ?" + std::to_string(pageCount)));
    // A dry run lays out the same pages and writes nothing.
    const auto dry = call(m_render, JSONValue::object({{"destination", "dry/long.pdf"},
                                                       {"content", content},
                                                       {"pageSize", "a4"}}),
                          true);
    EXPECT_EQ(*dry.output.find("pages"), pageCount);
    EXPECT_EQ(*dry.output.find("wouldReplace"), false);
    EXPECT_FALSE(fs::exists(work("dry")));

    // An empty report is one page with only its footer.
    result = call(m_render, JSONValue::object({{"destination", "empty.pdf"}, {"content", ""}}));
    EXPECT_EQ(*result.output.find("pages"), 1);
    EXPECT_THAT(pdftotext(work("empty.pdf")), ContainsRegex("1 ?/ ?1"));
    EXPECT_EQ(result.artifacts[0].note, "Rendered PDF");
}

TEST_F(DocumentRenderPDFToolTest, ImagesAreLocalDeclaredAndDecoded) {
    picture("wide.png", 4000, 1000);
    const auto arguments = JSONValue::object(
        {{"destination", "pics.PDF"},
         {"content", "![Wide chart](wide.png)\n\n![](wide.png)\n\n![](./wide.png)"}});
    const auto declared = requirements(m_render, arguments);
    EXPECT_EQ(declared.summary, "Render a PDF to ~/work/pics.PDF with 2 images");
    EXPECT_EQ(declared.capabilities.size(), 3u);
    call(m_render, arguments);
    EXPECT_THAT(pdftotext(work("pics.PDF")), HasSubstr("Wide chart"));
    EXPECT_THAT(commandOutput("pdfimages -list '" + work("pics.PDF") + "'"), HasSubstr("2000"));

    EXPECT_EQ(message(JSONValue::object({{"destination", "r.pdf"},
                                         {"content", "![x](https://example.com/a.png)"}})),
              "Remote images are not supported; give a local file path");
    EXPECT_EQ(message(JSONValue::object({{"destination", "r.pdf"}, {"content", "![x](none.png)"}})),
              "No such file: ~/work/none.png");
    file("bad.png", "not an image");
    EXPECT_EQ(message(JSONValue::object({{"destination", "r.pdf"}, {"content", "![x](bad.png)"}})),
              "Image bad.png cannot be decoded");
    EXPECT_FALSE(fs::exists(work("r.pdf")));
    for (const auto& entry : fs::directory_iterator(work()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tarq-"));
}

TEST_F(DocumentRenderPDFToolTest, RefusesBadDestinationsAndBacksUpReplacedFiles) {
    EXPECT_EQ(message(JSONValue::object({{"destination", "report.pdf.txt"}, {"content", "x"}})),
              "destination must end with .pdf");
    const auto old = file("r.pdf", "old pdf");
    const auto arguments = JSONValue::object({{"destination", "r.pdf"}, {"content", "New"}});
    const auto taken =
        "~/work/r.pdf already exists; pass overwrite: true to replace it (a backup is kept)";
    EXPECT_EQ(message(arguments), taken);
    EXPECT_EQ(message(arguments, true), taken);
    auto replacing = arguments;
    replacing.set("overwrite", true);
    const auto result = call(m_render, replacing);
    ASSERT_TRUE(result.output.find("backupPath")->isString());
    EXPECT_EQ(contents(*result.output.find("backupPath")->asString()), "old pdf");
    EXPECT_THAT(pdftotext(old), HasSubstr("New"));
    folder("dir.pdf");
    EXPECT_EQ(message(JSONValue::object({{"destination", "dir.pdf"}, {"content", "x"},
                                         {"overwrite", true}})),
              "~/work/dir.pdf is a directory");
}

} // namespace
} // namespace tarq::tools::test
