#pragma once

namespace rn::output {

// Standard input, output and error that the caller left closed (`>&-`) are taken by /dev/null
// opened the wrong way round, so that the program's first files do not get their numbers (a log
// would receive what is meant for the terminal) and writing to them still fails.
void holdClosedStandardStreams();

} // namespace rn::output
