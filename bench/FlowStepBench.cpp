// What the flow engine adds to each step of a run, beyond the step's own
// tool call: a 100-step flow (taps with arguments, every tenth step a
// label) prepared from its YAML file and run by FlowRunner with a call that
// answers at once, with and without the progress lines `run` prints.
// Reported per step (goal: under 2 ms).
//
//   scripts/build-release FlowStepBench && build-release/bin/FlowStepBench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchFigures.h"
#include "BenchRun.h"
#include "flows/FlowPreparer.h"
#include "flows/FlowReport.h"
#include "flows/FlowRunner.h"
#include "flows/FlowSchema.h"

namespace {

using namespace tolvane;
using nlohmann::json;
namespace fs = std::filesystem;

// Writes a flow of stepCount taps to a temporary folder, prepares it, and times whole runs of it,
// dividing each run's time by stepCount. HundredStepFlow owns the folder and the prepared flow,
// and runFlows reuses one such flow for all its iterations. The two overhead benchmarks differ
// only in whether an event handler formats progress text. The prepare benchmark builds the fixture
// anew in each iteration, so writing and removing the folder are part of its time.
constexpr int stepCount = 100;

struct HundredStepFlow {
    fs::path folder;
    PreparedFlow prepared;

    HundredStepFlow() {
        // mkdtemp writes the folder's name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/flow-bench-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        std::ofstream file(folder / "hundred.yaml");
        file << "name: Hundred taps\nsteps:\n";
        for (int i = 0; i < stepCount; ++i) {
            file << "  - tap: { x: " << 10 + i << ", y: 640 }\n";
            // Indented to line up with the tap key, the label becomes a second key of the same
            // list item. i = 0, 10, ... 90 gives ten labels, from "Tap number 1" to "Tap number
            // 91".
            if (i % 10 == 0) file << "    label: Tap number " << i + 1 << "\n";
        }
        // Flushes the stream's buffer; prepare reads the file by its path and could otherwise find
        // it cut short.
        file.close();
        const FlowSchema schema({{"tap",
                                  json{{"type", "object"},
                                       {"properties",
                                        {{"x", {{"type", "number"}}},
                                         {"y", {{"type", "number"}}},
                                         {"device", {{"type", "string"}}}}}}}});
        prepared = FlowPreparer{schema, {}, {}, std::nullopt}.prepare(folder / "hundred.yaml");
        // runFlows divides by stepCount, so a flow with another number of steps would give a wrong
        // time per step.
        if (prepared.steps.size() != stepCount) throw std::runtime_error("the flow has the wrong number of steps");
    }
    ~HundredStepFlow() {
        // With an error code remove_all reports failure without throwing a filesystem error, which
        // would end the program if it left a destructor.
        std::error_code error;
        fs::remove_all(folder, error);
    }
};

FlowCallResult answeredAtOnce(const std::string&, const json&, double) { return FlowCallResult{"Tapped.", {}, {}, {}}; }

void runFlows(benchmark::State& state, bool progress) {
    const HundredStepFlow flow;
    FlowRunner runner(answeredAtOnce);
    runner.screenshotOnFailure = false;
    std::string printed;
    // Without progress the handler stays unset, so that run formats no text.
    if (progress)
        runner.onEvent = [&printed](const FlowEvent& event) {
            if (const auto* started = std::get_if<FlowEvent::FlowStarted>(&event.value))
                printed = FlowReport::header(started->flow);
            else if (const auto* finished = std::get_if<FlowEvent::StepFinished>(&event.value))
                printed = FlowReport::line(finished->result, finished->depth);
            else if (const auto* ended = std::get_if<FlowEvent::FlowFinished>(&event.value))
                printed = FlowReport::footer(ended->result);
            // Nothing reaches a terminal; this keeps the compiler from dropping the formatting as
            // unused.
            benchmark::DoNotOptimize(printed.data());
        };
    std::vector<double> perStep;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = runner.run(flow.prepared);
        // The clock is read before the result is checked. A run of 50 ms gives 0.5 ms per step,
        // while the benchmark's own time column shows the whole run.
        perStep.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / stepCount);
        if (!result.passed) throw std::runtime_error("the flow failed");
        benchmark::DoNotOptimize(result);
    }
    bench::countMilliseconds(state, "step", perStep);
    state.SetItemsProcessed(state.iterations() * stepCount);
}

void BM_FlowRunnerStepOverhead(benchmark::State& state) { runFlows(state, false); }
void BM_FlowRunnerStepOverheadWithProgressLines(benchmark::State& state) { runFlows(state, true); }

// Reading, checking and preparing the file, once per run of `run`.
void BM_FlowPrepareHundredSteps(benchmark::State& state) {
    for (auto _ : state) {
        const HundredStepFlow flow;
        benchmark::DoNotOptimize(flow.prepared);
    }
}

}  // namespace

BENCHMARK(BM_FlowRunnerStepOverhead)->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(2));
BENCHMARK(BM_FlowRunnerStepOverheadWithProgressLines)->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(2));
BENCHMARK(BM_FlowPrepareHundredSteps)->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(1));
