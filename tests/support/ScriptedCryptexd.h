/*
 * Each connection gets a Handler, and the handlers share one ScriptedCryptexd, which holds both
 * the answers to give and the record of what came in. A request is recorded and answered at once,
 * except "install", whose answer waits for the fifth pushed file. Tests fill in `answers` and
 * `unanswered` first, then pass the result of services() to the server.
 */
#pragma once
// A cryptexd on the virtual iPhone's RemoteXPC server that answers each
// routine as the test says and keeps what it was sent: the routines, the
// install arguments and each pushed file with its stream. A routine whose
// answer is set to nothing is never answered (a device that hangs). Tests
// that include this link the virtual iPhone's library.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "appledevice/CryptexdService.h"
#include "appledevice/TunnelServices.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::testing {

// Wraps the values in the "argv" dictionary, the shape in which the answers here travel.
inline PlistDictionary answerWithArgv(PlistDictionary argv) {
    return PlistDictionary{{"argv", PropertyList(std::move(argv))}};
}

// "copy-installed"'s answer.
inline PlistDictionary installedList(PropertyList::Array entries) {
    return answerWithArgv(PlistDictionary{{"remote-cryptex-array", PropertyList(std::move(entries))}});
}

// Without a version the key is left out altogether, rather than sent empty.
inline PropertyList installedEntry(const std::string& identifier, std::optional<std::string> version) {
    PlistDictionary out{{"remote-cryptex-identifier", PropertyList(identifier)}};
    if (version) out.set("remote-cryptex-version", PropertyList(*version));
    return PropertyList(out);
}

struct ScriptedCryptexd {
    struct File {
        std::uint32_t stream;
        std::uint64_t messageId;
        std::vector<std::uint8_t> bytes;
    };
    // Handlers hold this while they touch the fields below, so a test should hold it too when it
    // reads them with a connection still open.
    std::mutex mutex;
    std::map<std::string, PlistDictionary> answers;
    // Routines never answered.
    std::set<std::string> unanswered;
    std::vector<std::string> routines;
    std::optional<quellink::xpc::XPCDictionary> installArguments;
    std::vector<File> files;

    // Answers for a whole installation that cryptexd lists afterwards as
    // `version`.
    void answerAnInstall(const std::string& version = "27.0.1") {
        // "install" itself gets no entry here: a routine without one is answered with an empty
        // "argv", which serves for it.
        answers["read-personalization-id"] = answerWithArgv(
            PlistDictionary{{"img4_chip_cpro", PropertyList(true)},
                            {"img4_chip_chip", PropertyList(std::uint64_t{0x8140})},
                            {"img4_chip_ecid", PropertyList(std::uint64_t{77})}});
        answers["get-nonce"] =
            answerWithArgv(PlistDictionary{{"nonce", PropertyList(PropertyList::Data{1, 0, 0xAB, 1, 0, 0, 0})}});
        answers["copy-installed"] = installedList({installedEntry(appledevice::CryptexdService::ddiIdentifier, version)});
    }

    // The handlers work on `self`, not on `this`, so pass the shared_ptr that owns this object.
    // The returned service holds a copy of it, which keeps the script alive.
    std::vector<appledevice::TunnelService> services(std::shared_ptr<ScriptedCryptexd> self) {
        class Handler : public appledevice::RemoteXpcConnection::Handler {
        public:
            explicit Handler(std::shared_ptr<ScriptedCryptexd> script) : script_(std::move(script)) {}
            void onMessage(appledevice::RemoteXpcConnection& connection, std::uint32_t,
                           const quellink::xpc::XPCMessage& message) override {
                // Messages without this flag or without a body are passed over unrecorded.
                // Whatever gets past here must carry a "routine" string, as the next lines read it
                // unchecked.
                if (!(message.flags & 0x10000) || !message.message) return;
                const auto* request = message.message->dictionary();
                const std::string routine = *request->find("routine")->string();
                std::lock_guard lock(script_->mutex);
                script_->routines.push_back(routine);
                // Kept for the reply, which for "install" goes out from onFileTransfer(). Another
                // request in between would replace the id.
                id_ = message.messageId.value_or(0);
                if (routine == "install") {
                    script_->installArguments = *request->find("argv")->dictionary();
                    return;  // answered once the files are in
                }
                answer(connection, routine);
            }
            void onFileTransfer(appledevice::RemoteXpcConnection& connection, std::uint32_t stream,
                                std::uint64_t messageId, std::vector<std::uint8_t> bytes) override {
                std::lock_guard lock(script_->mutex);
                script_->files.push_back({stream, messageId, std::move(bytes)});
                // Counts the files of this connection, while script_->files gathers those of all
                // connections. The count is not reset, so a handler answers one install, at its
                // fifth file; a sixth brings no second answer.
                if (++files_ == 5) answer(connection, "install");
            }

        private:
            // Both callers already hold the script's mutex, so it must not be locked again here.
            // An unanswered routine has been recorded by then, so a test can still see that it
            // arrived.
            void answer(appledevice::RemoteXpcConnection& connection, const std::string& routine) {
                if (script_->unanswered.count(routine)) return;
                auto found = script_->answers.find(routine);
                PlistDictionary body = found != script_->answers.end()
                                           ? found->second
                                           : PlistDictionary{{"argv", PropertyList(PlistDictionary{})}};
                connection.sendDictionary(3, body, id_);
            }
            std::shared_ptr<ScriptedCryptexd> script_;
            std::uint64_t id_ = 0;
            int files_ = 0;
        };
        return {{appledevice::CryptexdService::name,
                 {appledevice::CryptexdService::entitlement, 0, true, {}, 1},
                 [self](appledevice::TunnelContext&) { return std::make_shared<Handler>(self); },
                 {},
                 false}};
    }
};

}  // namespace tolvane::testing
