#include "tools/documents/DocumentPDFTools.h"

#include "tools/files/tests/FileToolFixture.h"

#include <cairo-pdf.h>
#include <gmock/gmock.h>

#include <cstdlib>

namespace tarq::tools::test {
namespace {

using ::testing::HasSubstr;

struct PDFSpec {
    std::vector<std::string> pages;           // one text per page; "" draws a box only
    std::vector<std::pair<cairo_pdf_metadata_t, std::string>> metadata;
    bool version14 = false;
};

// A letter-size PDF with one line of text per page, drawn with cairo.
void makePDF(const std::string& path, const PDFSpec& spec) {
    auto* surface = cairo_pdf_surface_create(path.c_str(), 612, 792);
    if (spec.version14)
        cairo_pdf_surface_restrict_to_version(surface, CAIRO_PDF_VERSION_1_4);
    for (const auto& [key, value] : spec.metadata)
        cairo_pdf_surface_set_metadata(surface, key, value.c_str());
    auto* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    for (const auto& text : spec.pages) {
        if (text.empty()) {
            cairo_rectangle(cr, 72, 72, 200, 100); // a "scan": marks without text
            cairo_fill(cr);
        } else {
            cairo_move_to(cr, 72, 100);
            cairo_show_text(cr, text.c_str());
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

class DocumentPDFToolsTest : public FileToolTest {
protected:
    DocumentsPDFTextTool m_text{m_paths};
    DocumentsPDFInfoTool m_info{m_paths};

    std::string pdf(const std::string& relative, const PDFSpec& spec) const {
        const auto path = work(relative);
        makePDF(path, spec);
        return path;
    }
    static JSONValue get(const JSONValue& value, std::string_view key) {
        const auto* found = value.find(key);
        return found ? *found : JSONValue("<missing>");
    }
    static std::vector<std::string> texts(const ToolResult& result) {
        std::vector<std::string> out;
        for (const auto& page : *result.output.find("pages")->asArray())
            out.push_back(*page.find("text")->asString());
        return out;
    }
    std::string message(const TARQTool& tool, JSONValue arguments) const {
        const auto error = failure(tool, std::move(arguments));
        return error ? error->failure().message : "<no failure>";
    }
};

TEST_F(DocumentPDFToolsTest, ExtractsPagesInRangeAndClampsTheEnd) {
    pdf("three.pdf", {.pages = {"Alpha page", "Beta page", "Gamma page"}});
    auto result = call(m_text, JSONValue::object({{"path", "three.pdf"}}));
    const auto all = texts(result);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_THAT(all[0], HasSubstr("Alpha page"));
    EXPECT_THAT(all[2], HasSubstr("Gamma page"));
    EXPECT_EQ(result.summary, "Text of 3 pages of 3 from ~/work/three.pdf");

    result = call(m_text, JSONValue::object({{"path", "three.pdf"}, {"firstPage", 2},
                                             {"lastPage", 99}}));
    EXPECT_EQ(get(get(result.output, "pages").asArray()->front(), "page"), 2);
    EXPECT_EQ(texts(result).size(), 2u);

    EXPECT_EQ(message(m_text, JSONValue::object({{"path", "three.pdf"}, {"firstPage", 4}})),
              "firstPage 4 is beyond the 3 pages of the document");
    // Refused before the file is looked at.
    EXPECT_THROW(requirements(m_text, JSONValue::object({{"path", "absent.pdf"}, {"firstPage", 5},
                                                         {"lastPage", 2}})),
                 ToolError);
}

TEST_F(DocumentPDFToolsTest, SpendsTheByteBudgetInPageOrder) {
    pdf("three.pdf", {.pages = {"Alpha page", "Beta page", "Gamma page"}});
    const auto first = texts(call(m_text, JSONValue::object({{"path", "three.pdf"}})))[0];
    // A budget ending exactly with the first page: later pages are not read.
    auto result = call(m_text, JSONValue::object({{"path", "three.pdf"},
                                                  {"maxBytes", static_cast<int>(first.size())}}));
    EXPECT_EQ(texts(result), std::vector<std::string>{first});
    EXPECT_EQ(get(result.output, "truncated"), true);
    EXPECT_TRUE(result.truncated);
    // The same budget over a one-page range is not a truncation.
    result = call(m_text, JSONValue::object({{"path", "three.pdf"}, {"lastPage", 1},
                                             {"maxBytes", static_cast<int>(first.size())}}));
    EXPECT_EQ(get(result.output, "truncated"), false);
    // A page longer than what is left is cut and marked.
    result = call(m_text, JSONValue::object({{"path", "three.pdf"}, {"maxBytes", 3}}));
    ASSERT_EQ(texts(result).size(), 1u);
    EXPECT_THAT(texts(result)[0], HasSubstr("Alp\n… [output truncated: "));
    EXPECT_EQ(get(result.output, "hasText"), true);
    EXPECT_EQ(get(result.output, "truncated"), true);
}

TEST_F(DocumentPDFToolsTest, ScansAndEmptyDocumentsHaveNoTextLayer) {
    pdf("scan.pdf", {.pages = {"", ""}});
    auto result = call(m_text, JSONValue::object({{"path", "scan.pdf"}}));
    EXPECT_EQ(texts(result), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(get(result.output, "hasText"), false);
    EXPECT_EQ(result.summary, "Text of 2 pages of 2 from ~/work/scan.pdf (no text layer)");

    file("empty.pdf", "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                      "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
                      "trailer<</Root 1 0 R>>\n%%EOF\n");
    result = call(m_text, JSONValue::object({{"path", "empty.pdf"}}));
    EXPECT_EQ(get(result.output, "pageCount"), 0);
    EXPECT_EQ(get(result.output, "pages"), JSONValue::array());
    EXPECT_EQ(result.summary, "Text of 0 pages of 0 from ~/work/empty.pdf (no text layer)");
    EXPECT_EQ(message(m_text, JSONValue::object({{"path", "empty.pdf"}, {"firstPage", 2}})),
              "firstPage 2 is beyond the 0 pages of the document");
}

TEST_F(DocumentPDFToolsTest, InfoReportsPropertiesVersionAndPageSize) {
    pdf("props.pdf", {.pages = {"Only page"},
                      .metadata = {{CAIRO_PDF_METADATA_TITLE, "Quarterly report"},
                                   {CAIRO_PDF_METADATA_AUTHOR, "Ana Lima"},
                                   {CAIRO_PDF_METADATA_SUBJECT, ""},
                                   {CAIRO_PDF_METADATA_KEYWORDS, "sales, q3"},
                                   {CAIRO_PDF_METADATA_CREATE_DATE, "2024-03-05T14:07:09Z"}},
                      .version14 = true});
    const auto result = call(m_info, JSONValue::object({{"path", "props.pdf"}}));
    EXPECT_EQ(result.summary, "~/work/props.pdf: 1 page");
    const auto& output = result.output;
    EXPECT_EQ(get(output, "version"), "1.4");
    EXPECT_EQ(get(output, "title"), "Quarterly report");
    EXPECT_EQ(get(output, "author"), "Ana Lima");
    EXPECT_EQ(output.find("subject"), nullptr);
    EXPECT_EQ(get(output, "keywords"), JSONValue::array({"sales", "q3"}));
    EXPECT_EQ(get(output, "created"), "2024-03-05T14:07:09Z");
    EXPECT_EQ(get(output, "pageSize"),
              JSONValue::object({{"widthPoints", 612.0}, {"heightPoints", 792.0}, {"rotation", 0}}));
    EXPECT_EQ(get(output, "encrypted"), false);
    EXPECT_EQ(get(output, "allowsCopying"), true);
}

TEST_F(DocumentPDFToolsTest, EncryptedDocuments) {
    const auto plain = pdf("plain.pdf", {.pages = {"Secret text"}});
    const auto locked = work("locked.pdf");
    const auto restricted = work("restricted.pdf");
    ASSERT_EQ(std::system(("qpdf --encrypt user owner 256 -- '" + plain + "' '" + locked + "'").c_str()),
              0);
    ASSERT_EQ(std::system(("qpdf --encrypt '' owner 256 --extract=n --print=none -- '" + plain +
                           "' '" + restricted + "'")
                              .c_str()),
              0);
    EXPECT_EQ(message(m_text, JSONValue::object({{"path", "locked.pdf"}})),
              "~/work/locked.pdf is password-protected");
    auto info = call(m_info, JSONValue::object({{"path", "locked.pdf"}}));
    EXPECT_EQ(get(info.output, "locked"), true);
    EXPECT_EQ(get(info.output, "version"), "1.7"); // from the header: AES-256 needs 1.7
    EXPECT_EQ(get(info.output, "encrypted"), true);
    EXPECT_EQ(info.summary, "~/work/locked.pdf: 0 pages, encrypted");

    // An empty user password opens the text; the permissions still say no.
    EXPECT_THAT(texts(call(m_text, JSONValue::object({{"path", "restricted.pdf"}})))[0],
                HasSubstr("Secret text"));
    info = call(m_info, JSONValue::object({{"path", "restricted.pdf"}}));
    EXPECT_EQ(get(info.output, "locked"), false);
    EXPECT_EQ(get(info.output, "allowsCopying"), false);
    EXPECT_EQ(get(info.output, "allowsPrinting"), false);
}

TEST_F(DocumentPDFToolsTest, RefusesWhatIsNoPDF) {
    file("notes.pdf", "just text");
    for (const TARQTool* tool : {static_cast<const TARQTool*>(&m_text),
                                 static_cast<const TARQTool*>(&m_info)}) {
        EXPECT_EQ(message(*tool, JSONValue::object({{"path", "notes.pdf"}})),
                  "~/work/notes.pdf is not a readable PDF");
        EXPECT_EQ(message(*tool, JSONValue::object({{"path", "none.pdf"}})),
                  "No such file: ~/work/none.pdf");
    }
}

} // namespace
} // namespace tarq::tools::test
