/*
 * Reads a benchmark's command line into variables the caller owns. Declaring an option stores a
 * pointer to the caller's variable beside its name, help and limits; parsing then walks the
 * arguments once, matches them against that list and writes accepted values through the pointers.
 * The same list, in order of declaration, yields the usage line and the help text. The variables
 * must outlive parsing and hold their defaults beforehand, since an option that is not given
 * leaves its variable untouched.
 */
#include "bench/support/BenchOptions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tavlo::bench {

namespace {

// Six significant digits: 0.2 and 600 read as they are, but 1048576 reads 1.04858e+06, so a bound
// in a message can be rounded while the check uses the full value.
std::string figure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

BenchOptions::BenchOptions(std::string program, std::string summary)
    : program_(std::move(program)), summary_(std::move(summary)) {}

BenchOptions::Option& BenchOptions::add(Kind kind, std::string name, std::string help) {
    Option& option = options_.emplace_back();
    option.kind = kind;
    option.name = std::move(name);
    option.help = std::move(help);
    return option;
}

void BenchOptions::leadingNumber(std::string name, double& value, double minimum, double maximum,
                                 std::string help) {
    Option& option = add(Kind::leadingNumber, std::move(name), std::move(help));
    option.number = &value;
    option.minimum = minimum;
    option.maximum = maximum;
}

void BenchOptions::number(std::string name, double& value, double minimum, double maximum, std::string help) {
    Option& option = add(Kind::number, std::move(name), std::move(help));
    option.number = &value;
    option.minimum = minimum;
    option.maximum = maximum;
}

// A null `accepts` lets parse take whatever text is given.
void BenchOptions::text(std::string name, std::string& value, std::string help,
                        bool (*accepts)(const std::string&)) {
    Option& option = add(Kind::text, std::move(name), std::move(help));
    option.text = &value;
    option.accepts = accepts;
}

void BenchOptions::flag(std::string name, bool& value, std::string help) {
    add(Kind::flag, std::move(name), std::move(help)).flag = &value;
}

// Words found are appended to `values`, so its earlier contents stay and a word given twice
// appears twice.
void BenchOptions::words(std::string name, std::vector<std::string>& values, std::vector<std::string> choices,
                         std::string help) {
    Option& option = add(Kind::words, std::move(name), std::move(help));
    option.words = &values;
    option.choices = std::move(choices);
}

std::optional<double> BenchOptions::readNumber(const std::string& text) {
    // strtod would skip leading white space, so it is refused here; the cast keeps isspace defined
    // for negative char values.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Stopping short of the end refuses 5s; the finite check refuses inf, nan and 1e999, which
    // overflows to infinity.
    if (end != text.c_str() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Gives nothing on success and the reason on failure, which starts with the option's name so that
// parse can put dashes in front. Both bounds are allowed, and the variable is written only after
// the checks: with 0.2 to 600, 600 is stored and 601 leaves the old value.
std::optional<std::string> BenchOptions::setNumber(const Option& option, const std::string& text) {
    auto value = readNumber(text);
    if (!value || *value < option.minimum || *value > option.maximum)
        return option.name + " takes a number from " + figure(option.minimum) + " to " +
               figure(option.maximum) + ", not \"" + text + "\"";
    *option.number = *value;
    return std::nullopt;
}

// The first option of a kind wins, so parse serves one leading number and one list of words.
const BenchOptions::Option* BenchOptions::find(Kind kind) const {
    for (const Option& option : options_)
        if (option.kind == kind)
            return &option;
    return nullptr;
}

// Leading numbers and words carry no dashes and are left out; parse recognises them by position
// and by choice.
const BenchOptions::Option* BenchOptions::named(const std::string& argument) const {
    for (const Option& option : options_)
        if ((option.kind == Kind::number || option.kind == Kind::text || option.kind == Kind::flag) &&
            argument == "--" + option.name)
            return &option;
    return nullptr;
}

BenchOptions::Outcome BenchOptions::parse(int argc, char** argv, std::string& message) {
    auto refuse = [&](const std::string& why) {
        message = program_ + ": " + why + "\n" + usage();
        return Outcome::refused;
    };
    // Arguments are applied as they are met, so values stored before a refusal or a help request
    // stay stored.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            message = help();
            return Outcome::help;
        }
        if (const Option* option = named(argument)) {
            if (option->kind == Kind::flag) {
                *option->flag = true;
                continue;
            }
            if (i + 1 >= argc)
                return refuse("--" + option->name + " needs a value");
            // The next argument is consumed whatever it looks like: --help in this place is a
            // value.
            const std::string value = argv[++i];
            if (option->kind == Kind::number) {
                if (auto why = setNumber(*option, value))
                    return refuse("--" + *why);
            } else if (option->accepts && !option->accepts(value)) {
                return refuse("--" + option->name + " cannot use \"" + value + "\"");
            } else {
                *option->text = value;
            }
            continue;
        }
        const Option* leading = find(Kind::leadingNumber);
        // Only the first argument can be the leading number. A single dash passes this test, so -5
        // reaches the range check instead of being called unreadable.
        if (i == 1 && leading && argument.rfind("--", 0) != 0) {
            if (auto why = setNumber(*leading, argument))
                return refuse(*why);
            continue;
        }
        const Option* words = find(Kind::words);
        if (words &&
            std::find(words->choices.begin(), words->choices.end(), argument) != words->choices.end()) {
            words->words->push_back(argument);
            continue;
        }
        return refuse("cannot read \"" + argument + "\"");
    }
    return Outcome::run;
}

// Returns only when the run should go ahead. std::exit does not unwind the stack, so the caller's
// local objects are not destroyed on the other two paths.
void BenchOptions::parseOrExit(int argc, char** argv) {
    std::string message;
    switch (parse(argc, argv, message)) {
    case Outcome::run:
        return;
    case Outcome::help:
        std::fputs(message.c_str(), stdout);
        std::exit(0);
    case Outcome::refused:
        std::fputs(message.c_str(), stderr);
        std::exit(usageStatus);
    }
}

std::string BenchOptions::usage() const {
    std::string line = "usage: " + program_ + " [--help]";
    for (const Option& option : options_) {
        switch (option.kind) {
        case Kind::leadingNumber:
            line += " [" + option.name + "]";
            break;
        case Kind::number:
            line += " [--" + option.name + " N]";
            break;
        case Kind::text:
            line += " [--" + option.name + " TEXT]";
            break;
        case Kind::flag:
            line += " [--" + option.name + "]";
            break;
        case Kind::words:
            line += " [" + option.name + "...]";
            break;
        }
    }
    return line + "\n";
}

std::string BenchOptions::help() const {
    std::string text = summary_ + "\n\n" + usage();
    for (const Option& option : options_) {
        std::string left = option.kind == Kind::leadingNumber || option.kind == Kind::words
                               ? "  " + option.name
                               : "  --" + option.name;
        // Of the declared kinds only these two set `number`, so the pointer is followed for no
        // other.
        if (option.kind == Kind::number || option.kind == Kind::leadingNumber)
            left += " (" + figure(option.minimum) + " to " + figure(option.maximum) + ", default " +
                    figure(*option.number) + ")";
        if (option.kind == Kind::words) {
            left += " (any of:";
            for (const std::string& choice : option.choices)
                left += " " + choice;
            left += ")";
        }
        text += left + "\n      " + option.help + "\n";
    }
    text +=
        "\nExit status: 0 when every goal was met, 1 when one was missed, 2 for arguments it cannot read,\n"
        "3 when a figure had no sample (or too small a one) to judge.\n";
    return text;
}

} // namespace tavlo::bench
