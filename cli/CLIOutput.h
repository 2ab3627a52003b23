#pragma once
// What commands print and read: JSON text for --json, aligned tables,
// standard input for arguments given as "-", errors, notes and prompts on
// standard error, and readers of a tool result's structured data.
//
// Standard output holds only a command's result; errors, notes and prompts
// always go to standard error. Tests redirect the three streams with
// CLIConsole::Redirect.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/CLIResponse.h"

namespace tolvane {

// The streams commands use: the process's own unless redirected.
struct CLIConsole {
    static std::ostream& out();
    static std::ostream& err();
    static std::istream& in();
    // Whether standard input is a terminal a person could answer at.
    static bool inputIsTerminal();

    // Replaces the streams (and the terminal test) while it lives.
    class Redirect {
      public:
        Redirect(std::ostream& out, std::ostream& err, std::istream& in, bool inputIsTerminal = false);
        ~Redirect();
        Redirect(const Redirect&) = delete;
        Redirect& operator=(const Redirect&) = delete;
    };
};

// Pretty JSON with sorted keys and plain slashes: two blanks of indent per
// level, `"key" : value`. "{}" for anything but an object or array, and for
// a value the writer can't take (a non-finite number).
std::string jsonText(const nlohmann::json& value);

// The header and rows in aligned columns two blanks apart, padded by
// character count; the last cell of a line is never padded; no line feed
// after the last line.
std::string formatTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);

// Standard input to its end as UTF-8 (invalid sequences replaced), without
// one final "\r\n" or "\n".
std::string readStandardInput();

// The value under `key` as text: a string as it stands, a number in
// decimal, anything else as compact JSON; "" when missing.
std::string textFor(const std::string& key, const nlohmann::json& dictionary);

// The result's data when it parses as a JSON object; nothing otherwise.
std::optional<nlohmann::json> resultObject(const CLIToolResult& result);
// resultObject, else {"message": text}; with "device" (unless the object has
// one) and "images" from the result.
nlohmann::json resultJSONObject(const CLIToolResult& result);
// The array of objects under `key` in resultObject; empty for anything else.
std::vector<nlohmann::json> resultList(const CLIToolResult& result, const std::string& key);

// "Error: <message>" and a line feed on standard error.
void printError(const std::string& message);
// The text and a line feed on standard error.
void printNote(const std::string& text);
// The prompt on standard error, then one line of standard input without its
// line ending, trimmed of blanks and tabs; nothing at the end of input.
std::optional<std::string> ask(const std::string& prompt);

}  // namespace tolvane
