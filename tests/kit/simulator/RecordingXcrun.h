#pragma once
// A stand-in xcrun for tests that pins down command lines: it records each
// call (its arguments, and its standard input when the last argument is "-")
// and answers from files keyed by the call's words before the first option,
// e.g. "devicectl device info audio". TOLVANE_XCRUN points at it while the
// object lives.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tolvane::testing {

class RecordingXcrun {
public:
    struct Call {
        std::vector<std::string> arguments;
        std::string input;
    };

    RecordingXcrun() : env_("TOLVANE_XCRUN", (dir_.path() / "xcrun").string()) {
        std::filesystem::create_directories(dir_.path() / "calls");
        std::filesystem::create_directories(dir_.path() / "answers");
        writeFile(dir_.path() / "xcrun", R"sh(#!/bin/bash
here=$(dirname "$0")
call="$here/calls/$(date +%s%N)-$$"
printf '%s\0' "$@" >"$call.args"
# "-" is standard input, except where `defaults export` writes to standard
# output: that call is given no input, and at a terminal a read would stop it.
if [[ ${!#} == - && " $* " != *" defaults export "* ]]; then cat >"$call.input"; fi
key=()
for word in "$@"; do [[ $word == -* ]] && break; key+=("$word"); done
answer="$here/answers/${key[*]}"
[[ -f $answer.err ]] && cat "$answer.err" >&2
[[ -f $answer.out ]] && cat "$answer.out"
exit "$(cat "$answer.status" 2>/dev/null || echo 0)"
)sh");
        std::filesystem::permissions(dir_.path() / "xcrun", std::filesystem::perms::owner_all);
    }

    // The answer to calls whose leading words are `key`.
    void answer(const std::string& key, const std::string& out, int status = 0, const std::string& err = "") {
        auto base = dir_.path() / "answers" / key;
        writeFile(base.string() + ".out", out);
        writeFile(base.string() + ".err", err);
        writeFile(base.string() + ".status", std::to_string(status));
    }

    // Every call so far, in the order they started.
    std::vector<Call> calls() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "calls"))
            if (entry.path().extension() == ".args") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        std::vector<Call> calls;
        for (const auto& file : files) {
            Call call;
            std::string raw = readFile(file);
            for (std::size_t start = 0; start < raw.size();) {
                auto end = raw.find('\0', start);
                call.arguments.push_back(raw.substr(start, end - start));
                start = end + 1;
            }
            auto input = std::filesystem::path(file).replace_extension(".input");
            if (std::filesystem::exists(input)) call.input = readFile(input);
            calls.push_back(std::move(call));
        }
        return calls;
    }

    std::vector<std::vector<std::string>> argumentLists() const {
        std::vector<std::vector<std::string>> lists;
        for (auto& call : calls()) lists.push_back(std::move(call.arguments));
        return lists;
    }

private:
    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace tolvane::testing
