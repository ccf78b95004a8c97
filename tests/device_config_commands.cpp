// The three configuration commands: calibration offsets, address change and address read.
#include "device_config/address.h"
#include "device_config/calibration.h"

#include "fakeboxes.h"
#include "fakecomm.h"
#include "frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace rn {
namespace {

using test::FakeBoxes;
using test::FakeComm;

using test::bytesFromHex;

class ConfigCommand : public ::testing::Test {
protected:
    FakeComm comm;
    FakeBoxes boxes;
    Window w { comm, boxes };

    ConfigCommand()
    {
        comm.open = true;
        // What a previous measurement query left behind.
        w.st.opMode = rn::Operation::Measurement;
        w.st.replyLen = 9;
        w.st.cmdEcho = "01 03 00 00 00 02 C4 0B ";
        w.ui.txtCommand.text = w.st.cmdEcho;
        w.ui.txtState.text = " 01 03 04 09 C4 17 70 B6 46";
        w.ui.lamp.show(Lamp::Yellow);
        comm.threshold = 9;
        comm.inBuf = { 0x01, 0x03 };
    }

    // A sent request, its echo and the state the send sequence leaves.
    void expectSent(const std::string &request, std::int16_t replyLen)
    {
        ASSERT_EQ(comm.sent.size(), 1u);
        EXPECT_EQ(comm.lastSent(), bytesFromHex(request));
        EXPECT_EQ(w.st.cmdEcho, request + " ");
        EXPECT_EQ(w.ui.txtCommand.text, request + " ");
        EXPECT_EQ(w.st.opMode, rn::Operation::Configuration);
        EXPECT_EQ(w.st.replyLen, replyLen);
        EXPECT_EQ(comm.threshold, 6);
        EXPECT_EQ(w.st.hiByte, bytesFromHex(request)[6]);
        EXPECT_EQ(w.st.loByte, bytesFromHex(request)[7]);
        EXPECT_EQ(w.ui.txtState.text, "");
        EXPECT_TRUE(comm.inBuf.empty());
        EXPECT_EQ(w.ui.lamp.front, Lamp::Connected);
        EXPECT_TRUE(boxes.shown.empty());
    }

    // A refusal shows the message and changes nothing else.
    void expectRefused(const std::string &message)
    {
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, message);
        EXPECT_EQ(boxes.shown[0].icon, MsgIcon::None);
        EXPECT_EQ(boxes.shown[0].title, kAppTitle);
        EXPECT_TRUE(comm.calls.empty());
        EXPECT_TRUE(comm.sent.empty());
        EXPECT_EQ(w.st.opMode, rn::Operation::Measurement);
        EXPECT_EQ(w.st.replyLen, 9);
        EXPECT_EQ(w.st.cmdEcho, "01 03 00 00 00 02 C4 0B ");
        EXPECT_EQ(w.ui.txtCommand.text, "01 03 00 00 00 02 C4 0B ");
        EXPECT_EQ(w.ui.txtState.text, " 01 03 04 09 C4 17 70 B6 46");
        EXPECT_EQ(comm.threshold, 9);
        EXPECT_EQ(comm.inBuf.size(), 2u);
        EXPECT_EQ(w.ui.lamp.front, Lamp::Yellow);
    }
};

// --- calibration offsets --------------------------------------------------------------------

struct OffsetCase {
    int index;
    const char *entry;
    const char *request; // empty: refused
};

class CalibrationEntry : public ConfigCommand, public ::testing::WithParamInterface<OffsetCase> { };

TEST_P(CalibrationEntry, SendsOrRefuses)
{
    const OffsetCase &c = GetParam();
    w.ui.txtsetValue[static_cast<std::size_t>(c.index)].text = c.entry;
    writeCalibration(w, c.index);
    if (*c.request)
        expectSent(c.request, 6);
    else
        expectRefused("你输入的值有误!");
}

