#include "HouseArrestClient.h"

namespace tolvane::quellink {

Awaitable<void> HouseArrestClient::vendContainer(const std::string& bundleID) {
    co_await vend("VendContainer", bundleID);
}

Awaitable<void> HouseArrestClient::vendDocuments(const std::string& bundleID) {
    co_await vend("VendDocuments", bundleID);
}

Awaitable<void> HouseArrestClient::vend(const char* command, const std::string& bundleID) {
    PlistDictionary request;
    request.set("Command", std::string(command));
    request.set("Identifier", bundleID);
    co_await connection_.sendPlist(PropertyList(std::move(request)));
    // The answer's own "Error" text is the failure, not the kind lockdown's
    // error rules would make of it.
    const auto answer = co_await connection_.readPlistValue();
    if (const auto* dictionary = answer.dictionary())
        if (const auto* error = dictionary->find("Error"))
            if (const auto* text = error->string())
                throw QuellinkError::unexpectedResponse(std::string("house_arrest ") + command + " failed: " + *text);
}

}  // namespace tolvane::quellink
