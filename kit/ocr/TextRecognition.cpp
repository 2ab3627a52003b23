#include "ocr/TextRecognition.h"

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace {

// Language identifiers and the names of the recogniser's language data.
struct LanguageData {
    std::string_view identifier;
    std::string_view data;
};
constexpr LanguageData knownLanguages[] = {
    {"en-US", "eng"},     {"fr-FR", "fra"},     {"it-IT", "ita"}, {"de-DE", "deu"}, {"es-ES", "spa"},
    {"pt-BR", "por"},     {"zh-Hans", "chi_sim"}, {"zh-Hant", "chi_tra"}, {"ko-KR", "kor"}, {"ja-JP", "jpn"},
    {"ru-RU", "rus"},     {"uk-UA", "ukr"},     {"th-TH", "tha"}, {"vi-VT", "vie"}, {"ar-SA", "ara"},
};
constexpr double minimumTextHeight = 0.008;

// The data name for an identifier: by its language and, for Chinese, its script.
std::optional<std::string_view> dataFor(std::string_view identifier) {
    const std::string tag = text::lowercased(identifier);
    const auto language = tag.substr(0, std::min(tag.find_first_of("-_"), tag.size()));
    if (language == "zh") {
        const bool traditional = tag.find("hant") != std::string::npos || tag.find("-tw") != std::string::npos ||
                                 tag.find("-hk") != std::string::npos || tag.find("-mo") != std::string::npos;
        return traditional ? "chi_tra" : "chi_sim";
    }
    for (const auto& known : knownLanguages)
        if (known.identifier.substr(0, known.identifier.find('-')) == language) return known.data;
    return std::nullopt;
}

// The recogniser splits its work over OpenMP threads that spin while they
// wait; beside other busy processes that spinning slows a reading by tens
// of seconds. Its parallel regions are made to run on the calling thread
// (no level of parallelism is active). Looked up, not linked: a build of
// the recogniser without OpenMP has nothing to turn off.
void runOnTheCallingThread() {
    static std::once_flag once;
    std::call_once(once, [] {
        using SetLevels = void (*)(int);
        if (auto set = reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) set(0);
    });
}

// A picture the recogniser read and what it read off it.
struct RecognisedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> grey;
    std::vector<OCRLine> lines;
};

