#pragma once
// What a person types at the terminal of a run without a window, read into
// the command it is, apart from the console that carries it out: the
// answers to the oldest approval (y, a, n), done and the request it names
// (by its number, or its device's name or UDID), status, add-back and the
// device it names, quit and help; and the notes that tell which requests
// done could mean.
//
//   const auto command = ConsoleCommandReader::read("done pixel 9 api 35");
//   // command.kind == Kind::done, command.argument == "pixel 9 api 35"
#include <cstddef>
#include <string>
#include <vector>

namespace tolvane {

class ConsoleCommandReader {
  public:
    enum class Kind { nothing, allow, alwaysAllow, deny, done, status, addBack, quit, help, unknown };

    struct Command {
        Kind kind = Kind::nothing;
        // What follows done or add-back, trimmed ("" for the word alone).
        std::string argument;
        bool operator==(const Command&) const = default;
    };

    // A request waiting for the user, as done names it: its number counts
    // up through the run, so one never comes to mean another request.
    struct Waiting {
        std::size_t number = 0;
        std::string deviceName;
        std::string deviceUDID;
        std::string reason;
    };

    // One typed line, trimmed and lower-cased as the terminal gives it.
    static Command read(const std::string& typed);

    // The positions in `waiting` of the requests done with `named` means:
    // every one for nothing named, else the one of that number, or those of
    // the device of that name or UDID (`named` comes lower-cased).
    static std::vector<std::size_t> chosen(const std::vector<Waiting>& waiting, const std::string& named);
    // Why done answered none of them: the requests it could mean, and how
    // to name one.
    static std::string whichNote(const std::vector<Waiting>& waiting, const std::vector<std::size_t>& chosen,
                                 const std::string& named);
    // The note of the request done answered.
    static std::string finishedNote(const Waiting& finished);

    static std::string helpNote();
    static std::string unknownNote(const std::string& typed);
};

}  // namespace tolvane