INSTANTIATE_TEST_SUITE_P(WorkedRequests, CalibrationEntry,
    ::testing::Values(OffsetCase { 0, "-80", "FA 06 0A 00 FF B0 DF DD" },
        OffsetCase { 1, "200", "FA 06 0A 02 00 C8 3F CF" },
        OffsetCase { 0, "0", "FA 06 0A 00 00 00 9F 99" },
        OffsetCase { 0, "500", "FA 06 0A 00 01 F4 9F 8E" },
        OffsetCase { 0, "-500", "FA 06 0A 00 FE 0C DF FC" },
        OffsetCase { 1, "1000", "FA 06 0A 02 03 E8 3E E7" },
        OffsetCase { 1, "-1000", "FA 06 0A 02 FC 18 7F 53" }));

INSTANTIATE_TEST_SUITE_P(Edges, CalibrationEntry,
    ::testing::Values(OffsetCase { 0, "65535", "FA 06 0A 00 FF FF 9E 29" },
        OffsetCase { 1, "65535", "FA 06 0A 02 FF FF 3F E9" },
        OffsetCase { 0, "-65535", "FA 06 0A 00 00 01 5E 59" }, OffsetCase { 0, "65535.4", "" },
        OffsetCase { 0, "-65535.4", "" }, OffsetCase { 0, "65536", "" },
        OffsetCase { 1, "-70000", "" },
        // rounded after the range test, a half to the even neighbour
        OffsetCase { 0, "12.5", "FA 06 0A 00 00 0C 9F 9C" },
        OffsetCase { 0, "13.5", "FA 06 0A 00 00 0E 1E 5D" },
        // small negatives add up to 65536 in single precision: the register gets 0
        OffsetCase { 0, "-0.4", "FA 06 0A 00 00 00 9F 99" },
        OffsetCase { 0, "-0.5", "FA 06 0A 00 00 00 9F 99" },
        OffsetCase { 0, "-0.0001", "FA 06 0A 00 00 00 9F 99" },
        // the single-precision sum is 65533.5
        OffsetCase { 0, "-2.501", "FA 06 0A 00 FF FE 5F E9" },
        OffsetCase { 0, " -80 ", "FA 06 0A 00 FF B0 DF DD" }, OffsetCase { 0, "abc", "" },
        OffsetCase { 1, "", "" }, OffsetCase { 0, "1e39", "" }, OffsetCase { 0, "12,5", "" }));

// --- address change ---------------------------------------------------------------------------

struct AddressCase {
    const char *current;
    const char *next;
    const char *request; // empty: refused
};

class AddressEntries : public ConfigCommand, public ::testing::WithParamInterface<AddressCase> { };

TEST_P(AddressEntries, SendsOrRefuses)
{
    const AddressCase &c = GetParam();
    w.ui.txtSetID[0].text = c.current;
    w.ui.txtSetID[1].text = c.next;
    changeAddress(w);
    if (*c.request)
        expectSent(c.request, 6);
    else
        expectRefused("请指定正确的设备地址，正确值范围为1-249!");
}

INSTANTIATE_TEST_SUITE_P(WorkedRequests, AddressEntries,
    ::testing::Values(AddressCase { "1", "2", "01 06 0B 00 00 02 0A 2F" },
        AddressCase { "1", "1", "01 06 0B 00 00 01 4A 2E" },
        AddressCase { "2", "5", "02 06 0B 00 00 05 4B DE" }));

INSTANTIATE_TEST_SUITE_P(NewAddress, AddressEntries,
    ::testing::Values(AddressCase { "1", "249", "01 06 0B 00 00 F9 4B AC" },
        AddressCase { "1", "249.9", "01 06 0B 00 00 F9 4B AC" }, AddressCase { "1", "250", "" },
        AddressCase { "1", "0", "" }, AddressCase { "1", "0.5", "" }, AddressCase { "1", "-1", "" },
        AddressCase { "1", "x", "" }, AddressCase { "1", "", "" }));

