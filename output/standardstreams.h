#pragma once

namespace rn::output {

// Standard input, output and error that the caller left closed (`>&-`) are taken by /dev/null
// opened the wrong way round, so that the program's first files do not get their numbers (a log
// would receive what is meant for the terminal) and writing to them still fails.
void holdClosedStandardStreams();

// What was printed to standard output with stdio got there; when it did not, program says so on
// standard error ("rn6402k-sim: cannot write to standard output: ...") and false comes back.
bool flushStandardOutput(const char *program);

} // namespace rn::output
