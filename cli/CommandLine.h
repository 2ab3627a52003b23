#pragma once
// The command-line argument parser of tolvane-cli: command types with their
// configurations, option groups, flags, options, positional arguments,
// validation and help.
//
// A command is a class deriving from Command. It declares its options and
// arguments onto the members that receive them, may check them in
// validate(), and does its work in run():
//
//   struct Status : Command {
//       OutputOptions output;
//       std::optional<std::string> name;
//       void declare(CommandArguments& arguments) override {
//           arguments.argument("name", "The name.", name);
//           output.declare(arguments);
//       }
//       void run() override { runReporting(output.json, [&] { … }); }
//   };
//
// Its file adds it to the command tree through the registry, keyed by its
// command name; the root places every registered name in its group list,
// and a command not registered is simply absent:
//
//   const RegisterCommand statusCommand{[] {
//       return CommandType{{"status", "Tolvane at a glance…"}, [] { return std::make_unique<Status>(); }};
//   }};
//
// (Each registration object needs a name unique within cli/: the sources
// of a folder are compiled in batches.)
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct CommandConfiguration {
    std::string name;        // as typed: "save-flow"
    std::string abstract;    // the one line beside the name in the parent's help
    std::string discussion;  // shown after the abstract in the command's own help
    std::optional<std::string> usage;  // replaces the generated usage line
    std::vector<std::string> aliases;

    CommandConfiguration() = default;
    CommandConfiguration(std::string name, std::string abstract, std::string discussion = {},
                         std::optional<std::string> usage = std::nullopt, std::vector<std::string> aliases = {})
        : name(std::move(name)),
          abstract(std::move(abstract)),
          discussion(std::move(discussion)),
          usage(std::move(usage)),
          aliases(std::move(aliases)) {}
};

// The declarations of one command, made by the command (and the option
// groups it includes) onto its own members. Names are "--long", "-s" or
// "-s,--long". What is given on the command line is written into the
// members during parsing; members of options not given keep their values.
class CommandArguments {
  public:
    // A flag without a value.
    void flag(const std::string& names, const std::string& help, bool& value);
    // A flag with an inversion ("--launch" / "--no-launch"): true or false
    // when either is given, the last one winning; untouched otherwise.
    void flag(const std::string& names, const std::string& inversion, const std::string& help,
              std::optional<bool>& value);

    // An option with one value ("--device <device>", "--device=<device>").
    // A value that begins with "-" is taken only when it reads as a
    // negative number; otherwise the option's value is missing. When given
    // more than once, the last one wins.
    void option(const std::string& names, const std::string& valueName, const std::string& help,
                std::optional<std::string>& value);
    void option(const std::string& names, const std::string& valueName, const std::string& help, std::string& value);
    // Decimal integers and numbers; other text is a usage error.
    void option(const std::string& names, const std::string& valueName, const std::string& help,
                std::optional<long long>& value);
    void option(const std::string& names, const std::string& valueName, const std::string& help, long long& value);
    void option(const std::string& names, const std::string& valueName, const std::string& help,
                std::optional<double>& value);
    void option(const std::string& names, const std::string& valueName, const std::string& help, double& value);
    // Every value of an option that may be repeated, in order.
    void options(const std::string& names, const std::string& valueName, const std::string& help,
                 std::vector<std::string>& values);

    // An option that takes one of the given texts exactly; any other is a
    // usage error.
    void option(const std::string& names, const std::string& valueName, const std::string& help,
                std::optional<std::string>& value, std::vector<std::string> choices);

