// The JSON type's members are compiled once, in JsonInstance.cpp, and every
// other unit calls them there instead of compiling its own copy of those it
// uses: an unoptimised unit spent about a sixth of its time on that copy.
// The precompiled headers carry this declaration, so each unit built with
// one links tolvane_json_instance (cmake/Tolvane.cmake). The member
// templates (get<T>, value<T>, the converting constructors) are still made
// where they are used.
#pragma once

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
