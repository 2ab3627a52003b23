#pragma once
// The house_arrest service: asked to vend one app's data container (or its
// Documents folder), it answers once, and from then on the same connection
// speaks AFC with that folder as its root. Reached as the lockdown service
// "com.apple.mobile.house_arrest" or, behind a tunnel, as
// "com.apple.mobile.house_arrest.shim.remote" after the RSD check-in.
//
//   HouseArrestClient arrest(std::move(connection));
//   co_await arrest.vendContainer("com.example.app");
//   afc::AfcClient files = std::move(arrest).intoAfcClient();
#include <string>
#include <string_view>

#include "AfcClient.h"
#include "Async.h"
#include "Quellink.h"

namespace tolvane::quellink {

class HouseArrestClient {
public:
    static constexpr std::string_view serviceName = "com.apple.mobile.house_arrest";
    static constexpr std::string_view shimServiceName = "com.apple.mobile.house_arrest.shim.remote";

    explicit HouseArrestClient(Quellink connection) : connection_(std::move(connection)) {}

    // {"Command": "VendContainer", "Identifier": bundle id}, and its one
    // answer: a string "Error" member fails with UnexpectedResponse
    // "house_arrest VendContainer failed: <error>"; any other answer is success.
    Awaitable<void> vendContainer(const std::string& bundleID);
    // The same with "VendDocuments".
    Awaitable<void> vendDocuments(const std::string& bundleID);

    // The connection as the AFC client of the vended folder.
    afc::AfcClient intoAfcClient() && { return afc::AfcClient(std::move(connection_)); }
    Quellink& connection() { return connection_; }

private:
    Awaitable<void> vend(const char* command, const std::string& bundleID);

    Quellink connection_;
};

}  // namespace tolvane::quellink
