// The body of a POST to the MCP endpoint, taken the way the server's router
// takes it, without a socket: cleaned of experimental capabilities, then
// either opening a session (an initialize request) or sent on a session that
// a regular initialize opened. The session is the server's own transport and
// protocol server, its tool calls go through the server's dispatch and
// argument checks to two small tools. The answer must be well-formed: JSON
// when it has a body, an event stream that ends.
//
// The router itself (MCPServer::route) is private and opens sessions only
// while the listener runs, so the target puts together the same public
// parts it uses.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/Text.h"
#include "fuzz/FuzzSupport.h"
#include "mcp/JSONRPC.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCompatibility.h"
#include "mcp/MCPProtocolServer.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPSession.h"
#include "mcp/MCPTool.h"
#include "mcp/MCPToolList.h"
#include "mcp/StreamableHTTPTransport.h"

namespace {

using namespace tolvane;
using nlohmann::json;

std::shared_ptr<MCPServer> makeServer() {
    // Never started: it only holds the tools and runs their calls.
    auto server = MCPServer::create(0, "token", "tolvane", "1.0", "Fuzzing.");
    server->registerTool(MCPTool("echo", "Says the text back.", {{"text", {{"type", "string"}}}}, {"text"},
                                 {}, false, [](const json& arguments) {
                                     return std::vector<MCPContent>{
                                         MCPContent::makeText(arguments.at("text").get<std::string>())};
                                 }));
    const json properties = {
        {"name", {{"type", "string"}, {"pattern", "^\\S"}}},
        {"count", {{"type", "integer"}, {"minimum", 0}, {"maximum", 10}}},
        {"scale", {{"type", "number"}}},
        {"mode", {{"type", "string"}, {"enum", {"fast", "slow"}}}},
        {"on", {{"type", "boolean"}}},
        {"token", {{"type", "string"}}},
        {"points",
         {{"type", "array"},
          {"maxItems", 4},
          {"items",
           {{"type", "object"},
            {"properties", {{"x", {{"type", "number"}}}, {"y", {{"type", "number"}}}}},
            {"required", {"x", "y"}}}}}},
    };
    server->registerTool(MCPTool("place", "Takes every kind of argument.", properties, {"name"}, {"token"},
                                 false, [](const json& arguments) {
                                     return std::vector<MCPContent>{MCPContent::makeText(arguments.dump())};
                                 }));
    return server;
}

// One session as the server makes it.
std::shared_ptr<StreamableHTTPTransport> openTransport(const std::shared_ptr<MCPServer>& server) {
    auto protocol = std::make_shared<MCPProtocolServer>(MCPProtocolServer::Configuration{
        server->serverName(), server->version(), "Tolvane", server->instructions(), false});
    protocol->setListToolsHandler([server] {
        std::vector<MCPProtocolToolDescription> list;
        for (const auto& listed : server->toolList().tools)
            list.push_back({listed.at("name").get<std::string>(), listed.value("description", std::string()),
                            listed.at("inputSchema")});
        return list;
    });
    auto usage = std::make_shared<MCPSessionUsage>(MCPServer::defaultSessionByteBudget);
    auto agent = std::make_shared<MCPAgent>();
    protocol->setCallToolHandler([server, usage, agent](const std::string& name, const json& arguments) {
        return runSessionToolCall(*usage, agent, [&] {
            MCPProtocolCallResult result;
            const auto outcome =
                server->callTool(name, arguments.is_null() ? json::object() : arguments, nullptr);
            for (const auto& content : outcome.content)
                result.content.push_back(MCPProtocolContent::makeText(content.text));
            if (outcome.error) {
                result.structuredContent = outcome.error->structuredContent();
                result.isError = true;
            }
            return result;
        });
    });
    return std::make_shared<StreamableHTTPTransport>(makeSessionID(), protocol);
}

HTTPRequest post(std::string body, const char* accept, const std::string* session) {
    HTTPRequest request;
    request.method = "POST";
    request.path = "/mcp";
    request.headers = {{"Content-Type", "application/json"}, {"Accept", accept}};
    if (session) request.headers[StreamableHTTPTransport::sessionHeader] = *session;
    request.body = text::bytes(body);
    return request;
}

// The answer as the connection would send it: every event read to the end.
void expectWellFormed(HTTPResponse response) {
    if (response.kind == HTTPResponse::Kind::eventStream) {
        fuzz::check(!response.body, "an event stream has no body of its own");
        while (auto chunk = response.events()) fuzz::check(!chunk->empty(), "events are never empty");
        return;
    }
    if (!response.body) return;
    const auto body = text::fromBytesLossy(*response.body);
    fuzz::check(json::accept(body), "a body is JSON");
    if (response.kind == HTTPResponse::Kind::error)
        fuzz::check(json::parse(body).contains("error"), "an error answers a JSON-RPC error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto server = makeServer();
    static const std::string initialize =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("capabilities":{},"clientInfo":{"name":"fuzz","version":"1"}}})";
    static const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

    // The router's clean-up, then its choice between opening and using a session.
    const auto body = MCPCompatibility::sanitizingInitialize(fuzz::text(data, size));
    const bool opens = isInitializeRequest(body);
    if (opens) clientNameFromInitialize(body);
    // Odd-sized inputs ask for an event stream, the others for JSON.
    const char* accept = size % 2 ? "text/event-stream" : "application/json, text/event-stream";

    const auto transport = openTransport(server);
    const auto& session = transport->sessionId();
    if (!opens) {
        expectWellFormed(transport->handleRequest(post(initialize, accept, nullptr)));
        expectWellFormed(transport->handleRequest(post(initialized, accept, &session)));
    }
    expectWellFormed(transport->handleRequest(post(body, accept, opens ? nullptr : &session)));
    HTTPRequest end;
    end.method = "DELETE";
    end.path = "/mcp";
    end.headers[StreamableHTTPTransport::sessionHeader] = session;
    transport->handleRequest(end);
    return 0;
}
