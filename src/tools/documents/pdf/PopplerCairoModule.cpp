// The loadable module "tarq-pdf": PDF reports laid out with Pango and drawn with
// cairo, and PDFs read and drawn with Poppler.

#include "tools/documents/PDFModule.h"

#include "platform/ModuleLoader.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <variant>

namespace tarq::tools {

namespace {

enum class Face { regular, bold, oblique, boldOblique, mono };

// Stand-ins with the metrics of the classic faces: Nimbus Sans for Helvetica
// (fonts-urw-base35), DejaVu Sans Mono for the code face (fonts-dejavu-core).
PangoFontDescription* describe(Face face, double size) {
    auto* description = pango_font_description_new();
    pango_font_description_set_family(description,
                                      face == Face::mono ? "DejaVu Sans Mono" : "Nimbus Sans");
    if (face == Face::bold || face == Face::boldOblique)
        pango_font_description_set_weight(description, PANGO_WEIGHT_BOLD);
    if (face == Face::oblique || face == Face::boldOblique)
        pango_font_description_set_style(description, PANGO_STYLE_ITALIC);
    pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
    return description;
}

// A text with its runs of face, size and gray, by byte range.
struct Styled {
    struct Run {
        std::size_t start, end;
        Face face;
        double size, gray;
    };
    std::string text;
    std::vector<Run> runs;

