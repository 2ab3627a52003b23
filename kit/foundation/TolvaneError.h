#pragma once
// The error values every failure that an agent, a command or the user reads
// is made of.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/EnumTable.h"
#include "foundation/Localization.h"

namespace tolvane {

enum class ToolErrorCode {
    invalidArguments,
    unknownTool,
    notApproved,
    deviceNotFound,
    deviceNotReady,
    notMirroring,
    deviceLocked,
    wokeFromSleep,
    needsHuman,
    noListing,
    elementGone,
    ambiguous,
    notFound,
    offScreen,
    keyboardCovered,
    screenCovered,
    staleTree,
    timeout,
    unsupported,
    cancelled,
    batchStepFailed,
    webViewGone,
    webViewBusy,
    failed,
};

template <>
struct EnumTraits<ToolErrorCode> {
    using E = ToolErrorCode;
    static constexpr EnumTable<E, std::string_view, 24> table{{{
        {E::invalidArguments, "invalidArguments"}, {E::unknownTool, "unknownTool"},
        {E::notApproved, "notApproved"},           {E::deviceNotFound, "deviceNotFound"},
        {E::deviceNotReady, "deviceNotReady"},     {E::notMirroring, "notMirroring"},
        {E::deviceLocked, "deviceLocked"},         {E::wokeFromSleep, "wokeFromSleep"},
        {E::needsHuman, "needsHuman"},             {E::noListing, "noListing"},
        {E::elementGone, "elementGone"},           {E::ambiguous, "ambiguous"},
        {E::notFound, "notFound"},                 {E::offScreen, "offScreen"},
        {E::keyboardCovered, "keyboardCovered"},   {E::screenCovered, "screenCovered"},
        {E::staleTree, "staleTree"},               {E::timeout, "timeout"},
        {E::unsupported, "unsupported"},           {E::cancelled, "cancelled"},
        {E::batchStepFailed, "batchStepFailed"},   {E::webViewGone, "webViewGone"},
        {E::webViewBusy, "webViewBusy"},           {E::failed, "failed"},
    }}};
};

// A text with its English form (what agents and logs get) and its form in
// the user's language (what the app shows).
struct AgentText {
    std::string english;
    std::string localized;

    AgentText() = default;
    explicit AgentText(std::string englishText) : english(englishText), localized(std::move(englishText)) {}
    AgentText(std::string englishText, std::string localizedText)
        : english(std::move(englishText)), localized(std::move(localizedText)) {}
    // English from the never-translated table, the other from the default one.
    explicit AgentText(const LocalizedString& text) : AgentText(resolve(text)) {}

    static AgentText resolve(const LocalizedString& text);

    bool operator==(const AgentText&) const = default;
};

// An error that knows the message to show a user.
class AppLocalizedError {
public:
    virtual ~AppLocalizedError() = default;
    virtual std::string localizedMessage() const = 0;
};

class TolvaneError : public std::exception, public AppLocalizedError {
public:
    explicit TolvaneError(std::string text, std::optional<ToolErrorCode> code = std::nullopt,
                          std::optional<bool> inputSent = std::nullopt)
        : message_(text), localizedMessage_(std::move(text)), code_(code), inputSent_(inputSent) {}
    explicit TolvaneError(AgentText text, std::optional<ToolErrorCode> code = std::nullopt,
                          std::optional<bool> inputSent = std::nullopt)
        : message_(std::move(text.english)),
          localizedMessage_(std::move(text.localized)),
          code_(code),
          inputSent_(inputSent) {}
    static TolvaneError localized(const LocalizedString& text, std::optional<ToolErrorCode> code = std::nullopt,
                                  std::optional<bool> inputSent = std::nullopt) {
        return TolvaneError(AgentText::resolve(text), code, inputSent);
    }

    // A request turned down before anything reached the device.
    static TolvaneError refusal(ToolErrorCode code, std::string_view text) {
        return TolvaneError("Nothing was sent: " + std::string(text), code, false);
    }

    const std::string& message() const { return message_; }
    std::string localizedMessage() const override { return localizedMessage_; }
    std::optional<ToolErrorCode> code() const { return code_; }
    std::optional<bool> inputSent() const { return inputSent_; }
    const std::string& description() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    std::string localizedMessage_;
    std::optional<ToolErrorCode> code_;
    std::optional<bool> inputSent_;
};

class DeviceLockedError : public std::exception {
public:
    DeviceLockedError(std::string deviceName, std::string system);
    const std::string& deviceName() const { return deviceName_; }
    const std::string& system() const { return system_; }
    const std::string& message() const { return message_; }
    const std::string& description() const { return message_; }
    // How the user unlocks the device.
    std::string unlock() const;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string deviceName_;
    std::string system_;
    std::string message_;
};

// A device connection exists but isn't live yet: the device is there and
// nothing reached it. Callers that wait for the connection tell it apart by
// its type; everything else, an agent's call included, reads it as the
// device not being ready, with what to do about it.
class NotLiveYetError : public TolvaneError {
public:
    explicit NotLiveYetError(std::string message);
};

// The text the app shows for any error.
std::string displayDescription(const std::exception& error);

}  // namespace tolvane
