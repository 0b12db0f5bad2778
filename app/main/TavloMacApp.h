#pragma once

#include "app/engine/ReceiverEngineInterface.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavlo {

// The application's entry: one model for the whole run, shown by the window and the menu-bar item,
// or, with --headless, by lines on standard output.
//
//   tavlo [--link tvl://...]            the window and the tray item
//   tavlo --headless [--link tvl://...] no window; prints the state changes
//   tavlo --check                       checks the camera's setup and says what to fix
//
// One instance runs per user: a second start shows the running one's window and hands it its link.
namespace TavloMacApp {

using EngineFactory = std::function<std::shared_ptr<ReceiverEngineInterface>()>;

struct Options {
    bool headless = false;
    std::optional<std::string> link;
    bool remember = false; // headless: save the phones it pairs with or reaches by link
    bool check = false;
    bool help = false;
};

// What --help prints.
extern const char* const helpText;

// The options of a command line; nothing (after a message on standard error) when it is not valid.
std::optional<Options> parse(int argc, char** argv);

// Runs the program; its exit status.
int run(int argc, char** argv, const EngineFactory& makeEngine);

} // namespace TavloMacApp

} // namespace tavlo
