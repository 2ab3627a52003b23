#include "android/AndroidInstallItem.h"

namespace tolvane {

AndroidInstallItem::AndroidInstallItem(std::string path, std::string displayName, std::string url, std::int64_t size,
                                       std::string sha1, std::string folder, std::optional<std::string> licenseID,
                                       std::optional<std::string> packageXML)
    : path(std::move(path)), displayName(std::move(displayName)), url(std::move(url)), size(size),
      sha1(std::move(sha1)), folder(std::move(folder)), licenseID(std::move(licenseID)),
      packageXML(std::move(packageXML)) {}
std::optional<AndroidInstallItem> AndroidInstallItem::make(const AndroidRepository::Package&,
                                                           const std::map<std::string, std::string>&,
                                                           std::string_view) {
    return {};
}
std::size_t AndroidInstallItem::hashValue() const {
    return hashFields(path, displayName, url, size, sha1, folder, licenseID, packageXML);
}
void TransferRate::record(std::int64_t, double) {}
std::optional<double> TransferRate::secondsLeft(std::int64_t) const { return {}; }
std::string TransferRate::sizeText(std::int64_t) { return {}; }
std::string TransferRate::rateText(double) { return {}; }
std::string TransferRate::etaText(std::optional<double>) { return {}; }
std::optional<std::string> TransferRate::shortETAText(std::optional<double>) { return {}; }

}  // namespace tolvane
