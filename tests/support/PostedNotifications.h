#pragma once
// A desktop that keeps what is posted to it, for the tests that look at
// what the app announces: every notification added, in order, from any
// thread; permission is granted, categories and responses go nowhere.
//
//   auto notifications = std::make_shared<PostedNotifications>();
//   ... the app posts ...
//   std::lock_guard guard(notifications->lock);
//   EXPECT_EQ(notifications->posted[0].title, "Pixel 9 is ready");
#include <mutex>
#include <string>
#include <vector>

#include "platform/UserNotifications.h"

namespace tolvane::testing {

class PostedNotifications : public UserNotifications {
  public:
    void setResponseHandler(ResponseHandler) override {}
    void setCategories(std::vector<NotificationCategory>) override {}
    void requestAuthorization(AuthorizationHandler handler) override { handler(true, ""); }
    void add(UserNotification notification) override {
        std::lock_guard guard(lock);
        posted.push_back(std::move(notification));
    }
    void removeDelivered(const std::vector<std::string>&) override {}

    std::mutex lock;
    std::vector<UserNotification> posted;
};

}  // namespace tolvane::testing
