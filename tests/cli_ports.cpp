// The listing of the serial devices present, from descriptions as the serial component and the
// file system give them.

#include "cli/ports.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using rn::cli::PortDescription;

// Checks how serial devices are listed as text and as JSON, and how device paths map to COM
// numbers. adapter() builds a fully described USB device and builtIn() one with few details, so
// the expected strings show both filled and absent fields. The text cases run as one parameterized
// test; no real device is needed, because the descriptions are made by hand.
PortDescription adapter()
{
    PortDescription p;
    p.device = "/dev/ttyUSB0";
    p.byId = { "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0" };
    p.vendorId = 0x0403;
    p.productId = 0x6001;
    p.manufacturer = "FTDI";
    p.product = "FT232R USB UART";
    p.serialNumber = "A10K1ABC";
    p.comNumber = 5;
    p.accessible = true;
    return p;
}

// Sets only the path and the COM number. The tests rely on the remaining defaults: no USB details,
// and access not allowed.
PortDescription builtIn()
{
    PortDescription p;
    p.device = "/dev/ttyS0";
    p.comNumber = 1;
    return p;
}

// name becomes part of the test's name, so it may hold only letters and digits and must be unique.
struct Case {
    const char *name;
    std::vector<PortDescription> ports;
    std::string text;
};

class PortsText : public ::testing::TestWithParam<Case> { };

TEST_P(PortsText, Listing)
{
    EXPECT_EQ(rn::cli::portsText(GetParam().ports), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cli, PortsText,
    ::testing::Values(Case { "None", {}, "no serial devices found\n" },
        Case { "UsbAdapter", { adapter() },
            "/dev/ttyUSB0  COM5  you may open it\n"
            "  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0\n"
            "  USB 0403:6001 FTDI FT232R USB UART\n"
            "  serial number A10K1ABC\n" },
        Case { "BuiltInNotAllowed", { builtIn() },
            "/dev/ttyS0  COM1  you may not open it (permission)\n" },
        Case { "NoComNumber", { [] {
                  // Number 0 means that no COM name is known, so the listing leaves that column
                  // out.
                  PortDescription p = builtIn();
                  p.device = "/dev/ttyAMA0";
                  p.comNumber = 0;
                  p.accessible = true;
                  return p;
              }() },
            "/dev/ttyAMA0  you may open it\n" }),
    [](const auto &info) { return info.param.name; });

TEST(PortsJson, OneObjectEachNullWhereUnknown)
{
    // The USB ids are strings of four hex digits, so 0x0403 keeps its leading zero as "0403".
    EXPECT_EQ(rn::cli::portsJson({ adapter(), builtIn() }),
        "{\"device\": \"/dev/ttyUSB0\", \"by_id\": "
        "[\"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0\"], \"vendor_id\": "
        "\"0403\", \"product_id\": \"6001\", \"manufacturer\": \"FTDI\", \"product\": \"FT232R "
        "USB UART\", \"serial_number\": \"A10K1ABC\", \"com\": 5, \"accessible\": true}\n"
        "{\"device\": \"/dev/ttyS0\", \"by_id\": [], \"vendor_id\": null, \"product_id\": null, "
        "\"manufacturer\": null, \"product\": null, \"serial_number\": null, \"com\": 1, "
        "\"accessible\": false}\n");
}

TEST(PortsCom, TheMappingNamesTheDevice)
{
    EXPECT_EQ(rn::cli::comNumberOf("/dev/ttyS2"), 3);
    EXPECT_EQ(rn::cli::comNumberOf("/dev/ttyACM0"), 13);
    EXPECT_EQ(rn::cli::comNumberOf("/dev/ttyAMA0"), 0);
    ::setenv("RN6402K_COM40", "/dev/ttyAMA0", 1);
    // The variable maps COM40 to a device that had no number before. It is unset afterwards so
    // that later tests in this process see the default mapping.
    EXPECT_EQ(rn::cli::comNumberOf("/dev/ttyAMA0"), 40);
    ::unsetenv("RN6402K_COM40");
}

} // namespace
