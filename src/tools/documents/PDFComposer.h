#pragma once

#include "tools/documents/PDFBlock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarq::tools {

class PDFLayout;

// A decoded picture for a report: RGBA pixels (straight alpha) of a possibly
// reduced copy, with the pixel size of the original, which the layout uses.
struct ReportImage {
    int originalWidth = 0, originalHeight = 0;
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

// Lays report blocks out on fixed-size pages with Pango and writes them as a
// PDF with cairo. Layout records drawing operations per page; write replays
// them and adds the page numbers. Faces: Nimbus Sans (metric-compatible with
// Helvetica) and DejaVu Sans Mono for code. One instance per render, one
// thread. The first composer loads the module "tarq-pdf"; throws
// ToolError::unsupported when it cannot.
class PDFComposer {
public:
    using ImageLoader = std::function<ReportImage(const std::string& path)>;

    PDFComposer(double width, double height, double margin, double baseSize);
    ~PDFComposer();
    PDFComposer(const PDFComposer&) = delete;
    PDFComposer& operator=(const PDFComposer&) = delete;

    // Lays one block out; the loader's error leaves the layout as it was and
    // propagates.
    void add(const PDFBlock& block, const ImageLoader& loader);
    std::size_t pageCount() const;
    // Writes every page with its "k / N" footer. Metadata: the creator "TARQ
    // OS Automation", the title and author when given. ToolError::io "Cannot
    // create a PDF at <path>".
    void write(const std::string& path, const std::optional<std::string>& title,
               const std::optional<std::string>& author) const;

private:
    std::unique_ptr<PDFLayout> m_layout; // in the loadable module "tarq-pdf"
};

} // namespace tarq::tools
