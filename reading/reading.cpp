/*
 * Maps each outcome of a read to the fixed text that the log and data formats write. Changing a
 * token changes what readers of those outputs must match.
 */
#include "reading/reading.h"

namespace rn {

std::string_view outcomeToken(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Ok:
        return "ok";
    case Outcome::NoReply:
        return "no-reply";
    case Outcome::Incomplete:
        return "incomplete";
    case Outcome::BadCrc:
        return "bad-crc";
    case Outcome::OtherAddress:
        return "other-address";
    case Outcome::OtherFunction:
        return "other-function";
    case Outcome::WrongByteCount:
        return "wrong-byte-count";
    case Outcome::WrongContent:
        return "wrong-content";
    case Outcome::Exception:
        return "exception";
    case Outcome::Echo:
        return "echo";
    case Outcome::DeviceLost:
        return "port-lost";
    case Outcome::Late:
        return "late";
    }
    // Reached only by a value that matches no enumerator. Without a default label, compilers can
    // warn when a new Outcome has no case.
    return "no-reply";
}

} // namespace rn
