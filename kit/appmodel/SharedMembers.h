#pragma once
// One service or hook of an object held by a shared pointer (the app's
// model), handed to a holder that needs nothing else of it.
//   auto sdk = shareService(model, &AppModel::androidSDK);
//   auto* copy = new CopyButton(shareHook(model, &AppModel::featureUsed), text, feature);
#include <functional>
#include <memory>

namespace tolvane {

// The service, for a holder that must keep it: the pointer holds its
// owner, so the service lives as long as the owner does.
template <class Owner, class Service>
std::shared_ptr<Service> shareService(const std::shared_ptr<Owner>& owner, Service& (Owner::*service)()) {
    return std::shared_ptr<Service>(owner, &((*owner).*service)());
}

// The hook: each call reaches the hook as it is set then, and none while
// it is empty. The callback holds the owner.
template <class Owner, class... Args>
std::function<void(Args...)> shareHook(const std::shared_ptr<Owner>& owner,
                                       std::function<void(Args...)> Owner::*hook) {
    return [owner, hook](Args... args) {
        if (const auto& call = (*owner).*hook) call(args...);
    };
}
// The same for a holder that must not keep the owner: the callback holds
// it weakly, and calls nothing once it is gone.
template <class Owner, class... Args>
std::function<void(Args...)> shareHook(const std::weak_ptr<Owner>& owner,
                                       std::function<void(Args...)> Owner::*hook) {
    return [owner, hook](Args... args) {
        if (const auto held = owner.lock())
            if (const auto& call = (*held).*hook) call(args...);
    };
}

}  // namespace tolvane
