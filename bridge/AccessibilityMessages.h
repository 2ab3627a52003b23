#pragma once
// The bodies of the accessibility conversation: the archived arguments the
// bridge sends (its published capabilities, the switch that asks for the
// tree, the press request) and the readers of what the device sends back
// in "processDataFromRemoteDevice:" (a press answer or a tree dump).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "AccessibilityDtx.h"
#include "AccessibilityDump.h"

namespace tolvane::bridge::ax {

// "com.apple.private.DTXBlockCompression" = 0 (none offered), then
// "com.apple.private.DTXConnection" = 1, as one archived dictionary.
dtx::AuxValue capabilities();
// The argument of "clientNeedsAccessibility:": true asks for the tree,
// false says goodbye.
dtx::AuxValue needsAccessibility(bool needed);
// The binary property list of the request to press one element.
std::vector<std::uint8_t> pressRequest(std::int64_t pid, std::uint64_t object);
// The argument of "processDataFromHost:": the press request as archived data.
dtx::AuxValue pressArgument(std::int64_t pid, std::uint64_t object);

// Pressed or not, or the device's error code.
using PressOutcome = std::variant<bool, std::int64_t>;
// "Ok(true)", "Ok(false)", "Err(-3)".
std::string outcomeText(const PressOutcome& outcome);

// The press answer a message's arguments carry, if they carry one.
std::optional<PressOutcome> pressReply(std::span<const std::uint8_t> aux);

struct NoDump {};
// The tree a message's arguments carry: an error text, NoDump when they
// carry no tree dump, or the tree (completed from `previous`).
using MessageTree = std::variant<std::string, NoDump, std::shared_ptr<Tree>>;
MessageTree parseMessage(std::span<const std::uint8_t> aux, const Tree* previous);

}  // namespace tolvane::bridge::ax
