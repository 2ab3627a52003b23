#pragma once
// The account the program runs as, as the password database names it.
#include <string>

#include <sys/types.h>

namespace tolvane {

struct UserAccount {
    std::string userName;  // the login name
    std::string fullName;  // the comment field up to its first comma

    // Fields that can't be read are empty.
    static UserAccount current();
    // The same for another account.
    static UserAccount of(uid_t uid);
};

}  // namespace tolvane
