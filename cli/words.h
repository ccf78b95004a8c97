#pragma once

#include "cli/exchange.h"
#include "cli/line.h"
#include "settings/commset.h"

#include <cstdint>
#include <string>

// Every word the program says about an outcome, an exception or a port that will not open.
namespace rn::cli {

// A few plain words for counts and lists: "no reply", "bad CRC", ...
const char *outcomeName(Outcome outcome);

// "illegal data address: the sensor has no such register".
std::string exceptionMeaning(std::uint8_t code);

// What went wrong with the exchange, in a sentence: the outcome with what it saw.
std::string describe(const Exchange &x, const RequestFrame &request, int timeoutMs);
// What to try next, or empty.
std::string hint(Outcome outcome);

// Why the port would not open and what to do about it. `device` is the path tried, `port` the
// COM number it stands for (0 for a path given as such).
std::string openFailureText(const OpenFailure &why, const std::string &device, int port);

// Why comm.set at `path` gave no settings: "there is no /x/comm.set", "/x/comm.set is a folder".
std::string commSetProblemText(const CommSetReading &reading, const std::string &path);

} // namespace rn::cli
