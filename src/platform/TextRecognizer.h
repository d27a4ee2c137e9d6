#pragma once

#include "platform/ScreenImage.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace tarq::platform {

class TextRecognitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One recognised line of text, its confidence from 0 to 1 and its box in
// pixels (origin top left).
struct RecognizedLine {
    std::string text;
    double confidence = 0;
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const RecognizedLine&) const = default;
};

// Text recognition with Tesseract, line by line. Languages are BCP-47 tags
// ("en-US", "fr") mapped to the installed trained data; tags without data are
// dropped, and with none left every installed language is used. "fast" trades
// accuracy for time. Each thread keeps engines of its own (one per language
// set and mode), so calls on several threads run side by side. Throws
// TextRecognitionError when no engine can start.
struct TextRecognizer {
    TextRecognizer() = delete;

    static std::vector<RecognizedLine> recognize(const RGBAImage& image,
                                                 const std::vector<std::string>& languages,
                                                 bool fast);
    // The installed languages as Tesseract names them ("eng"), "osd" left out.
    static std::vector<std::string> installedLanguages();
    // The Tesseract language string for the tags ("eng+fra").
    static std::string tesseractLanguages(const std::vector<std::string>& tags);
};

} // namespace tarq::platform
