#pragma once
// A home of its own for a run of the app in a test, in a temporary folder:
// its XDG folders, the stand-in's simulators, no session bus, and none of the
// variables that would tie it to another run. A fixture derives from it
// (before its own members, which may use `dir`).
#include "TestSupport.h"

namespace tolvane::testing {

struct AppTestHome {
    TempDir dir;
    ScopedEnv home{"HOME", (dir / "home").string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    ScopedEnv state{"XDG_STATE_HOME", (dir / "state").string()};
    ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").string()};
    ScopedEnv sims{"TOLVANE_SIM_HOME", (dir / "sims").string()};
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", nullptr};
    ScopedEnv parent{"TOLVANE_HEADLESS_PARENT", nullptr};
    ScopedEnv noBus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()};
};

}  // namespace tolvane::testing
