// bsbchart serve CHART... [--port N] [--bind ADDRESS] [--host NAME]...
// [--cache MB]: the charts as a map in the browser, tiles cut by the library.
#ifndef BSBCHART_COMMAND_SERVE_H
#define BSBCHART_COMMAND_SERVE_H

#include "arguments.h"

namespace command {

// Serves until SIGINT or SIGTERM; returns the exit status (0 after a clean
// stop, 1 when a chart or the address cannot be used).
int RunServe(const Invocation& options);

}  // namespace command

#endif
