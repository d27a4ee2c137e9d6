// The loadable module "tarq-ocr": TextRecognizer's calls into Tesseract.

#include "platform/ModuleLoader.h"
#include "platform/TextRecognitionModule.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <map>
#include <memory>
#include <utility>

namespace tarq::platform {

namespace {

// Each thread keeps its engines (one per language set and mode) for the
// life of the thread; nullptr when Tesseract cannot start with the languages.
tesseract::TessBaseAPI* engine(const std::string& languages, bool fast) {
    thread_local std::map<std::pair<std::string, bool>, std::unique_ptr<tesseract::TessBaseAPI>>
        engines;
    auto& slot = engines[{languages, fast}];
    if (slot)
        return slot.get();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        return nullptr;
    // Fast skips the second pass over light-on-dark text, which nearly
    // doubles the time of a page with little such text.
    if (fast)
        api->SetVariable("tessedit_do_invert", "0");
    slot = std::move(api);
    return slot.get();
}

std::expected<std::vector<RecognizedLine>, std::string>
recognize(const RGBAImage& image, const std::string& languages, bool fast) {
    tesseract::TessBaseAPI* api = engine(languages, fast);
    if (!api)
        return std::unexpected("Tesseract could not start with the languages " + languages);
    api->SetImage(image.pixels.data(), image.width, image.height, 4, 4 * image.width);
    api->SetSourceResolution(96);
    if (api->Recognize(nullptr) != 0) {
        api->Clear();
        return std::unexpected(std::string("Tesseract could not read the image"));
    }
    std::vector<RecognizedLine> lines;
    std::unique_ptr<tesseract::ResultIterator> iterator(api->GetIterator());
    if (iterator) {
        do {
            std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text)
                continue;
            std::string line(text.get());
            while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
                line.pop_back();
            if (line.empty())
                continue;
            int left = 0, top = 0, right = 0, bottom = 0;
            iterator->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
            lines.push_back({std::move(line), iterator->Confidence(tesseract::RIL_TEXTLINE) / 100.0,
                             double(left), double(top), double(right - left),
                             double(bottom - top)});
        } while (iterator->Next(tesseract::RIL_TEXTLINE));
    }
    api->Clear();
    return lines;
}

} // namespace

} // namespace tarq::platform

TARQ_MODULE_ENTRY const tarq::platform::TextRecognitionModule* tarqTextRecognitionModule() {
    static const tarq::platform::TextRecognitionModule table{&tarq::platform::recognize};
    return &table;
}
