#pragma once
// The one text-recognition routine, run by the helper program for every
// frame and by the framework itself when the helper program is missing.
#include <string>
#include <vector>

#include "ocr/OCRFrame.h"

namespace tolvane {

// The picture's text lines in reading order, each with its box as fractions
// of the picture (origin top left). `languages` are identifiers such as
// "en-US"; empty means the default (English). Identifiers of languages that
// aren't installed are passed over. Lines lower than 0.8 % of the picture's
// height are left out. Throws TolvaneError when the recogniser can't start.
// The recogniser's model is loaded once per process and language set.
std::vector<OCRLine> recognizeText(const OCRPixels& picture, const std::vector<std::string>& languages);

// The identifiers of the installed languages the recogniser reads, made once
// per process; empty when the recogniser can't start.
const std::vector<std::string>& supportedRecognitionLanguages();

}  // namespace tolvane
