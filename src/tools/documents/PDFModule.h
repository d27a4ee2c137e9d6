#pragma once

#include "tools/documents/PDFBlock.h"
#include "tools/documents/PDFComposer.h"

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarq::tools {

// PDFComposer's layout with Pango and cairo. Only the image loader's
// exceptions pass through it.
class PDFLayout {
public:
    virtual ~PDFLayout() = default;
    virtual void add(const PDFBlock& block, const PDFComposer::ImageLoader& loader) = 0;
    virtual std::size_t pageCount() const = 0;
    enum class Written { done, cannotCreate, failed };
    // `reason`: cairo's words when failed.
    virtual Written write(const std::string& path, const std::optional<std::string>& title,
                          const std::optional<std::string>& author, std::string& reason) const = 0;
};

// An open PDF read with Poppler; pages count from 0. No call throws.
class PDFDocument {
public:
    virtual ~PDFDocument() = default;
    virtual bool isLocked() const = 0;
    virtual bool isEncrypted() const = 0;
    virtual int pageCount() const = 0;
    virtual void version(int& major, int& minor) const = 0;
    virtual bool allowsCopying() const = 0;
    virtual bool allowsPrinting() const = 0;
    // The page's text layer without Poppler's closing form feed; empty when
    // the page cannot be read.
    virtual std::string pageText(int index) const = 0;
    struct PageBox {
        double widthPoints = 0, heightPoints = 0;
        int rotation = 0; // 0, 90, 180 or 270
    };
    virtual std::optional<PageBox> pageBox(int index) const = 0;
    // The information dictionary's text under `key` ("Title"), empty when
    // absent.
    virtual std::string info(const std::string& key) const = 0;
    virtual std::optional<std::time_t> infoDate(const std::string& key) const = 0;
    virtual std::vector<std::string> infoKeys() const = 0;
};

// A page drawn for the screen: 32-bit ARGB in native byte order, rows of
// `bytesPerRow`.
struct RenderedPage {
    int width = 0, height = 0, bytesPerRow = 0;
    std::vector<unsigned char> argb;
};

// The PDF side of the document tools and the file preview, in the loadable
// module "tarq-pdf" (platform/ModuleLoader.h): Poppler, cairo and Pango load
// on the first PDF read or written.
struct PDFModule {
    std::unique_ptr<PDFLayout> (*makeLayout)(double width, double height, double margin,
                                             double baseSize);
    // Nothing when the file is no PDF Poppler reads. Poppler's complaints
    // about damaged files stay quiet.
    std::unique_ptr<PDFDocument> (*open)(const std::string& path);
    // The first page drawn with its longest side near `cap` pixels (at most
    // 108 dpi); nothing when the file has no readable page or is locked.
    std::optional<RenderedPage> (*renderFirstPage)(const std::string& path, int cap);
};

// The module's table, opened on the first call. Throws
// ToolError::unsupported when the module cannot be loaded.
const PDFModule& pdfModule();

} // namespace tarq::tools