INSTANTIATE_TEST_SUITE_P(CurrentAddress, AddressEntries,
    ::testing::Values(AddressCase { "0", "1", "00 06 0B 00 00 01 4B FF" },
        AddressCase { "250", "1", "FA 06 0B 00 00 01 5F A5" },
        AddressCase { "255.9", "7", "FF 06 0B 00 00 07 DF F2" },
        // the integer part, not the rounded value
        AddressCase { "2.7", "1", "02 06 0B 00 00 01 4A 1D" }, AddressCase { "256", "1", "" },
        AddressCase { "-0.5", "1", "" }, AddressCase { "abc", "1", "" },
        AddressCase { "", "1", "" }));

// --- address read -------------------------------------------------------------------------------

TEST_F(ConfigCommand, ReadAddressSendsTheFixedRequestEveryTime)
{
    w.ui.txtSetID[0].text = "17";
    w.ui.txtStationID.text = "x";
    readAddress(w);
    expectSent("FA 25 02 00 00 01 99 FE", 7);

    comm.sent.clear();
    w.ui.txtState.text = " FA";
    readAddress(w);
    expectSent("FA 25 02 00 00 01 99 FE", 7);
}

// --- the send sequence, common to the three ------------------------------------------------------

struct Command {
    const char *name;
    std::function<void(Window &)> run;
    const char *request;
    std::int16_t replyLen;
};

const Command kCommands[] = {
    { "calibration", [](Window &w) { writeCalibration(w, 1); }, "FA 06 0A 02 00 C8 3F CF", 6 },
    { "change", [](Window &w) { changeAddress(w); }, "01 06 0B 00 00 01 4A 2E", 6 },
    { "read", [](Window &w) { readAddress(w); }, "FA 25 02 00 00 01 99 FE", 7 },
};

TEST_F(ConfigCommand, FlushesAndDisarmsBeforeArmingAndSending)
{
    for (const Command &c : kCommands) {
        SCOPED_TRACE(c.name);
        comm.calls.clear();
        comm.sent.clear();
        c.run(w);
        const std::vector<std::string> expected { "InBufferCount=0", "InputLen=0", "InputMode=1",
            "RThreshold=0", "RThreshold=6", "Output" };
        EXPECT_EQ(comm.calls, expected);
        EXPECT_EQ(comm.inputMode, 1);
        EXPECT_EQ(comm.inputLen, 0);
        expectSent(c.request, c.replyLen);
    }
}

TEST_F(ConfigCommand, ClosedPortShowsTheRedLampAndKeepsWhatWasSet)
{
    comm.open = false;
    for (const bool ready : { true, false }) {
        for (const Command &c : kCommands) {
            SCOPED_TRACE(std::string(c.name) + (ready ? " ready" : " not ready"));
            w.st.portReady = ready;
            w.st.opMode = rn::Operation::Measurement;
            w.ui.lamp.show(Lamp::Yellow);
            w.ui.txtState.text = " 01";
            comm.calls.clear();
            c.run(w);
            const std::vector<std::string> expected { "InBufferCount=0", "InputLen=0",
                "InputMode=1", "RThreshold=0", "RThreshold=6" };
            EXPECT_EQ(comm.calls, expected);
            EXPECT_TRUE(comm.sent.empty());
            EXPECT_EQ(w.ui.lamp.front, Lamp::NotConnected);
            EXPECT_EQ(w.ui.txtCommand.text, std::string(c.request) + " ");
            EXPECT_EQ(w.st.cmdEcho, std::string(c.request) + " ");
            EXPECT_EQ(w.ui.txtState.text, "");
            EXPECT_EQ(w.st.opMode, rn::Operation::Configuration);
            EXPECT_EQ(w.st.replyLen, c.replyLen);
            EXPECT_EQ(comm.threshold, 6);
            EXPECT_EQ(w.st.portReady, ready);
            EXPECT_TRUE(boxes.shown.empty());
        }
    }
}

TEST_F(ConfigCommand, CalibrationGoesToAddress250WhateverTheStationEntryHolds)
{
    w.ui.txtStationID.text = "7";
    w.ui.txtSetID[0].text = "9";
    w.ui.txtsetValue[0].text = "0";
    writeCalibration(w, 0);
    expectSent("FA 06 0A 00 00 00 9F 99", 6);
}

} // namespace
} // namespace rn
