#include "tools/documents/PDFComposer.h"

#include "tools/documents/PDFModule.h"

#include "core/ToolError.h"

#include "platform/ModuleLoader.h"

#include <stdexcept>

namespace tarq::tools {

const PDFModule& pdfModule() {
    try {
        static const PDFModule& table = platform::moduleTable<PDFModule>("tarq-pdf", "tarqPDFModule");
        return table;
    } catch (const platform::ModuleLoadError& error) {
        throw ToolError::unsupported(error.what());
    }
}

PDFComposer::PDFComposer(double width, double height, double margin, double baseSize)
    : m_layout(pdfModule().makeLayout(width, height, margin, baseSize)) {}

PDFComposer::~PDFComposer() = default;

std::size_t PDFComposer::pageCount() const { return m_layout->pageCount(); }

void PDFComposer::add(const PDFBlock& block, const ImageLoader& loader) { m_layout->add(block, loader); }

void PDFComposer::write(const std::string& path, const std::optional<std::string>& title,
                        const std::optional<std::string>& author) const {
    std::string reason;
    switch (m_layout->write(path, title, author, reason)) {
    case PDFLayout::Written::done:
        return;
    case PDFLayout::Written::cannotCreate:
        throw ToolError::io("Cannot create a PDF at " + path);
    case PDFLayout::Written::failed:
        throw std::runtime_error(reason);
    }
    std::unreachable();
}

} // namespace tarq::tools
