#include "StepFailure.h"

#include <asio/error.hpp>
#include <asio/multiple_exceptions.hpp>
#include <asio/system_error.hpp>
#include <nlohmann/json.hpp>

#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::bridge {

std::string failureJson(std::string_view text) {
    // A device's text that isn't UTF-8 still makes an answer.
    return nlohmann::json{{"error", text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

bool cancelledWait(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const asio::system_error& error) {
        return error.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string libraryDiagnostic(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const quellink::QuellinkError& error) {
        return error.debugText();
    } catch (const quellink::IoError& error) {
        return quellink::QuellinkError::socket(error).debugText();
    } catch (const asio::system_error& error) {
        // A cancelled wait is no failure of the step: it goes on up.
        if (error.code() == asio::error::operation_aborted) throw;
        return error.what();
    } catch (const asio::multiple_exceptions& errors) {
        // Both waits of a race cancelled (the task is ending): a cancellation too.
        if (cancelledWait(errors.first_exception())) throw;
        return errors.what();
    } catch (const std::exception& error) {
        return error.what();
    }
}

StepFailure asStepFailure(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const StepFailure& failure) {
        return failure;
    } catch (...) {
    }
    return StepFailure(libraryDiagnostic(thrown));
}

}  // namespace tolvane::bridge
