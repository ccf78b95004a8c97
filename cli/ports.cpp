/*
 * Renders serial port descriptions as indented text or as JSON, and finds the COM number that
 * stands for a device path. Both renderers take the list in the order given and return a string,
 * leaving the output to the caller. They share one formatter for USB ids, so an id reads the same
 * in both.
 */
#include "cli/ports.h"

#include "cli/report.h"
#include "serial/comports.h"

#include <cstdio>
#include <filesystem>

namespace rn::cli {

namespace {

std::string usbId(int id)
{
    // Four digits and the terminator fit; the mask keeps a wider or negative id to four, and 0x403
    // gives "0403".
    char text[8];
    std::snprintf(text, sizeof text, "%04x", id & 0xFFFF);
    return text;
}

bool sameFile(const std::string &a, const std::string &b)
{
    // With ec, a path that does not exist yields false instead of an exception, so the search in
    // comNumberOf goes on.
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

std::string optionalString(const std::string &s)
{
    return s.empty() ? std::string("null") : jsonString(s);
}

} // namespace

int comNumberOf(const std::string &device)
{
    // The lowest matching number wins. Equal text matches even if the device is absent; otherwise
    // a symbolic link to the same node counts too.
    for (int n = 1; n <= 255; ++n) {
        const std::string path = comDevicePath(n);
        if (!path.empty() && (path == device || sameFile(path, device)))
            return n;
    }
    return 0;
}

std::string portsText(const std::vector<PortDescription> &ports)
{
    if (ports.empty())
        return "no serial devices found\n";
    std::string out;
    for (const PortDescription &p : ports) {
        out += p.device;
        if (p.comNumber > 0)
            out += "  COM" + std::to_string(p.comNumber);
        out += p.accessible ? "  you may open it\n" : "  you may not open it (permission)\n";
        for (const std::string &id : p.byId)
            out += "  " + id + "\n";
        if (p.vendorId || p.productId || !p.manufacturer.empty() || !p.product.empty()) {
            out += "  USB";
            // The ids are shown only as a pair; with just one known, the line still says USB,
            // while the JSON gives that one.
            if (p.vendorId && p.productId)
                out += " " + usbId(*p.vendorId) + ":" + usbId(*p.productId);
            if (!p.manufacturer.empty())
                out += " " + p.manufacturer;
            if (!p.product.empty())
                out += " " + p.product;
            out += "\n";
        }
        if (!p.serialNumber.empty())
            out += "  serial number " + p.serialNumber + "\n";
    }
    return out;
}

std::string portsJson(const std::vector<PortDescription> &ports)
{
    // One object to a line with no enclosing array, so an empty list gives an empty string.
    std::string out;
    for (const PortDescription &p : ports) {
        std::string ids;
        for (const std::string &id : p.byId)
            ids += (ids.empty() ? "" : ", ") + jsonString(id);
        out += "{\"device\": " + jsonString(p.device) + ", \"by_id\": [" + ids + "]"
            + ", \"vendor_id\": " + (p.vendorId ? jsonString(usbId(*p.vendorId)) : "null")
            + ", \"product_id\": " + (p.productId ? jsonString(usbId(*p.productId)) : "null")
            + ", \"manufacturer\": " + optionalString(p.manufacturer) + ", \"product\": "
            + optionalString(p.product) + ", \"serial_number\": " + optionalString(p.serialNumber)
            + ", \"com\": " + (p.comNumber > 0 ? std::to_string(p.comNumber) : std::string("null"))
            + ", \"accessible\": " + (p.accessible ? "true" : "false") + "}\n";
    }
    return out;
}

} // namespace rn::cli
