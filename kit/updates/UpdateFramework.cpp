#include "updates/UpdateFramework.h"

#include <utility>

#include "foundation/UserDefaults.h"

namespace tolvane {

namespace {

// Without a feed there is nothing to check, download or install; only the
// user's choice of automatic downloads is kept, so that it holds for a
// build that can update.
class NoUpdateFramework final : public UpdateFramework {
  public:
    explicit NoUpdateFramework(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {
        defaults_->registerDefaults({{automaticDownloadsKey, true}});
    }

    void setDelegates(Delegates) override {}
    void start() override {}
    void checkInBackground() override {}
    void checkStartedByUser() override {}

    bool automaticallyChecks() const override { return false; }
    void setAutomaticallyChecks(bool) override {}
    bool automaticallyDownloads() const override {
        return defaults_->boolean(automaticDownloadsKey).value_or(true);
    }
    void setAutomaticallyDownloads(bool on) override { defaults_->set(automaticDownloadsKey, on); }
    bool sessionInProgress() const override { return false; }
    std::optional<Date> lastCheck() const override { return std::nullopt; }
    bool canCheck() const override { return false; }
    Connection observeCanCheck(std::function<void(bool)> observer) override {
        observer(false);
        return {};
    }

  private:
    std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace

std::shared_ptr<UpdateFramework> UpdateFramework::none(std::shared_ptr<UserDefaults> defaults) {
    return std::make_shared<NoUpdateFramework>(std::move(defaults));
}

}  // namespace tolvane
