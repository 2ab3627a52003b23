#include "Http.h"

#include <nlohmann/json.hpp>

#include "QuellinkError.h"

namespace tolvane::quellink::http {

Awaitable<HttpResponse> HttpRequest::send() && {
    throw QuellinkError(QuellinkError::Kind::Http, "not built yet");
    co_return HttpResponse{};
}

}  // namespace tolvane::quellink::http
