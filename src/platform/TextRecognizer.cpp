#include "platform/TextRecognizer.h"

#include "platform/ModuleLoader.h"
#include "platform/TextRecognitionModule.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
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
    const TextRecognitionModule* module = nullptr;
    try {
        module = &moduleTable<TextRecognitionModule>("tarq-ocr", "tarqTextRecognitionModule");
    } catch (const ModuleLoadError& error) {
        throw TextRecognitionError(error.what());
    }
    auto lines = module->recognize(image, tesseractLanguages(languages), fast);
    if (!lines)
        throw TextRecognitionError(lines.error());
    return std::move(*lines);
}

} // namespace tarq::platform
