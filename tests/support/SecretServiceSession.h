#pragma once
// A private session bus with an unlocked keyring daemon in a temporary home,
// so keyring tests run for real with no display and no prompt.
#include <filesystem>
#include <string>

#include <sys/types.h>

#include "TestSupport.h"

namespace tolvane::testing {

class SecretServiceSession {
public:
    SecretServiceSession();  // throws std::runtime_error when the daemons can't start
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    static bool available();  // the daemons are installed

private:
    // Starts the keyring daemon on the bus; false when it ended (`keyring_`
    // then -1) or never owned the Secret Service name.
    bool startKeyring(const std::string& address, const std::filesystem::path& log);

    TempDir dir_;
    pid_t bus_ = -1;
    pid_t keyring_ = -1;
    ScopedEnv* envs_[5] = {};
};

}  // namespace tolvane::testing
