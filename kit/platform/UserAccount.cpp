/*
 * Looks up a user's names by uid in the system's account database; a failed lookup or unknown uid
 * leaves both names untouched.
 */
#include "platform/UserAccount.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace tolvane {

UserAccount UserAccount::current() { return of(getuid()); }

UserAccount UserAccount::of(uid_t uid) {
    UserAccount account;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        account.userName = found->pw_name ? found->pw_name : "";
        const std::string comment = found->pw_gecos ? found->pw_gecos : "";
        // "Full Name,Room 5" gives "Full Name"; without a comma the whole field is kept.
        account.fullName = comment.substr(0, comment.find(','));
    }
    return account;
}

}  // namespace tolvane
