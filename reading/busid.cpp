/*
 * Filesystem lookups pick a name for the device, and reduceToId cleans whichever name wins, so a
 * lookup error only moves the choice on to the path's own base name.
 */
#include "reading/busid.h"

#include <filesystem>
#include <system_error>

namespace rn {

namespace fs = std::filesystem;

std::string reduceToId(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-';
        if (!keep)
            c = '_';
    }
    return out.empty() ? std::string("bus") : out;
}

std::string busIdFromDevice(const std::string &devicePath, const std::string &byIdDir)
{
    const fs::path path(devicePath);
    std::error_code ec;
    const fs::path dir = fs::weakly_canonical(byIdDir, ec);
    // Only the parent directory is resolved here, not the link itself, so a path already in
    // byIdDir keeps its own name.
    if (!ec && fs::weakly_canonical(path.parent_path(), ec) == dir && !ec)
        return reduceToId(path.filename().string());

    const fs::path target = fs::canonical(path, ec);
    if (!ec) {
        for (fs::directory_iterator it(byIdDir, ec), end; !ec && it != end; it.increment(ec)) {
            // Each entry has its own error code: a dangling link is passed over without ending the
            // scan, which stops on ec.
            std::error_code linkEc;
            if (fs::canonical(it->path(), linkEc) == target && !linkEc)
                return reduceToId(it->path().filename().string());
        }
    }
    return reduceToId(path.filename().string());
}

} // namespace rn
