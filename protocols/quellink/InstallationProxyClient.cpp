#include "InstallationProxyClient.h"

#include "QuellinkError.h"

namespace tolvane::quellink {

InstallationProxyClient::InstallationProxyClient(Quellink connection) : connection_(std::move(connection)) {}

Awaitable<InstallationProxyClient> InstallationProxyClient::fromStream(Quellink connection) {
    co_return InstallationProxyClient(std::move(connection));
}

Awaitable<InstallationProxyClient> InstallationProxyClient::fromStream(OwnedStream stream) {
    Quellink connection(std::move(stream), std::string());
    co_await connection.rsdCheckin();
    co_return InstallationProxyClient(std::move(connection));
}

Awaitable<std::vector<PropertyList>> InstallationProxyClient::browse(PlistDictionary options) {
    PlistDictionary request;
    request.set("ClientOptions", PropertyList(std::move(options)));
    request.set("Command", std::string("Browse"));
    co_await connection_.sendPlist(PropertyList(std::move(request)));
    std::vector<PropertyList> entries;
    for (;;) {
        PlistDictionary answer = co_await connection_.readPlist();
        if (const PropertyList* list = answer.find("CurrentList")) {
            const PropertyList::Array* items = list->array();
            if (!items)
                throw QuellinkError::unexpectedResponse("installation proxy CurrentList isn't an array");
            if (items->size() > entryLimit - entries.size())
                throw QuellinkError::unexpectedResponse("installation proxy listed too many apps");
            entries.insert(entries.end(), items->begin(), items->end());
        }
        const PropertyList* status = answer.find("Status");
        if (status && status->string() && *status->string() == "Complete") break;
    }
    co_return entries;
}

}  // namespace tolvane::quellink
