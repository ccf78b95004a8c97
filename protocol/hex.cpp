/*
 * Writes bytes as hex text through formatHex; the blank trails in requestEcho and leads in
 * replyDump, so an echo with a dump joined to it has two blanks between them.
 */
#include "protocol/hex.h"

namespace rn {

std::string formatHex(std::uint8_t b)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    return { digits[b >> 4], digits[b & 0x0F] };
}

std::string requestEcho(const RequestFrame &frame)
{
    std::string echo;
    echo.reserve(frame.size() * 3);
    for (std::uint8_t b : frame) {
        echo += formatHex(b);
        echo += ' ';
    }
    return echo;
}

std::string replyDump(std::span<const std::uint8_t> bytes)
{
    std::string dump;
    dump.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        dump += ' ';
        dump += formatHex(b);
    }
    return dump;
}

} // namespace rn
