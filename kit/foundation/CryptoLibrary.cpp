// OpenSSL, started as it starts itself at its first use, frees its tables
// and every thread's state from an exit handler, taking no lock, while the
// process's other threads still stand: a queue's thread between two TLS
// exchanges, a device link's reader. One of them that uses a key or a
// connection then reads what was freed. The framework starts it first, as
// it loads, without that handler: the process's end gives everything back
// all the same.
#include <openssl/crypto.h>

namespace tolvane {
namespace {

[[maybe_unused]] const bool cryptoStarted = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace
}  // namespace tolvane