    // Positional arguments, filled in declaration order. "<name>" in usage.
    void argument(const std::string& name, const std::string& help, std::string& value);  // required
    void argument(const std::string& name, const std::string& help, std::optional<std::string>& value);
    // A required argument that is a decimal integer; other text is a usage error.
    void argument(const std::string& name, const std::string& help, long long& value);
    // A required argument that takes one of the given texts.
    void argument(const std::string& name, const std::string& help, std::string& value,
                  std::vector<std::string> choices);
    // An argument that may be left out and otherwise takes one of the given texts.
    void argument(const std::string& name, const std::string& help, std::optional<std::string>& value,
                  std::vector<std::string> choices);
    // Takes every remaining positional value; at least one when required.
    void arguments(const std::string& name, const std::string& help, std::vector<std::string>& values,
                   bool required = false);
    // Takes every remaining positional value and every word that is no
    // declared option, dashes and all, in order ("set 37.3 -122.0").
    void unrecognizedArguments(const std::string& name, const std::string& help, std::vector<std::string>& values);

    // Modifiers of the option declared last: it must be given, or the
    // command line is refused ("Missing expected argument '--from <from>'.");
    void required();
    // it takes the next word as its value whatever it begins with, so that
    // "--from -5,400" or "--arg -Flag" is a value.
    void takesAnyNextWord();

    struct Declaration;  // what one call above declared
    const std::vector<std::shared_ptr<Declaration>>& declarations() const { return declarations_; }

  private:
    std::vector<std::shared_ptr<Declaration>> declarations_;
};

class Command {
  public:
    virtual ~Command() = default;
    // Declares the command's options and arguments; called once, before parsing.
    virtual void declare(CommandArguments&) {}
    // The validation step, after parsing and before run(); throws ValidationError.
    virtual void validate() {}
    // The command's body. It prints its result and failures and ends with
    // ExitCode when the status isn't 0.
    virtual void run() = 0;
};

// One node of the command tree.
struct CommandType {
    CommandConfiguration configuration;
    // Makes the command. Absent for a node that only groups subcommands:
    // run alone, it shows its help (or runs its default subcommand).
    std::function<std::unique_ptr<Command>()> make;
    std::vector<CommandType> subcommands;
    std::optional<std::string> defaultSubcommand;  // a subcommand's name

    CommandType() = default;
    CommandType(CommandConfiguration configuration, std::function<std::unique_ptr<Command>()> make,
                std::vector<CommandType> subcommands = {}, std::optional<std::string> defaultSubcommand = std::nullopt)
        : configuration(std::move(configuration)),
          make(std::move(make)),
          subcommands(std::move(subcommands)),
          defaultSubcommand(std::move(defaultSubcommand)) {}
};

// The commands the tool's files add, by command name.
class CommandRegistry {
  public:
    static void add(std::function<CommandType()> type);
    // The registered command of that name, made anew; nothing when absent.
    static std::optional<CommandType> find(const std::string& name);
    static std::vector<std::string> names();
};

struct RegisterCommand {
    explicit RegisterCommand(std::function<CommandType()> type) { CommandRegistry::add(std::move(type)); }
};

// The root of a command tree: its configuration, its version text (none:
// no version flag) and its subcommands under group headings, in order.
struct RootCommand {
    CommandConfiguration configuration;
    std::optional<std::string> version;
    std::vector<std::pair<std::string, std::vector<CommandType>>> groups;
};

// A command line that doesn't parse, or a validation error. `message` is
// the parser's message without the usage text; `usage` is the usage of the
// command it was parsing.
struct UsageError : std::exception {
    std::string message;
    std::string usage;
    UsageError(std::string message, std::string usage) : message(std::move(message)), usage(std::move(usage)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

// What the command line asked for.
struct ParsedCommandLine {
    enum class Kind { run, help, version };
    Kind kind = Kind::run;
    std::unique_ptr<Command> command;  // for run: parsed and validated
    std::string text;                  // for help and version: what to print
    std::vector<std::string> path;     // the command names chosen, the root's first
};

// Parses the arguments after the program path. Throws UsageError.
ParsedCommandLine parseCommandLine(const RootCommand& root, const std::vector<std::string>& arguments);

// The help text of the root, or of the command at `path` below it (names
// after the root's).
std::string helpText(const RootCommand& root, const std::vector<std::string>& path = {});
// The usage text that follows a usage error of that command.
std::string usageText(const RootCommand& root, const std::vector<std::string>& path = {});

}  // namespace tolvane
