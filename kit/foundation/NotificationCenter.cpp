#include "foundation/NotificationCenter.h"

#include <utility>

namespace tolvane {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

Connection NotificationCenter::addObserver(std::string name, Observer observer) {
    return posted_.connect([name = std::move(name), observer = std::move(observer)](const Notification& posted) {
        if (posted.name == name) observer(posted);
    });
}

void NotificationCenter::post(std::string name, std::map<std::string, std::string> userInfo) {
    posted_.emit(Notification{std::move(name), std::move(userInfo)});
}

}  // namespace tolvane
