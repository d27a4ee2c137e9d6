#include "platform/TextRecognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

namespace tarq::platform {

namespace {

// The data folder Tesseract reads when TESSDATA_PREFIX does not name one.
std::vector<std::string> dataFolders() {
    std::vector<std::string> folders;
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix)
        folders.emplace_back(prefix);
    for (const char* folder : {"/usr/share/tesseract-ocr/5/tessdata",
                               "/usr/share/tesseract-ocr/4.00/tessdata",
                               "/usr/share/tessdata"})
        folders.emplace_back(folder);
    return folders;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The trained-data name for a BCP-47 tag.
std::string tesseractName(const std::string& tag) {
    static const std::map<std::string, std::string> byTag{
        {"en", "eng"},          {"fr", "fra"},          {"de", "deu"},     {"es", "spa"},
        {"it", "ita"},          {"pt", "por"},          {"nl", "nld"},     {"sv", "swe"},
        {"da", "dan"},          {"nb", "nor"},          {"no", "nor"},     {"fi", "fin"},
        {"pl", "pol"},          {"cs", "ces"},          {"ru", "rus"},     {"uk", "ukr"},
        {"tr", "tur"},          {"el", "ell"},          {"ja", "jpn"},     {"ko", "kor"},
        {"zh-hans", "chi_sim"}, {"zh-hant", "chi_tra"}, {"zh-cn", "chi_sim"},
        {"zh-tw", "chi_tra"},   {"zh", "chi_sim"},      {"ar", "ara"},     {"he", "heb"},
        {"hi", "hin"},          {"vi", "vie"},          {"th", "tha"},     {"id", "ind"},
        {"hu", "hun"},          {"ro", "ron"}};
    std::string key = lower(tag);
    std::replace(key.begin(), key.end(), '_', '-');
    if (const auto found = byTag.find(key); found != byTag.end())
        return found->second;
    // "en-US" → "en"; "zh-Hans-CN" → "zh-hans"
    while (!key.empty()) {
        const auto dash = key.rfind('-');
        if (dash == std::string::npos)
            break;
        key.resize(dash);
        if (const auto found = byTag.find(key); found != byTag.end())
            return found->second;
    }
    return key;
}

tesseract::TessBaseAPI& engine(const std::string& languages, bool fast) {
    thread_local std::map<std::pair<std::string, bool>, std::unique_ptr<tesseract::TessBaseAPI>>
        engines;
    auto& slot = engines[{languages, fast}];
    if (slot)
        return *slot;
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        throw TextRecognitionError("Tesseract could not start with the languages " + languages);
    // Fast skips the second pass over light-on-dark text, which nearly
    // doubles the time of a page with little such text.
    if (fast)
        api->SetVariable("tessedit_do_invert", "0");
    slot = std::move(api);
    return *slot;
}

} // namespace

std::vector<std::string> TextRecognizer::installedLanguages() {
    std::set<std::string> names;
    for (const auto& folder : dataFolders()) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() == ".traineddata" && entry.path().stem() != "osd")
                names.insert(entry.path().stem().string());
        }
        if (!names.empty())
            break;
    }
    return {names.begin(), names.end()};
}

std::string TextRecognizer::tesseractLanguages(const std::vector<std::string>& tags) {
    const auto installed = installedLanguages();
    std::vector<std::string> chosen;
    for (const auto& tag : tags) {
        const std::string name = tesseractName(tag);
        if (std::find(installed.begin(), installed.end(), name) != installed.end() &&
            std::find(chosen.begin(), chosen.end(), name) == chosen.end())
            chosen.push_back(name);
    }
    if (chosen.empty())
        chosen = installed;
    std::string joined;
    for (const auto& name : chosen)
        joined += (joined.empty() ? "" : "+") + name;
    return joined.empty() ? "eng" : joined;
}

std::vector<RecognizedLine> TextRecognizer::recognize(const RGBAImage& image,
                                                      const std::vector<std::string>& languages,
                                                      bool fast) {
    if (image.width <= 0 || image.height <= 0)
        return {};
    tesseract::TessBaseAPI& api = engine(tesseractLanguages(languages), fast);
    api.SetImage(image.pixels.data(), image.width, image.height, 4, 4 * image.width);
    api.SetSourceResolution(96);
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        throw TextRecognitionError("Tesseract could not read the image");
    }
    std::vector<RecognizedLine> lines;
    std::unique_ptr<tesseract::ResultIterator> iterator(api.GetIterator());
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
    api.Clear();
    return lines;
}

} // namespace tarq::platform
