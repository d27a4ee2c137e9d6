#include "tools/documents/ImageFiles.h"

#include "tools/documents/BMPDecoder.h"
#include "tools/documents/DocumentTool.h"
#include "tools/documents/ImageModule.h"
#include "tools/files/FileKinds.h"

#include "core/Cancellation.h"
#include "core/ToolError.h"

#include "platform/ModuleLoader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tarq::tools {

namespace {

std::string identifierOf(const std::string& format) {
    if (auto kind = FileKinds::forExtension(format))
        return std::string(kind->identifier);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> more{{
        {"avif", "public.avif"},
        {"jp2", "public.jpeg-2000"},
        {"jxl", "public.jpeg-xl"},
        {"ppm", "public.pbm"},
        {"hdr", "public.radiance"},
    }};
    for (const auto& [extension, identifier] : more)
        if (extension == format)
            return std::string(identifier);
    return "unknown";
}

// A file that begins as a BMP does, open for its header and pixels.
class BMPFile {
public:
    // Nothing when the file cannot be opened or does not begin as a BMP.
    static std::unique_ptr<BMPFile> open(const std::string& path) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            return nullptr;
        std::unique_ptr<BMPFile> file(new BMPFile(descriptor));
        auto source = BMPDecoder::Source::ofFile(descriptor);
        std::array<unsigned char, 18> start{};
        if (!source || source->size < start.size() || !source->read(0, start) ||
            !BMPDecoder::isBMP({reinterpret_cast<const char*>(start.data()), start.size()}))
            return nullptr;
        file->m_source = std::move(*source);
        return file;
    }
    ~BMPFile() { ::close(m_descriptor); }
    BMPFile(const BMPFile&) = delete;
    BMPFile& operator=(const BMPFile&) = delete;

    const BMPDecoder::Source& source() const { return m_source; }
    std::expected<BMPDecoder::Header, ImageFiles::Error> header() const {
        auto header = BMPDecoder::readHeader(m_source);
        if (!header)
            return std::unexpected(
                ImageFiles::Error{ImageFiles::Failure::invalid, std::move(header.error())});
        return std::move(*header);
    }

private:
    explicit BMPFile(int descriptor) : m_descriptor(descriptor) {}
    int m_descriptor;
    BMPDecoder::Source m_source;
};

// A BMP's pixels decoded for libvips. The pixel limit applies before
// anything is decoded.
std::expected<ImageInput, ImageFiles::Error> decodeBMP(const BMPFile& file, const std::string& path,
                                                       std::stop_token stop) {
    using Error = ImageFiles::Error;
    using Failure = ImageFiles::Failure;
    const auto header = file.header();
    if (!header)
        return std::unexpected(header.error());
    if (header->width * header->height > ImageFiles::kMaxPixels)
        return std::unexpected(Error{Failure::tooLarge, std::to_string(header->width) + "×" +
                                                            std::to_string(header->height)});
    std::optional<BMPDecoder::Pixels> pixels;
    try {
        pixels = BMPDecoder::decode(file.source(), *header, ImageFiles::kMaxPixels, stop);
    } catch (const CancellationError&) {
        return std::unexpected(Error{Failure::stopped, {}});
    }
    if (!pixels)
        return std::unexpected(Error{Failure::cannotDecode, {}});
    return ImageInput{path, std::move(*pixels), header->dpi};
}

std::uint32_t bigEndian32(std::string_view bytes, std::size_t offset) {
    if (offset + 4 > bytes.size())
        return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

} // namespace

const ImageModule& imageModule() {
    try {
        static const ImageModule& table =
            platform::moduleTable<ImageModule>("tarq-images", "tarqImageModule");
        return table;
    } catch (const platform::ModuleLoadError& error) {
        throw ToolError::unsupported(error.what());
    }
}

