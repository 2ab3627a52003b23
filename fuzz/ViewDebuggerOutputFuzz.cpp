// What the view debugger's run leaves behind: its output lines with the
// script's event lines among them, and its answer files. The input's first
// byte says how the run ended (bit 0: timed out, bit 1: a non-zero status)
// and how many candidate processes there were (bits 2 and 3); the rest is
// cut at each "@@@@" into the output text, the hierarchy answer and the
// drawing answers (gzip members hold NUL bytes, so no single byte cuts). Whatever they hold, the reading gives a capture or one
// of its failures, with a sentence to show.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "viewhierarchy/ViewDebugger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    if (size == 0) return 0;
    ViewDebugger::Run run;
    run.timedOut = data[0] & 1;
    run.status = data[0] & 2 ? 1 : 0;
    std::vector<int> pids;
    for (int i = 0; i < ((data[0] >> 2) & 3); ++i) pids.push_back(100 + i);

    std::vector<std::vector<std::uint8_t>> parts;
    const auto rest = fuzz::text(data + 1, size - 1);
    constexpr std::string_view cut = "@@@@";
    for (std::size_t at = 0;;) {
        const auto next = rest.find(cut, at);
        const auto piece = rest.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
        parts.emplace_back(piece.begin(), piece.end());
        if (next == std::string_view::npos) break;
        at = next + cut.size();
    }
    const std::string output(parts[0].begin(), parts[0].end());
    std::size_t from = 0;
    for (auto cut = output.find('\n'); cut != std::string::npos; cut = output.find('\n', from)) {
        run.lines.push_back(output.substr(from, cut - from));
        from = cut + 1;
    }
    if (from < output.size()) run.lines.push_back(output.substr(from));
    if (parts.size() > 1) run.hierarchyAnswer = parts[1];
    for (std::size_t i = 2; i < parts.size(); ++i) run.snapshotAnswers.push_back(parts[i]);

    ViewDebugger::Capture capture;
    try {
        capture = ViewDebugger::captureOf(run, pids);
    } catch (const ViewDebugger::Failure& failure) {
        fuzz::check(!failure.text().english.empty(), "a failure has a sentence");
        return 0;
    }
    fuzz::check(!run.hierarchyAnswer.empty(), "a capture has a hierarchy answer");
    fuzz::check(capture.snapshots.size() <= run.snapshotAnswers.size(), "every drawing comes from an answer");
    for (const auto& note : capture.notes) fuzz::check(!note.english.empty(), "a note has a sentence");
    return 0;
}
