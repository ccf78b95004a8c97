// The requests every front end sends, byte for byte as the sensor expects them.
#include "protocol/requests.h"

#include "protocol/hex.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct Case {
    const char *name;
    rn::RequestFrame built;
    // The last two bytes are the CRC. An echo ends in a space, which is left out here and added in
    // the test.
    const char *expected; // as the window's echo box shows a frame
};

// googletest finds this by its name and the argument's type; without it a failing parameter would
// be printed as raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class Requests : public testing::TestWithParam<Case> { };

TEST_P(Requests, AreTheFramesTheSensorTakes)
{
    EXPECT_EQ(rn::requestEcho(GetParam().built), std::string(GetParam().expected) + " ");
}

// The lambda at the end makes each name part of the test's name, so names have to be unique and
// keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, Requests,
    testing::Values(
        Case { "MeasurementAt250", rn::measurementRequest(0xFA, 0x03), "FA 03 00 00 00 02 D1 80" },
        Case { "MeasurementWithTypedFunction", rn::measurementRequest(0x07, 0x06),
            "07 06 00 00 00 02 08 6D" },
        Case { "ReadOfOneRegisterFromThree", rn::readRequest(0x09, 0x04, 3, 1),
            "09 04 00 03 00 01 C0 82" },
        Case { "TemperatureOffset", rn::offsetWriteRequest(0xFA, rn::Quantity::Temperature, 0xFFB0),
            "FA 06 0A 00 FF B0 DF DD" },
        Case { "HumidityOffset", rn::offsetWriteRequest(0x01, rn::Quantity::Humidity, 1000),
            "01 06 0A 02 03 E8 2B 6C" },
        Case { "AddressChange", rn::addressChangeRequest(1, 7), "01 06 0B 00 00 07 CA 2C" },
        Case { "AddressRead", rn::addressReadRequest(), "FA 25 02 00 00 01 99 FE" }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
