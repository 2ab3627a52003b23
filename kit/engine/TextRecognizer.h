#pragma once
// Reading text off screen pictures: the engines' elements of a screen
// without an accessibility tree, the lines that prompt checks look at, and
// finding an element read that way by its text.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/UIElementInfo.h"
#include "foundation/Geometry.h"
#include "media/RGBAImage.h"

namespace tolvane {

class TextRecognizer {
  public:
    virtual ~TextRecognizer() = default;

    // The lines recognised in a screen picture for prompt detection, in
    // reading order; nothing when recognition failed or did not finish within
    // `timeout`. Never throws: callers take no answer as no prompt seen. The
    // picture is shared because a recognition may outlive its time-out.
    virtual std::optional<std::vector<std::string>> promptLines(std::shared_ptr<const RGBAImage> picture,
                                                                Size pointSize,
                                                                std::chrono::duration<double> timeout) = 0;

    // One "Text" element (source "ocr") per recognised line, with its frame
    // in points of `pointSize` (a side not above 0: the picture's pixels).
    // Errors of the recognition reach the caller.
    virtual std::vector<UIElementInfo> elements(std::shared_ptr<const RGBAImage> picture, Size pointSize,
                                                bool promptCheck, const std::vector<std::string>& languages) = 0;

    // The process's recogniser.
    static TextRecognizer& shared();

    // The elements whose label, folded for case and diacritics and trimmed,
    // equals the query folded the same way; when none does, those whose label
    // contains it. In input order; an empty query matches nothing.
    static std::vector<UIElementInfo> matches(const std::string& query, const std::vector<UIElementInfo>& elements);

    // The one best element whose folded label contains the folded query: one
    // equal to the query but for case beats one that isn't, else the shorter
    // label wins, else the earlier element. Nothing when none contains it.
    static std::optional<UIElementInfo> find(const std::string& query, const std::vector<UIElementInfo>& elements);
};

}  // namespace tolvane
