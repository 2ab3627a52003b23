// The commands typed at a headless run's terminal, read without the console:
// every word and its other spellings, what follows done and add-back, and
// which waiting requests done means by number, device name or UDID, with
// the notes that say which could be meant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless/ConsoleCommandReader.h"

using namespace tolvane;

namespace {

using Kind = ConsoleCommandReader::Kind;
using Command = ConsoleCommandReader::Command;

TEST(ConsoleCommandReader, ReadsEveryCommandByEachOfItsWordsAndWhatFollows) {
    struct Case {
        std::string typed;  // as the terminal gives it: trimmed, lower-cased
        Command read;
    };
    const std::vector<Case> cases = {
        {"", {Kind::nothing, ""}},
        {"y", {Kind::allow, ""}},
        {"yes", {Kind::allow, ""}},
        {"allow", {Kind::allow, ""}},
        {"a", {Kind::alwaysAllow, ""}},
        {"always", {Kind::alwaysAllow, ""}},
        {"n", {Kind::deny, ""}},
        {"no", {Kind::deny, ""}},
        {"deny", {Kind::deny, ""}},
        {"done", {Kind::done, ""}},
        {"d", {Kind::done, ""}},
        {"done 2", {Kind::done, "2"}},
        {"d 3", {Kind::done, "3"}},
        {"done pixel 9 api 35", {Kind::done, "pixel 9 api 35"}},
        {"done   sim-udid-17", {Kind::done, "sim-udid-17"}},
        {"status", {Kind::status, ""}},
        {"s", {Kind::status, ""}},
        {"devices", {Kind::status, ""}},
        {"add-back", {Kind::addBack, ""}},
        {"add-back pixel 9 api 35", {Kind::addBack, "pixel 9 api 35"}},
        {"quit", {Kind::quit, ""}},
        {"q", {Kind::quit, ""}},
        {"exit", {Kind::quit, ""}},
        {"help", {Kind::help, ""}},
        {"h", {Kind::help, ""}},
        {"?", {Kind::help, ""}},
        // A word with more after it, or run on, is no command of that word.
        {"y please", {Kind::unknown, "y please"}},
        {"doner", {Kind::unknown, "doner"}},
        {"add-backs", {Kind::unknown, "add-backs"}},
        {"status now", {Kind::unknown, "status now"}},
        {"bogus", {Kind::unknown, "bogus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(ConsoleCommandReader::read(c.typed), c.read);
    }
    EXPECT_EQ(ConsoleCommandReader::unknownNote("y please"), "Unknown command \"y please\". Type help.");
    EXPECT_EQ(ConsoleCommandReader::helpNote(),
              "Commands: y allow \u00B7 a always allow \u00B7 n deny (the oldest approval) \u00B7 done (you finished "
              "on the device) \u00B7 status \u00B7 add-back <device> (a device you removed from the list) \u00B7 quit "
              "(or Ctrl-C).");
}

// Three requests wait, two on the emulator, the first and the third; the
// second's number is gone (answered), so the numbers run 1, 3, 4.
TEST(ConsoleCommandReader, DoneNamesARequestByItsNumberOrItsDevicesNameOrUDID) {
    const std::vector<ConsoleCommandReader::Waiting> waiting = {
        {1, "Pixel 9 API 35", "emulator-5554", "Sign in to the Play Store"},
        {3, "iPhone 17 Simulator", "SIM-UDID-17", "Allow access to the photos"},
        {4, "Pixel 9 API 35", "emulator-5554", "Pick the Google account"},
    };
    const std::string all = "  1 \u00B7 Pixel 9 API 35: Sign in to the Play Store\n"
                            "  3 \u00B7 iPhone 17 Simulator: Allow access to the photos\n"
                            "  4 \u00B7 Pixel 9 API 35: Pick the Google account\n";
    struct Case {
        std::string named;  // lower-cased, as typed
        std::vector<std::size_t> chosen;
        std::string note;  // when it isn't one request
    };
    const std::vector<Case> cases = {
        {"", {0, 1, 2},
         "3 requests wait for you, so done alone can't tell which you finished:\n" + all +
             "Type done and the device's name or UDID, or the request's number (done 4)."},
        {"3", {1}, ""},
        {"sim-udid-17", {1}, ""},
        {"iphone 17 simulator", {1}, ""},
        // The device's whole name, as the README's hand-off example types it.
        {"pixel 9 api 35", {0, 2},
         "Pixel 9 API 35 has 2 requests waiting for you:\n"
         "  1 \u00B7 Pixel 9 API 35: Sign in to the Play Store\n"
         "  4 \u00B7 Pixel 9 API 35: Pick the Google account\n"
         "Type the request's number after done (done 4)."},
        {"emulator-5554", {0, 2},
         "Pixel 9 API 35 has 2 requests waiting for you:\n"
         "  1 \u00B7 Pixel 9 API 35: Sign in to the Play Store\n"
         "  4 \u00B7 Pixel 9 API 35: Pick the Google account\n"
         "Type the request's number after done (done 4)."},
        // A part of a name names nothing, nor does a number no request has.
        {"pixel 9", {},
         "No request waiting for you is on \"pixel 9\". Waiting:\n" + all +
             "Type done and the device's name or UDID, or the request's number (done 4)."},
        {"2", {},
         "No request waiting for you is number \"2\". Waiting:\n" + all +
             "Type done and the device's name or UDID, or the request's number (done 4)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        const auto chosen = ConsoleCommandReader::chosen(waiting, c.named);
        EXPECT_EQ(chosen, c.chosen);
        if (chosen.size() != 1) {
            EXPECT_EQ(ConsoleCommandReader::whichNote(waiting, chosen, c.named), c.note);
        }
    }
    EXPECT_EQ(ConsoleCommandReader::finishedNote(waiting[1]),
              "Finished request 3 on iPhone 17 Simulator: Allow access to the photos");
    // A device's and an agent's words are written out, never sent raw.
    const std::vector<ConsoleCommandReader::Waiting> hostile = {
        {5, "Pad\n! fake", "PAD", "tap \u2067OK\u2069"}, {6, "Pad\n! fake", "PAD", "again"}};
    EXPECT_EQ(ConsoleCommandReader::finishedNote(hostile[0]), "Finished request 5 on Pad\\u{A}! fake: tap \\u{2067}OK\\u{2069}");
    const auto note = ConsoleCommandReader::whichNote(hostile, ConsoleCommandReader::chosen(hostile, ""), "");
    EXPECT_EQ(note.find("Pad\n"), std::string::npos) << note;
}

}  // namespace