    void append(std::string_view part, Face face, double size, double gray = 0.1) {
        if (part.empty())
            return;
        runs.push_back({text.size(), text.size() + part.size(), face, size, gray});
        text += part;
    }
};

// Bold "**", code "`" and italic "*" spans, never nested; unpaired markers
// stay text.
Styled inlineStyled(std::string_view text, double size, bool bold) {
    struct Marker {
        std::string_view mark;
        Face face;
        double scale;
    };
    const std::array<Marker, 3> markers{{
        {"**", Face::bold, 1.0},
        {"`", Face::mono, 0.92},
        {"*", bold ? Face::boldOblique : Face::oblique, 1.0},
    }};
    const Face base = bold ? Face::bold : Face::regular;
    Styled styled;
    std::string_view rest = text;
    while (!rest.empty()) {
        const Marker* chosen = nullptr;
        std::size_t open = 0, close = 0;
        for (const auto& marker : markers) {
            const auto first = rest.find(marker.mark);
            if (first == std::string_view::npos)
                continue;
            const auto second = rest.find(marker.mark, first + marker.mark.size());
            if (second == std::string_view::npos || second == first + marker.mark.size())
                continue;
            if (!chosen || first < open) {
                chosen = &marker;
                open = first;
                close = second;
            }
        }
        if (!chosen) {
            styled.append(rest, base, size);
            break;
        }
        styled.append(rest.substr(0, open), base, size);
        const auto inner = rest.substr(open + chosen->mark.size(),
                                       close - open - chosen->mark.size());
        styled.append(inner, chosen->face, size * chosen->scale);
        rest = rest.substr(close + chosen->mark.size());
    }
    return styled;
}

struct LayoutUnref {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using Layout = std::shared_ptr<PangoLayout>;

struct TextOp {
    Layout layout;
    int firstLine = 0, lineCount = 0;
    double x = 0, top = 0;
    bool clip = false;
    double clipX = 0, clipTop = 0, clipWidth = 0, clipHeight = 0;
};
struct FillOp {
    double x, top, width, height, gray;
};
struct StrokeOp {
    double x, top, width, height, lineWidth;
};
struct LineOp {
    double x1, y1, x2, y2, lineWidth;
};
struct ImageOp {
    std::shared_ptr<const ReportImage> image;
    double x, top, width, height;
};
using Op = std::variant<TextOp, FillOp, StrokeOp, LineOp, ImageOp>;

// Line tops and bottoms of a layout, in points from the layout's top.
std::vector<std::pair<double, double>> lineBands(PangoLayout* layout) {
    std::vector<std::pair<double, double>> bands;
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        bands.emplace_back(double(logical.y) / PANGO_SCALE,
                           double(logical.y + logical.height) / PANGO_SCALE);
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return bands;
}

void drawImage(cairo_t* cr, const ImageOp& op) {
    const auto& image = *op.image;
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
    cairo_surface_flush(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    auto* data = cairo_image_surface_get_data(surface);
    for (int row = 0; row < image.height; ++row) {
        auto* out = reinterpret_cast<std::uint32_t*>(data + row * stride);
        const auto* in = image.rgba.data() + std::size_t(row) * image.width * 4;
        for (int column = 0; column < image.width; ++column, in += 4) {
            const std::uint32_t alpha = in[3];
            auto pre = [alpha](std::uint32_t value) { return (value * alpha + 127) / 255; };
            out[column] = alpha << 24 | pre(in[0]) << 16 | pre(in[1]) << 8 | pre(in[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
    cairo_save(cr);
    cairo_translate(cr, op.x, op.top);
    cairo_scale(cr, op.width / image.width, op.height / image.height);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, image.width, image.height);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

void drawText(cairo_t* cr, const TextOp& op) {
    cairo_save(cr);
    if (op.clip) {
        cairo_rectangle(cr, op.clipX, op.clipTop, op.clipWidth, op.clipHeight);
        cairo_clip(cr);
    }
    PangoLayoutIter* iter = pango_layout_get_iter(op.layout.get());
    for (int index = 0; index < op.firstLine; ++index)
        pango_layout_iter_next_line(iter);
    PangoRectangle first;
    pango_layout_iter_get_line_extents(iter, nullptr, &first);
    for (int index = 0; index < op.lineCount; ++index) {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        const double baseline = double(pango_layout_iter_get_baseline(iter) - first.y) / PANGO_SCALE;
        cairo_move_to(cr, op.x + double(logical.x) / PANGO_SCALE, op.top + baseline);
        pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(iter));
        if (!pango_layout_iter_next_line(iter))
            break;
    }
    pango_layout_iter_free(iter);
    cairo_restore(cr);
}

struct State {
    double width, height, margin, base;
    std::vector<std::vector<Op>> pages{1};
    double y = 0;
    PangoContext* context = nullptr;

    double usable() const { return height - 2 * margin - 18; }
    double contentWidth() const { return width - 2 * margin; }
    void newPage() {
        pages.emplace_back();
        y = 0;
    }
    void add(Op op) { pages.back().push_back(std::move(op)); }

    Layout layout(const Styled& styled, double wrapWidth) const {
        Layout layout(pango_layout_new(context), LayoutUnref());
        pango_layout_set_text(layout.get(), styled.text.data(), static_cast<int>(styled.text.size()));
        PangoAttrList* attributes = pango_attr_list_new();
        for (const auto& run : styled.runs) {
            auto* description = describe(run.face, run.size);
            PangoAttribute* font = pango_attr_font_desc_new(description);
            pango_font_description_free(description);
            const auto level = static_cast<guint16>(std::lround(run.gray * 65535));
            PangoAttribute* colour = pango_attr_foreground_new(level, level, level);
            for (auto* attribute : {font, colour}) {
                attribute->start_index = static_cast<guint>(run.start);
                attribute->end_index = static_cast<guint>(run.end);
                pango_attr_list_insert(attributes, attribute);
            }
        }
        pango_layout_set_attributes(layout.get(), attributes);
        pango_attr_list_unref(attributes);
        pango_layout_set_width(layout.get(), static_cast<int>(std::max(wrapWidth, 1.0) * PANGO_SCALE));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        return layout;
    }

    void flow(const Styled& text, double indent, double after, std::optional<double> background,
              const Styled* marker) {
        if (text.text.empty()) {
            y += after;
            return;
        }
        const double pad = background ? 6 : 0;
        const double column = contentWidth() - indent;
        const double frame = column - 2 * pad;
        const double markerX = margin + std::max(indent - 18, 0.0);
        const auto layoutOfText = layout(text, frame);
        const auto bands = lineBands(layoutOfText.get());
        std::size_t next = 0;
        bool first = true;
        for (int attempts = 0; next < bands.size() && attempts < 10'000; ++attempts) {
            const double avail = height - 2 * margin - 18 - y - 2 * pad;
            std::size_t fit = 0;
            while (next + fit < bands.size() &&
                   bands[next + fit].second - bands[next].first <= std::max(avail, 0.0))
                ++fit;
            if (fit == 0 || avail < base) {
                if (y != 0) {
                    newPage();
                    continue;
                }
                break;
            }
            const double h = std::ceil(bands[next + fit - 1].second - bands[next].first);
            const double block = h + 2 * pad;
            if (background)
                add(FillOp{margin + indent, margin + y, column, block, *background});
            add(TextOp{layoutOfText, static_cast<int>(next), static_cast<int>(fit),
                       margin + indent + pad, margin + y + pad});
            if (first && marker) {
                const auto markerLayout = layout(*marker, 18);
                add(TextOp{markerLayout, 0, pango_layout_get_line_count(markerLayout.get()),
                           markerX, margin + y});
            }
            first = false;
            y += block;
            next += fit;
        }
        y += after;
    }

    void table(const std::vector<std::vector<std::string>>& rows, bool hasHeader) {
        std::size_t columns = 0;
        for (const auto& row : rows)
            columns = std::max(columns, row.size());
        columns = std::min<std::size_t>(columns, 12);
        if (columns == 0)
            return;
        const double cellSize = 0.9 * base;
        const double columnWidth = contentWidth() / double(columns);
        const double tallest = 0.6 * usable();
        for (std::size_t index = 0; index < rows.size(); ++index) {
            const bool bold = index == 0 && hasHeader;
            std::vector<Layout> cells;
            double rowHeight = 0;
            for (std::size_t column = 0; column < columns; ++column) {
                const auto& row = rows[index];
                auto styled = inlineStyled(column < row.size() ? row[column] : "", cellSize, bold);
                if (styled.text.empty())
                    styled.append(" ", Face::regular, cellSize);
                cells.push_back(layout(styled, columnWidth - 8));
                PangoRectangle logical;
                pango_layout_get_extents(cells.back().get(), nullptr, &logical);
                rowHeight = std::max(rowHeight,
                                     std::min(std::ceil(double(logical.height) / PANGO_SCALE), tallest));
            }
            rowHeight = std::min(rowHeight, tallest) + 8;
            if (rowHeight > usable() - y)
                newPage();
            for (std::size_t column = 0; column < columns; ++column) {
                const double x = margin + double(column) * columnWidth;
                const double top = margin + y;
                if (bold)
                    add(FillOp{x, top, columnWidth, rowHeight, 0.9});
                add(StrokeOp{x, top, columnWidth, rowHeight, 0.5});
                TextOp text{cells[column], 0, pango_layout_get_line_count(cells[column].get()),
                            x + 4, top + 4};
                text.clip = true;
                text.clipX = x + 4;
                text.clipTop = top + 4;
                text.clipWidth = columnWidth - 8;
                text.clipHeight = rowHeight - 8;
                add(std::move(text));
            }
            y += rowHeight;
        }
        y += 0.8 * base;
    }
};

class PangoPDFLayout final : public PDFLayout {
public:
    PangoPDFLayout(double width, double height, double margin, double baseSize) {
        m_state.width = width;
        m_state.height = height;
        m_state.margin = margin;
        m_state.base = baseSize;
        m_state.context = pango_font_map_create_context(pango_cairo_font_map_get_default());
        pango_cairo_context_set_resolution(m_state.context, 72);
        // Unhinted metrics: the layout measured here is the layout drawn.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(m_state.context, options);
        cairo_font_options_destroy(options);
    }

    ~PangoPDFLayout() override {
        m_state.pages.clear();
        g_object_unref(m_state.context);
    }

    std::size_t pageCount() const override { return m_state.pages.size(); }

    void add(const PDFBlock& block, const PDFComposer::ImageLoader& loader) override {
        auto& s = m_state;
        const double b = s.base;
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, PDFBlock::Heading>) {
                    static constexpr double scales[] = {2.0, 1.6, 1.3, 1.12};
                    const double size = b * scales[std::clamp(value.level, 1, 4) - 1];
                    if (s.y > 0)
                        s.y += 0.5 * size;
                    if (3 * size > s.usable() - s.y)
                        s.newPage();
                    s.flow(inlineStyled(value.text, size, true), 0, 0.45 * size, std::nullopt, nullptr);
                } else if constexpr (std::is_same_v<T, PDFBlock::Paragraph>) {
                    s.flow(inlineStyled(value.text, b, false), 0, 0.75 * b, std::nullopt, nullptr);
                } else if constexpr (std::is_same_v<T, PDFBlock::Bullet>) {
                    Styled marker;
                    marker.append(value.marker, Face::regular, b);
                    s.flow(inlineStyled(value.text, b, false), 20, 0.3 * b, std::nullopt, &marker);
                } else if constexpr (std::is_same_v<T, PDFBlock::Code>) {
                    Styled code;
                    code.append(value.text.empty() ? " " : value.text, Face::mono, 0.85 * b);
                    s.flow(code, 0, 0.8 * b, 0.94, nullptr);
                } else if constexpr (std::is_same_v<T, PDFBlock::Table>) {
                    s.table(value.rows, value.hasHeader);
                } else if constexpr (std::is_same_v<T, PDFBlock::Image>) {
                    auto image = std::make_shared<const ReportImage>(loader(value.path));
                    const double maxWidth = s.contentWidth();
                    const double maxHeight = 0.75 * s.usable();
                    const double scale = std::min({maxHeight / image->originalHeight,
                                                   maxWidth / image->originalWidth, 1.0});
                    const double w = image->originalWidth * scale;
                    const double h = image->originalHeight * scale;
                    if (h > s.usable() - s.y)
                        s.newPage();
                    s.add(ImageOp{image, s.margin + (maxWidth - w) / 2, s.margin + s.y, w, h});
                    s.y += h + 4;
                    if (!value.alt.empty()) {
                        Styled caption;
                        caption.append(value.alt, Face::oblique, 0.85 * b, 0.35);
                        s.flow(caption, 0, 0.6 * b, std::nullopt, nullptr);
                    } else {
                        s.y += 0.6 * b;
                    }
                } else {
                    s.y += 4;
                    const double at = s.margin + s.y;
                    s.add(LineOp{s.margin, at, s.width - s.margin, at, 0.6});
                    s.y += 10;
                }
            },
            block.value);
    }

    Written write(const std::string& path, const std::optional<std::string>& title,
                  const std::optional<std::string>& author, std::string& reason) const override {
        const auto& s = m_state;
        cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), s.width, s.height);
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            return Written::cannotCreate;
        }
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "TARQ OS Automation");
        if (title)
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title->c_str());
        if (author)
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_AUTHOR, author->c_str());
        cairo_t* cr = cairo_create(surface);
        const auto count = s.pages.size();
        for (std::size_t index = 0; index < count; ++index) {
            for (const auto& op : s.pages[index]) {
                std::visit(
                    [&](const auto& o) {
                        using T = std::decay_t<decltype(o)>;
                        if constexpr (std::is_same_v<T, TextOp>) {
                            drawText(cr, o);
                        } else if constexpr (std::is_same_v<T, FillOp>) {
                            cairo_set_source_rgb(cr, o.gray, o.gray, o.gray);
                            cairo_rectangle(cr, o.x, o.top, o.width, o.height);
                            cairo_fill(cr);
                        } else if constexpr (std::is_same_v<T, StrokeOp>) {
                            cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
                            cairo_set_line_width(cr, o.lineWidth);
                            cairo_rectangle(cr, o.x, o.top, o.width, o.height);
                            cairo_stroke(cr);
                        } else if constexpr (std::is_same_v<T, LineOp>) {
                            cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
                            cairo_set_line_width(cr, o.lineWidth);
                            cairo_move_to(cr, o.x1, o.y1);
                            cairo_line_to(cr, o.x2, o.y2);
                            cairo_stroke(cr);
                        } else {
                            drawImage(cr, o);
                        }
                    },
                    op);
            }
            Styled footer;
            footer.append(std::to_string(index + 1) + " / " + std::to_string(count), Face::regular, 9,
                          0.45);
            const auto layout = s.layout(footer, s.width);
            PangoRectangle logical;
            pango_layout_get_extents(layout.get(), nullptr, &logical);
            cairo_move_to(cr, (s.width - double(logical.width) / PANGO_SCALE) / 2,
                          s.height - s.margin * 0.55);
            pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout.get(), 0));
            cairo_show_page(cr);
        }
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        const auto status = cairo_surface_status(surface);
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
            reason = cairo_status_to_string(status);
            return Written::failed;
        }
        return Written::done;
    }

