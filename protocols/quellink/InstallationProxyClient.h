#pragma once
// The installation proxy: the service that lists the apps installed on a
// device with the attributes a host asks for. Reached through lockdown
// ("com.apple.mobile.installation_proxy") or, behind a tunnel, through RSD
// ("com.apple.mobile.installation_proxy.shim.remote", checked in first).
//
//   auto proxy = co_await rsd.connect<InstallationProxyClient>(link);
//   std::vector<PropertyList> apps = co_await proxy.browse(options);
#include <cstddef>
#include <string_view>
#include <vector>

#include "Async.h"
#include "Quellink.h"
#include "QuellinkService.h"
#include "ReadWrite.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::quellink {

class InstallationProxyClient : public QuellinkService<InstallationProxyClient> {
  public:
    static constexpr std::string_view serviceName = "com.apple.mobile.installation_proxy";
    static constexpr std::string_view rsdName = "com.apple.mobile.installation_proxy.shim.remote";
    // More app entries than this in one browse are refused: no device has
    // nearly as many apps.
    static constexpr std::size_t entryLimit = 100000;

    explicit InstallationProxyClient(Quellink connection);

    // A connection that lockdown started.
    static Awaitable<InstallationProxyClient> fromStream(Quellink connection);
    // A stream to the RSD service, checked in first.
    static Awaitable<InstallationProxyClient> fromStream(OwnedStream stream);

    // Sends "Browse" with the options as "ClientOptions" and collects the
    // "CurrentList" entries of every answer until one's "Status" is
    // "Complete". Fails with QuellinkError (UnexpectedResponse for an answer
    // that is no dictionary or past the entry limit).
    Awaitable<std::vector<PropertyList>> browse(PlistDictionary options);

    Quellink& connection() { return connection_; }

  private:
    Quellink connection_;
};

}  // namespace tolvane::quellink
