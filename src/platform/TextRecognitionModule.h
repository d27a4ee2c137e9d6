#pragma once

#include "platform/ScreenImage.h"
#include "platform/TextRecognizer.h"

#include <expected>
#include <string>
#include <vector>

namespace tarq::platform {

// The Tesseract side of TextRecognizer, in the loadable module "tarq-ocr"
// (ModuleLoader) so that Tesseract and Leptonica load on the first
// recognition.
struct TextRecognitionModule {
    // The lines of a non-empty image, read with the Tesseract languages
    // ("eng+fra"); else why no engine could start or read it.
    std::expected<std::vector<RecognizedLine>, std::string> (*recognize)(
        const RGBAImage& image, const std::string& languages, bool fast);
};

} // namespace tarq::platform
