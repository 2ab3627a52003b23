/*
 * Turns a typed line into a command and writes the notes the console answers with. Reading is pure
 * matching on exact words, so it relies on the line being trimmed and lower-cased beforehand. For
 * done, the argument goes on to the matching of waiting requests, which gives positions in the
 * caller's list; the note about an unclear done takes those positions with the same list, so the
 * list must not change in between. No state is kept between calls.
 */
#include "headless/ConsoleCommandReader.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "foundation/Text.h"
#include "foundation/TextDisplay.h"

namespace tolvane {

namespace {

// What follows a command's word ("" for the word alone), or none when the
// text is not that command.
std::optional<std::string> commandArgument(const std::string& command, std::initializer_list<std::string_view> words) {
    for (const auto word : words) {
        if (command == word) return std::string();
        // The space after the word keeps longer words apart: "d 3" gives "3", but "donex" is
        // neither done nor d. The size test comes first so that the index stays inside the text.
        if (command.size() > word.size() && command.starts_with(word) && command[word.size()] == ' ')
            return text::trimmed(std::string_view(command).substr(word.size()));
    }
    return std::nullopt;
}

// False for empty text, which all_of alone would accept.
bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isOneOf(const std::string& command, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), command) != words.end();
}

}  // namespace

ConsoleCommandReader::Command ConsoleCommandReader::read(const std::string& typed) {
    if (typed.empty()) return {};
    if (isOneOf(typed, {"y", "yes", "allow"})) return {Kind::allow, {}};
    if (isOneOf(typed, {"a", "always"})) return {Kind::alwaysAllow, {}};
    if (isOneOf(typed, {"n", "no", "deny"})) return {Kind::deny, {}};
    if (auto named = commandArgument(typed, {"done", "d"})) return {Kind::done, std::move(*named)};
    if (isOneOf(typed, {"status", "s", "devices"})) return {Kind::status, {}};
    if (auto device = commandArgument(typed, {"add-back"})) return {Kind::addBack, std::move(*device)};
    if (isOneOf(typed, {"quit", "q", "exit"})) return {Kind::quit, {}};
    if (isOneOf(typed, {"help", "h", "?"})) return {Kind::help, {}};
    // The typed text goes along so that the note can quote it.
    return {Kind::unknown, typed};
}

std::vector<std::size_t> ConsoleCommandReader::chosen(const std::vector<Waiting>& waiting, const std::string& named) {
    std::vector<std::size_t> positions;
    for (std::size_t at = 0; at < waiting.size(); ++at) {
        const auto& entry = waiting[at];
        // Compared as text, so a long run of digits can't overflow, and "07" does not mean request
        // 7.
        const bool byNumber = allDigits(named) && std::to_string(entry.number) == named;
        const bool byDevice =
            text::lowercased(entry.deviceName) == named || text::lowercased(entry.deviceUDID) == named;
        // Number and device are tested side by side: "7" picks request 7 and also each request of
        // a device named "7". Positions come out in the list's order.
        if (named.empty() || byNumber || byDevice) positions.push_back(at);
    }
    return positions;
}

// Needs at least one waiting request, because the example at the end is taken from the last one
// listed.
std::string ConsoleCommandReader::whichNote(const std::vector<Waiting>& waiting, const std::vector<std::size_t>& chosen,
                                            const std::string& named) {
    std::string note;
    if (named.empty())
        note = std::to_string(waiting.size()) + " requests wait for you, so done alone can't tell which you finished:";
    else if (chosen.empty())
        note = "No request waiting for you is " + std::string(allDigits(named) ? "number " : "on ") + "\"" + named +
               "\". Waiting:";
    else
        note = waiting[chosen.front()].deviceName + " has " + std::to_string(chosen.size()) +
               " requests waiting for you:";
    // The heading and each entry are escaped separately, so the line breaks put between them never
    // pass through the escaping.
    note = text::escapedForDisplay(note);
    std::vector<const Waiting*> listed;
    if (chosen.empty())
        for (const auto& entry : waiting) listed.push_back(&entry);
    else
        for (const auto at : chosen) listed.push_back(&waiting[at]);
    for (const auto* entry : listed)
        note += "\n  " + std::to_string(entry->number) + " \u00B7 " +
                text::escapedForDisplay(entry->deviceName + ": " + entry->reason);
    const auto example = "done " + std::to_string(listed.back()->number);
    // Once a device was named and still matched several requests, its name can't tell them apart,
    // so this hint offers the number alone.
    if (!chosen.empty() && !named.empty()) return note + "\nType the request's number after done (" + example + ").";
    return note + "\nType done and the device's name or UDID, or the request's number (" + example + ").";
}

std::string ConsoleCommandReader::finishedNote(const Waiting& finished) {
    return text::escapedForDisplay("Finished request " + std::to_string(finished.number) + " on " +
                                   finished.deviceName + ": " + finished.reason);
}

std::string ConsoleCommandReader::helpNote() {
    return "Commands: y allow \u00B7 a always allow \u00B7 n deny (the oldest approval) \u00B7 "
           "done (you finished on the device) \u00B7 status \u00B7 add-back <device> (a device "
           "you removed from the list) \u00B7 quit (or Ctrl-C).";
}

std::string ConsoleCommandReader::unknownNote(const std::string& typed) {
    return "Unknown command \"" + typed + "\". Type help.";
}

}  // namespace tolvane