class Recogniser {
  public:
    explicit Recogniser(const std::string& data) {
        runOnTheCallingThread();
        // No dictionaries: text is read as it stands, not corrected to words.
        // The recogniser's own remarks (such as the resolution it guessed)
        // would land on standard error, which the helper keeps for its
        // single line about a bad frame.
        std::vector<std::string> names{"load_system_dawg", "load_freq_dawg", "debug_file"};
        std::vector<std::string> values{"0", "0", "/dev/null"};
        if (api_.Init(nullptr, data.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
            throw TolvaneError("Text recognition could not load its language data (" + data + ").");
        api_.SetPageSegMode(tesseract::PSM_AUTO);
    }
    ~Recogniser() { api_.End(); }

    std::vector<OCRLine> read(const OCRPixels& picture) {
        // The recogniser takes grey pixels; the premultiplied colours are the
        // picture over black, as the frame's transparent areas are.
        grey_.resize(std::size_t(picture.width) * std::size_t(picture.height));
        for (int y = 0; y < picture.height; ++y) {
            const std::uint8_t* in = picture.data + std::size_t(y) * picture.bytesPerRow;
            std::uint8_t* out = grey_.data() + std::size_t(y) * picture.width;
            for (int x = 0; x < picture.width; ++x, in += 4)
                out[x] = std::uint8_t((in[2] * 299u + in[1] * 587u + in[0] * 114u + 500) / 1000);
        }
        // The lines depend on nothing but these grey pixels: the picture
        // read last time, unchanged, has the lines it had. Prompt checks
        // read the same still screen over and over.
        if (last_ && last_->width == picture.width && last_->height == picture.height && last_->grey == grey_)
            return last_->lines;
        api_.SetImage(grey_.data(), picture.width, picture.height, 1, picture.width);
        std::vector<OCRLine> lines;
        if (api_.Recognize(nullptr) != 0) throw TolvaneError("Text recognition could not read the picture.");
        std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
        if (it) {
            do {
                std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (!utf8) continue;
                auto lineText = text::trimmed(utf8.get());
                int left = 0, top = 0, right = 0, bottom = 0;
                if (lineText.empty() || !it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                    continue;
                const double w = picture.width, h = picture.height;
                if ((bottom - top) / h < minimumTextHeight) continue;
                lines.push_back({std::move(lineText), left / w, top / h, (right - left) / w, (bottom - top) / h});
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        api_.Clear();
        if (!last_) last_.emplace();
        last_->width = picture.width;
        last_->height = picture.height;
        std::swap(last_->grey, grey_);
        last_->lines = lines;
        return lines;
    }

    std::vector<std::string> installedLanguages() {
        std::vector<std::string> installed;
        api_.GetAvailableLanguagesAsVector(&installed);
        return installed;
    }

  private:
    tesseract::TessBaseAPI api_;
    std::vector<std::uint8_t> grey_;
    // The last picture read and what was read off it.
    std::optional<RecognisedPicture> last_;
};

struct LoadedRecogniser {
    std::mutex use;
    std::unique_ptr<Recogniser> recogniser;
};

struct LoadedRecognisers {
    std::mutex mutex;
    std::map<std::string, LoadedRecogniser> loaded;
};

LoadedRecognisers& loadedRecognisers() {
    static LoadedRecognisers recognisers;
    return recognisers;
}

// One recogniser per language set, loaded on first use and kept.
LoadedRecogniser& recogniserFor(const std::string& data) {
    auto& recognisers = loadedRecognisers();
    std::lock_guard lock(recognisers.mutex);
    return recognisers.loaded[data];
}

void endEveryRecogniser() {
    auto& recognisers = loadedRecognisers();
    std::lock_guard lock(recognisers.mutex);
    for (auto& [data, entry] : recognisers.loaded) {
        std::lock_guard use(entry.use);
        entry.recogniser.reset();
    }
}

// The recogniser keeps the dictionaries it loads in one cache for the
// process, a static the first load makes, which frees at exit only what no
// recogniser still uses: a recogniser ended after it (as the kept ones
// were, among the statics made before it) left its dictionaries unfreed.
// Registered once the first has loaded, the ending of every recogniser
// runs at exit before that cache goes.
std::unique_ptr<Recogniser> loadRecogniser(const std::string& data) {
    auto recogniser = std::make_unique<Recogniser>(data);
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(endEveryRecogniser); });
    return recogniser;
}

std::string dataNames(const std::vector<std::string>& languages) {
    std::string names;
    for (const auto& identifier : languages) {
        const auto data = dataFor(identifier);
        if (!data) continue;
        const auto& installed = supportedRecognitionLanguages();
        const bool available = std::any_of(installed.begin(), installed.end(), [&](const std::string& tag) {
            return dataFor(tag) == data;
        });
        if (!available || ("+" + names + "+").find("+" + std::string(*data) + "+") != std::string::npos) continue;
        if (!names.empty()) names += '+';
        names += *data;
    }
    return names.empty() ? "eng" : names;
}

}  // namespace

std::vector<OCRLine> recognizeText(const OCRPixels& picture, const std::vector<std::string>& languages) {
    const auto data = dataNames(languages);
    auto& entry = recogniserFor(data);
    std::lock_guard lock(entry.use);
    if (!entry.recogniser) entry.recogniser = loadRecogniser(data);
    return entry.recogniser->read(picture);
}

const std::vector<std::string>& supportedRecognitionLanguages() {
    static const std::vector<std::string> supported = [] {
        std::vector<std::string> identifiers;
        try {
            // Asked of the default recogniser, which then serves recognition too.
            auto& entry = recogniserFor("eng");
            std::lock_guard lock(entry.use);
            if (!entry.recogniser) entry.recogniser = loadRecogniser("eng");
            const auto installed = entry.recogniser->installedLanguages();
            for (const auto& known : knownLanguages)
                if (std::find(installed.begin(), installed.end(), known.data) != installed.end())
                    identifiers.emplace_back(known.identifier);
        } catch (const TolvaneError&) {
        }
        return identifiers;
    }();
    return supported;
}

}  // namespace tolvane
