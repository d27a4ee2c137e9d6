// tarq-preview: decodes one file a run produced for the run detail's preview,
// in a process of its own, so that a decoder that crashes, loops or swallows
// memory on a crafted file ends this process and never the window. It reads
// the one file it is given and writes only its standard output.

#include "features/runs/preview/PreviewWire.h"
#include "tools/documents/PDFModule.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

// The Poppler side of the document tools, compiled in.
extern "C" const tarq::tools::PDFModule* tarqPDFModule();

namespace {

namespace wire = tarq::features::runs::preview;

enum Exit { ok = 0, usage = 2, refused = 3, unreadable = 4, writeFailed = 5, unguarded = 6 };

// Dies with the window that started it, and runs under its ceilings, or not
// at all: a helper whose window is already gone, or that cannot bound itself,
// decodes nothing.
bool limitSelf(pid_t parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        return false;
    const auto limit = [](int resource, rlim_t value) {
        const rlimit bound{value, value};
        return ::setrlimit(resource, &bound) == 0;
    };
    return limit(RLIMIT_AS, static_cast<rlim_t>(wire::kMaxAddressSpace)) &&
           limit(RLIMIT_CPU, static_cast<rlim_t>(wire::kMaxCpuSeconds)) && limit(RLIMIT_CORE, 0);
}

std::optional<QImage> decodeImage(const QString& path, int cap) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // A picture whose size its header does not tell is not decoded blind.
    if (!size.isValid() || size.isEmpty() ||
        static_cast<std::int64_t>(size.width()) * size.height() > wire::kMaxSourcePixels)
        return std::nullopt;
    if (std::max(size.width(), size.height()) > cap)
        reader.setScaledSize(size.scaled(cap, cap, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image.convertToFormat(QImage::Format_ARGB32);
}

std::optional<QImage> decodePDF(const std::string& path, int cap) {
    const auto& pdf = *tarqPDFModule();
    {
        const auto document = pdf.open(path);
        if (!document || document->isLocked() || document->pageCount() < 1 ||
            document->pageCount() > wire::kMaxPages)
            return std::nullopt;
    }
    const auto page = pdf.renderFirstPage(path, cap);
    if (!page || page->width <= 0 || page->height <= 0)
        return std::nullopt;
    return QImage(page->argb.data(), page->width, page->height, page->bytesPerRow, QImage::Format_ARGB32)
        .copy();
}

bool writeAll(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes, size);
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return usage;
    const std::string kind = argv[1];
    const std::string path = argv[2];
    const int cap = std::atoi(argv[3]);
    const long parent = std::atol(argv[4]);
    if ((kind != "image" && kind != "pdf") || cap < 1 || cap > 16384 || parent < 1)
        return usage;
    if (!limitSelf(static_cast<pid_t>(parent)))
        return unguarded;
    QCoreApplication application(argc, argv);
    // Qt's own ceiling (128 MB a picture) would refuse pictures far below the
    // pixel limit; the address-space cap bounds what decoding may take.
    QImageReader::setAllocationLimit(static_cast<int>(wire::kMaxAddressSpace / 2 / (1024 * 1024)));
    const QString file = QString::fromLocal8Bit(path.c_str());
    const QFileInfo info(file);
    if (!info.isFile() || info.size() > wire::kMaxFileBytes)
        return refused;
    const std::optional<QImage> picture = kind == "image" ? decodeImage(file, cap) : decodePDF(path, cap);
    if (!picture || picture->width() > cap || picture->height() > cap)
        return unreadable;
    const std::string header = std::string(wire::kMagic) + " " + std::to_string(picture->width()) + " " +
                               std::to_string(picture->height()) + "\n";
    if (!writeAll(header.data(), header.size()))
        return writeFailed;
    const auto rowBytes = static_cast<std::size_t>(picture->width()) * 4;
    for (int row = 0; row < picture->height(); ++row)
        if (!writeAll(picture->constScanLine(row), rowBytes))
            return writeFailed;
    return ok;
}
