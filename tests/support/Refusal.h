#pragma once
// Plain failures and refusals: what a thrown TolvaneError must look like.
//
// The sentence of a refusal: the call must throw a TolvaneError made as a
// refusal of the agent's arguments ("Nothing was sent: ", invalidArguments,
// nothing sent); the text after the prefix is returned.
#include <gtest/gtest.h>

#include <string>

#include "foundation/TolvaneError.h"

namespace tolvane::testing {

template <class F>
std::string refusalSentence(F&& call) {
    try {
        call();
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.code(), ToolErrorCode::invalidArguments);
        EXPECT_EQ(error.inputSent(), false);
        const std::string prefix = "Nothing was sent: ";
        EXPECT_EQ(error.message().rfind(prefix, 0), 0u) << error.message();
        return error.message().substr(prefix.size());
    }
    ADD_FAILURE() << "nothing was refused";
    return {};
}

// The message of a plain failure: the call must throw a TolvaneError with
// no tool error code, no input-sent flag and the same text in English and
// in the user's language.
template <class F>
std::string plainFailure(F&& call) {
    try {
        call();
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.code(), std::nullopt);
        EXPECT_EQ(error.inputSent(), std::nullopt);
        EXPECT_EQ(error.localizedMessage(), error.message());
        return error.message();
    }
    ADD_FAILURE() << "nothing failed";
    return {};
}

// The whole message of a refusal: the call must throw a TolvaneError with
// `code`, nothing sent, and the same text in English and in the user's
// language.
template <class F>
std::string refusalMessage(F&& call, ToolErrorCode code) {
    try {
        call();
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.inputSent(), false);
        EXPECT_EQ(error.localizedMessage(), error.message());
        return error.message();
    }
    ADD_FAILURE() << "nothing was refused";
    return {};
}

// The message of the TolvaneError the call throws; "(no failure)" when it
// throws none.
template <class F>
std::string errorMessage(F&& call) {
    try {
        call();
    } catch (const TolvaneError& error) {
        return error.message();
    }
    return "(no failure)";
}

// What the call threw, of any kind, as the caller reads it; empty when it
// threw nothing.
template <class F>
std::string thrownText(F&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

}  // namespace tolvane::testing
