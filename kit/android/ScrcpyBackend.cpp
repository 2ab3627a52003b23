/*
 * Builds a ScrcpyConnection for each start and keeps it in connection_, which lock_ guards; sends
 * and stops work on a shared pointer taken under the lock and used outside it.
 */
#include "android/ScrcpyBackend.h"

namespace tolvane {

void ScrcpyBackend::start(const std::string& serial, bool video, ScrcpyHandlers handlers) {
    auto connection = std::make_shared<ScrcpyConnection>(serial, maxSize_, video, keepActive_, bitRate_,
                                                         AndroidSDK::locate(), ScrcpyConnection::serverJarURL(serial));
    {
        // Published before it starts, so that a stop() from another thread can reach a connection
        // still being set up.
        std::lock_guard guard(lock_);
        connection_ = connection;
    }
    try {
        connection->start(std::move(handlers));
    } catch (...) {
        connection->stop();
        throw;
    }
}

void ScrcpyBackend::send(std::vector<std::uint8_t> message) {
    auto connection = this->connection();
    if (!connection) throw TolvaneError::localized("The mirror isn't connected");
    connection->send(std::move(message));
}

void ScrcpyBackend::stop() {
    std::shared_ptr<ScrcpyConnection> connection;
    {
        // Emptied under the lock, so a second stop() finds nothing.
        std::lock_guard guard(lock_);
        connection = std::move(connection_);
        connection_.reset();
    }
    if (connection) connection->stop();
}

std::shared_ptr<ScrcpyConnection> ScrcpyBackend::connection() const {
    std::lock_guard guard(lock_);
    return connection_;
}

}  // namespace tolvane
