// demo.h - morvelta demo [DIR]: a built-in picture reduced with every method.
#ifndef MORVELTA_TOOL_DEMO_H
#define MORVELTA_TOOL_DEMO_H

#include "program/options.h"
#include "program/progress.h"

#include <string>

namespace morvelta {

// Writes DIR/original.png, one DIR/PALETTE-DITHER.png per pair of methods
// and DIR/overview.png, then prints a guide to the overview and the
// statistics on standard output. Returns the exit status.
int RunDemo(const Options &options, const std::string &directory, Console &console);

}  // namespace morvelta

#endif
