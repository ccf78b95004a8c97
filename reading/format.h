#pragma once

#include "reading/reading.h"

#include <chrono>
#include <string>
#include <string_view>

// A reading as each output writes it, every one a line without its line end. Temperature and
// humidity have two decimals and the round trip one; a value shows only for a good read.
namespace rn {

// ISO 8601 in local time with milliseconds and the offset from UTC:
// 2026-03-01T14:05:09.123+01:00.
std::string isoTime(std::chrono::system_clock::time_point t);

// For the terminal: "25.02 °C  60.03 %RH", "--" for a missing value.
std::string readingText(const Reading &reading);
// The same after its time, as a poll prints it: "2026-12-31T09:44:53.759+00:00  25.02 °C  ...".
std::string readingTimedText(const Reading &reading);

// On a bus, where each line names its sensor, and a failed read shows its outcome:
// "address 7  25.02 °C  60.03 %RH", "address 3  -- °C  -- %RH  no-reply"; a late reply says so.
std::string readingBusText(const Reading &reading);
// The same after its time, as a poll of several addresses prints it.
std::string readingBusTimedText(const Reading &reading);

// One JSON object: {"time": "...", "address": 7, "temperature": 25.02, "humidity": 60.03,
// "rtt_ms": 15.9, "outcome": "ok"}, null for what is missing.
std::string readingJson(const Reading &reading);
// A text as a JSON string, quotes included.
std::string jsonString(std::string_view text);

// The CSV log: time,address,temperature,humidity,outcome,rtt_ms, empty cells for what is missing.
std::string readingsCsvHeader();
std::string readingsCsvRow(const Reading &reading);

// InfluxDB line protocol, the timestamp in nanoseconds:
//   rn6402k,port=usb0,address=7 temperature=25.02,humidity=60.03,rtt_ms=15.9,outcome="ok" 1798...
// A failed read has no values: `outcome="no-reply"`. Every point carries its outcome, so that
// each has a field even when both registers hold no reading, and so that failures can be
// counted by field; the round trip is there when it was measured. The port tag is left out for
// an empty bus id, as the format allows no empty tag value.
std::string readingInflux(const Reading &reading, std::string_view measurement = "rn6402k");
// The escapes of the line protocol: a measurement escapes commas and spaces; tag keys, tag
// values and field keys escape commas, equals signs and spaces; a string field value is quoted
// with its double quotes and backslashes escaped. None of them can carry a line end: it becomes an
// escaped space in a name or tag and a space in a string, so that a point stays on its line.
std::string influxMeasurement(std::string_view name);
std::string influxTag(std::string_view text);
std::string influxString(std::string_view text);

} // namespace rn
