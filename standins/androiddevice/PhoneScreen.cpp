#include "PhoneScreen.h"

#include "PhoneState.h"

namespace tolvane::androiddevice {

struct PhoneScreen::Impl {
    explicit Impl(PhoneState& s) : state(s) {}
    PhoneState& state;
    mutable std::mutex mutex;
    std::string foreground = "com.google.android.apps.nexuslauncher";
    std::optional<std::pair<int, int>> size;
    std::optional<int> density;
};

PhoneScreen::PhoneScreen(PhoneState& state) : impl_(std::make_unique<Impl>(state)) {}
PhoneScreen::~PhoneScreen() = default;
int PhoneScreen::width() const { return 1080; }
int PhoneScreen::height() const { return 2424; }
int PhoneScreen::physicalDensity() const { return 420; }
int PhoneScreen::density() const { std::lock_guard l(impl_->mutex); return impl_->density.value_or(420); }
void PhoneScreen::overrideSize(std::optional<std::pair<int, int>> size) { std::lock_guard l(impl_->mutex); impl_->size = size; }
std::optional<std::pair<int, int>> PhoneScreen::sizeOverride() const { std::lock_guard l(impl_->mutex); return impl_->size; }
void PhoneScreen::overrideDensity(std::optional<int> d) { std::lock_guard l(impl_->mutex); impl_->density = d; }
std::optional<int> PhoneScreen::densityOverride() const { std::lock_guard l(impl_->mutex); return impl_->density; }
void PhoneScreen::tap(double, double) {}
void PhoneScreen::swipe(double, double, double, double) {}
bool PhoneScreen::key(const std::string& key) { return key.rfind("KEYCODE_", 0) == 0; }
void PhoneScreen::typeText(const std::string&) {}
bool PhoneScreen::launch(const std::string& package) {
    if (!impl_->state.package(package)) return false;
    std::lock_guard l(impl_->mutex);
    impl_->foreground = package;
    return true;
}
void PhoneScreen::forceStop(const std::string& package) {
    std::lock_guard l(impl_->mutex);
    if (impl_->foreground == package) impl_->foreground = "com.google.android.apps.nexuslauncher";
}
std::string PhoneScreen::foregroundPackage() const { std::lock_guard l(impl_->mutex); return impl_->foreground; }
std::string PhoneScreen::foregroundActivity() const {
    auto p = foregroundPackage();
    auto pkg = impl_->state.package(p);
    return p + "/" + (pkg ? pkg->activity : "");
}
bool PhoneScreen::awake() const { return true; }
std::vector<std::uint8_t> PhoneScreen::png() const { return {}; }
std::string PhoneScreen::uiAutomatorXml() const { return "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\" />"; }

}  // namespace tolvane::androiddevice
