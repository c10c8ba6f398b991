#pragma once

#include <optional>

// What the command line asks of the program before any window or hand-off.
namespace CommandLine {

// --help (-h) and --version (-v) print to standard output; the exit code to
// end with is returned.  Any other command line gives nothing: its
// arguments are the hand-off's.
std::optional<int> answerInformational(int argc, char **argv);

// Keeps the terminal quiet: the web engine's start-up report and
// Chromium's own log lines (GPU set-up on machines without one) are left
// out, unless the user's environment chooses Qt's logging rules or
// Chromium's log level itself.  Call before the application exists.
void quietenLogging();

} // namespace CommandLine
