#include "cli/CLIFailure.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli/CLIChannel.h"
#include "cli/CLIOutput.h"
#include "foundation/Task.h"

namespace tolvane {

CLIFailure::CLIFailure(std::string message, std::int32_t exitCode, std::optional<std::string> code)
    : message(std::move(message)), exitCode(exitCode) {
    if (code)
        this->code = std::move(*code);
    else if (exitCode == CLIExit::usage)
        this->code = "invalid_arguments";
    else
        this->code = codeFor(this->message);
}

int CLIFailure::report(bool json) const {
    if (json) {
        const nlohmann::json object{{"error", {{"code", code}, {"message", message}}}};
        CLIConsole::out() << jsonText(object) << '\n';
        CLIConsole::out().flush();
    } else {
        printError(message);
    }
    return exitCode;
}

std::string CLIFailure::codeFor(const std::string& message) {
    // The beginnings and parts of the app's approval refusals.
    if (message.starts_with("Declined in Tolvane")) return "not_approved";
    if (message.find("The user declined") != std::string::npos) return "not_approved";
    if (message.find("Nobody answered Tolvane's approval") != std::string::npos) return "not_approved";
    return "failed";
}

CLIFailure failureForCurrentException() {
    try {
        throw;
    } catch (const CLIFailure& failure) {
        return failure;
    } catch (const ExitCode&) {
        throw;
    } catch (const ValidationError& error) {
        return CLIFailure(error.message, CLIExit::usage, "invalid_arguments");
    } catch (const CancellationError&) {
        return CLIFailure("Cancelled.", CLIExit::failed, "cancelled");
    } catch (const std::filesystem::filesystem_error& error) {
        return CLIFailure(CLIChannel::sentence(error), CLIExit::failed, "failed");
    } catch (const std::exception& error) {
        return CLIFailure(error.what(), CLIExit::failed, "failed");
    } catch (...) {
        return CLIFailure("Something went wrong.", CLIExit::failed, "failed");
    }
}

void runReporting(bool json, const std::function<void()>& body) {
    try {
        body();
    } catch (const ExitCode&) {
        throw;
    } catch (...) {
        const auto failure = failureForCurrentException();
        throw ExitCode(failure.report(json));
    }
}

}  // namespace tolvane
