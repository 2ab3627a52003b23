#pragma once
// The Python module that runs inside lldb for ViewDebugger: it registers the
// command "tolvane_viewdebug", which reads an arguments file, attaches to
// the app, hands the request files to the view debugger's support library in
// the app, copies the answers into files, optionally has the views drawn one
// by one, and reports each step as a line "TOLVANE " + one JSON object.
#include <string_view>

namespace tolvane {

// The module's text, written as "tolvane_viewdebug.py" for every run.
extern const std::string_view viewDebuggerScript;

}  // namespace tolvane