std::optional<std::string> iccProfileDescription(std::string_view profile) {
    if (profile.size() < 132)
        return std::nullopt;
    const auto count = bigEndian32(profile, 128);
    for (std::uint32_t index = 0; index < count && 132 + index * 12 + 12 <= profile.size(); ++index) {
        const auto entry = 132 + index * 12;
        if (profile.substr(entry, 4) != "desc")
            continue;
        const auto offset = bigEndian32(profile, entry + 4);
        const auto size = bigEndian32(profile, entry + 8);
        if (offset >= profile.size() || size > profile.size() - offset || size < 12)
            return std::nullopt;
        const auto tag = profile.substr(offset, size);
        if (tag.starts_with("desc")) { // version 2: ASCII with its length, NUL included
            const auto length = bigEndian32(tag, 8);
            if (length == 0 || 12 + static_cast<std::size_t>(length) > tag.size())
                return std::nullopt;
            auto text = std::string(tag.substr(12, length));
            while (!text.empty() && text.back() == '\0')
                text.pop_back();
            return text;
        }
        if (tag.starts_with("mluc") && tag.size() >= 28) { // version 4: the first record
            const auto length = bigEndian32(tag, 20);
            const auto start = bigEndian32(tag, 24);
            if (start > tag.size() || length > tag.size() - start)
                return std::nullopt;
            std::string text;
            for (std::size_t at = start; at + 1 < start + length; at += 2) {
                const auto unit = static_cast<char32_t>(static_cast<unsigned char>(tag[at]) << 8 |
                                                        static_cast<unsigned char>(tag[at + 1]));
                if (unit < 0xD800 || unit > 0xDFFF)
                    appendUTF8(text, unit);
            }
            return text;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::expected<ImageFiles::Properties, ImageFiles::Error>
ImageFiles::properties(const std::string& path) {
    if (const auto bmp = BMPFile::open(path)) {
        const auto header = bmp->header();
        if (!header)
            return std::unexpected(header.error());
        Properties properties;
        properties.width = header->width;
        properties.height = header->height;
        properties.format = "bmp";
        properties.typeIdentifier = identifierOf(properties.format);
        properties.hasAlpha = header->hasAlpha;
        properties.colorModel = "RGB";
        properties.bitsPerComponent = 8; // as decoded, whatever the packing
        properties.dpi = header->dpi;
        return properties;
    }
    auto header = imageModule().header(path);
    if (!header)
        return std::unexpected(Error{Failure::notAnImage, {}});
    header->properties.typeIdentifier = identifierOf(header->properties.format);
    if (header->iccProfile)
        header->properties.colorProfile = iccProfileDescription(*header->iccProfile);
    return std::move(header->properties);
}

std::optional<ImageFiles::Format> ImageFiles::format(std::string_view name) {
    static constexpr std::array<Format, 7> table{{
        {"png", "public.png", "png"},
        {"jpeg", "public.jpeg", "jpeg"},
        {"jpg", "public.jpeg", "jpg"},
        {"heic", "public.heic", "heic"},
        {"tiff", "public.tiff", "tiff"},
        {"gif", "com.compuserve.gif", "gif"},
        {"bmp", "com.microsoft.bmp", "bmp"},
    }};
    const auto found = std::ranges::find(table, name, &Format::name);
    if (found == table.end())
        return std::nullopt;
    return *found;
}

std::optional<ImageFiles::Pixels> ImageFiles::decodeRGBA(const std::string& path, int maxSide) {
    const auto& module = imageModule();
    if (const auto bmp = BMPFile::open(path)) {
        auto decoded = decodeBMP(*bmp, path, {});
        if (!decoded)
            return std::nullopt;
        return module.decodeRGBA(std::move(*decoded), maxSide);
    }
    return module.decodeRGBA(ImageInput{path, std::nullopt, std::nullopt}, maxSide);
}

bool ImageFiles::canWrite(const Format& format) {
    if (format.extension == "bmp")
        return true; // written here
    return imageModule().canWrite(std::string(format.extension));
}

std::variant<ImageFiles::Written, ImageFiles::Error>
ImageFiles::convert(const std::string& source, const std::string& destination,
                    const Format& format, std::optional<std::int64_t> maxDimension, double quality,
                    std::stop_token stop) {
    const auto& module = imageModule();
    ImageInput input{source, std::nullopt, std::nullopt};
    if (const auto bmp = BMPFile::open(source)) {
        auto decoded = decodeBMP(*bmp, source, stop);
        if (!decoded)
            return decoded.error();
        input = std::move(*decoded);
    }
    return module.convert(std::move(input), destination, format, maxDimension, quality, stop);
}

} // namespace tarq::tools
