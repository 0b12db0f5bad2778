#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavlo::bench {

// A bench's command line: named options and at most one leading number, each with its range, and
// --help. Anything it cannot read is refused with the usage, so that a mistyped setting never runs a
// bench that measures something else (or nothing) and reports it as met.
class BenchOptions {
public:
    enum class Outcome { run, help, refused };

    BenchOptions(std::string program, std::string summary);

    // A number given as the first argument, within [minimum, maximum]; `value` keeps its default when
    // it is left out.
    void leadingNumber(std::string name, double& value, double minimum, double maximum, std::string help);
    // --name NUMBER, within [minimum, maximum].
    void number(std::string name, double& value, double minimum, double maximum, std::string help);
    // --name TEXT; `accepts` says whether the text is one the bench can use.
    void text(std::string name, std::string& value, std::string help,
              bool (*accepts)(const std::string&) = nullptr);
    // --name alone.
    void flag(std::string name, bool& value, std::string help);
    // Further words, each one of `choices`.
    void words(std::string name, std::vector<std::string>& values, std::vector<std::string> choices,
               std::string help);

    // Reads argv into the values given above; on --help `message` is the help, on a refusal the reason
    // followed by the usage line.
    Outcome parse(int argc, char** argv, std::string& message);
    // parse(), then on --help the help on standard output and exit 0, on a refusal the reason and the
    // usage on standard error and exit with status `usageStatus`.
    void parseOrExit(int argc, char** argv);

    std::string usage() const;
    std::string help() const;

    static constexpr int usageStatus = 2;

    // The number `text` spells in full, if it is one and finite.
    static std::optional<double> readNumber(const std::string& text);

private:
    enum class Kind { leadingNumber, number, text, flag, words };
    struct Option {
        Kind kind = Kind::flag;
        std::string name, help;
        double* number = nullptr;
        double minimum = 0, maximum = 0;
        std::string* text = nullptr;
        bool (*accepts)(const std::string&) = nullptr;
        bool* flag = nullptr;
        std::vector<std::string>* words = nullptr;
        std::vector<std::string> choices;
    };

    Option& add(Kind kind, std::string name, std::string help);
    std::optional<std::string> setNumber(const Option& option, const std::string& text);
    const Option* find(Kind kind) const;
    const Option* named(const std::string& argument) const;

    std::string program_, summary_;
    std::vector<Option> options_;
};

} // namespace tavlo::bench