private:
    State m_state;
};

std::unique_ptr<PDFLayout> makeLayout(double width, double height, double margin, double baseSize) {
    return std::make_unique<PangoPDFLayout>(width, height, margin, baseSize);
}

std::string utf8(const poppler::ustring& text) {
    const auto bytes = text.to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

int rotation(poppler::page::orientation_enum orientation) {
    switch (orientation) {
    case poppler::page::landscape:
        return 90;
    case poppler::page::upside_down:
        return 180;
    case poppler::page::seascape:
        return 270;
    default:
        return 0;
    }
}

// Poppler reports damaged files on stderr; the tools report them instead.
void quietPoppler() {
    static std::once_flag once;
    std::call_once(once, [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    });
}

class PopplerDocument final : public PDFDocument {
public:
    explicit PopplerDocument(std::unique_ptr<poppler::document> document)
        : m_document(std::move(document)) {}

    bool isLocked() const override { return m_document->is_locked(); }
    bool isEncrypted() const override { return m_document->is_encrypted(); }
    int pageCount() const override { return m_document->pages(); }
    void version(int& major, int& minor) const override {
        m_document->get_pdf_version(&major, &minor);
    }
    bool allowsCopying() const override { return m_document->has_permission(poppler::perm_copy); }
    bool allowsPrinting() const override {
        return m_document->has_permission(poppler::perm_print);
    }
    std::string pageText(int index) const override {
        const std::unique_ptr<poppler::page> page(m_document->create_page(index));
        if (!page)
            return {};
        auto text = utf8(page->text());
        if (text.ends_with('\f'))
            text.pop_back();
        return text;
    }
    std::optional<PageBox> pageBox(int index) const override {
        const std::unique_ptr<poppler::page> page(m_document->create_page(index));
        if (!page)
            return std::nullopt;
        const auto box = page->page_rect(poppler::media_box);
        return PageBox{box.width(), box.height(), rotation(page->orientation())};
    }
    std::string info(const std::string& key) const override {
        return utf8(m_document->info_key(key));
    }
    std::optional<std::time_t> infoDate(const std::string& key) const override {
        const auto seconds = m_document->info_date_t(key);
        if (seconds == static_cast<time_t>(-1))
            return std::nullopt;
        return seconds;
    }
    std::vector<std::string> infoKeys() const override { return m_document->info_keys(); }

private:
    std::unique_ptr<poppler::document> m_document;
};

std::unique_ptr<PDFDocument> openDocument(const std::string& path) {
    quietPoppler();
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    if (!document)
        return nullptr;
    return std::make_unique<PopplerDocument>(std::move(document));
}

std::optional<RenderedPage> renderFirstPage(const std::string& path, int cap) {
    quietPoppler();
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    if (!document || document->is_locked() || document->pages() < 1)
        return std::nullopt;
    std::unique_ptr<poppler::page> page(document->create_page(0));
    if (!page)
        return std::nullopt;
    const poppler::rectf box = page->page_rect(poppler::media_box);
    const double longest = std::max({box.width(), box.height(), 1.0});
    const double dpi = std::min(108.0, 72.0 * cap / longest);
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    const poppler::image rendered = renderer.render_page(page.get(), dpi, dpi);
    if (!rendered.is_valid() || rendered.format() != poppler::image::format_argb32)
        return std::nullopt;
    RenderedPage out{rendered.width(), rendered.height(), rendered.bytes_per_row(), {}};
    const auto* bytes = reinterpret_cast<const unsigned char*>(rendered.const_data());
    out.argb.assign(bytes, bytes + static_cast<std::size_t>(out.bytesPerRow) * out.height);
    return out;
}

} // namespace

} // namespace tarq::tools

TARQ_MODULE_ENTRY const tarq::tools::PDFModule* tarqPDFModule() {
    using namespace tarq::tools;
    static const PDFModule table{&makeLayout, &openDocument, &renderFirstPage};
    return &table;
}
