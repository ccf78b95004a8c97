#pragma once

#include "protocol/frame.h"

#include <cstdint>

// The requests a master sends the sensor, CRC included. Every front end builds its frames here.
namespace rn {

enum class Quantity : std::uint8_t { Temperature, Humidity };

// A register read of `count` registers from `start`, with any function code: the window sends
// the function typed into its field.
RequestFrame readRequest(
    std::uint8_t address, std::uint8_t function, std::uint16_t start, std::uint16_t count);
// Temperature and humidity, both registers at once.
RequestFrame measurementRequest(std::uint8_t address, std::uint8_t function);
// A calibration offset, as the register word it is written as.
RequestFrame offsetWriteRequest(std::uint8_t address, Quantity which, std::uint16_t word);
// The sensor at `current` takes `next` as its bus address.
RequestFrame addressChangeRequest(std::uint8_t current, std::uint8_t next);
// Which address the sensor on the line has; sent to 250, which any sensor answers.
RequestFrame addressReadRequest();

} // namespace rn
