#pragma once
// A UI Automator dump as the tests read it: its nodes by resource id.
#include <expat.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace tolvane::testing {

// The nodes of a UI Automator dump by resource id, each with its attributes;
// the dump must be well-formed XML.
using Nodes = std::map<std::string, std::map<std::string, std::string>>;

inline Nodes parseDump(const std::string& xml) {
    Nodes nodes;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &nodes);
    XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char** attributes) {
        if (std::string(name) != "node") return;
        std::map<std::string, std::string> node;
        for (int i = 0; attributes[i]; i += 2) node[attributes[i]] = attributes[i + 1];
        auto& all = *static_cast<Nodes*>(data);
        all[node["resource-id"].empty() ? "#" + std::to_string(all.size()) : node["resource-id"]] = node;
    });
    const bool parsed = XML_Parse(parser, xml.data(), int(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    EXPECT_TRUE(parsed) << xml;
    return nodes;
}

}  // namespace tolvane::testing
