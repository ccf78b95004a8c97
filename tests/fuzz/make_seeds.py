#!/usr/bin/env python3
"""Writes the seed corpus of receive_fuzz: scripts in the harness's input format.

Run from anywhere: python3 tests/fuzz/make_seeds.py. The first byte of a script says whether
events arrive while a message box is open; then each action is a byte followed by its
parameters, read front to back as receive_fuzz.cpp reads them.
"""
import os
import struct

(SET_FIELD, SET_OP_MODE, SET_REPLY_LEN, SET_THRESHOLD, SET_LAST_QUERY, QUERY, CONFIGURE, DELIVER,
 DELIVER_REPLY, RAISE, SET_ERR_COUNT, SET_PORT_OPEN, CHOOSE_PORT, VANISH, TICK, POLLING) = range(16)
START_ID, T_ADJ, H_ADJ, STATION_ID, FUN_ID, DATA_LENGTH = range(6)


def crc(data):
    r = 0xFFFF
    for b in data:
        r ^= b
        for _ in range(8):
            r = (r >> 1) ^ 0xA001 if r & 1 else r >> 1
    return bytes([r & 0xFF, r >> 8])


def field(which, text):
    raw = text.encode() if isinstance(text, str) else text
    if len(raw) < 255:
        return bytes([SET_FIELD, which, len(raw)]) + raw
    return bytes([SET_FIELD, which, 255]) + struct.pack(">H", len(raw)) + raw


def deliver(data):
    return bytes([DELIVER]) + struct.pack(">H", len(data)) + bytes(data)


def reply(shape, registers=b"", corrupt=b"", tail=None):
    """shape bits 0-1: registers as the query asked (0), as the reply length implies (1), one (2)
    or two (3); bit 2 corrupts a byte, bit 3 adds a tail. After a query to 250 the reply's
    address byte comes first, in registers here."""
    shape |= (4 if corrupt else 0) | (8 if tail is not None else 0)
    extra = bytes([len(tail)]) + tail if tail is not None else b""
    return bytes([DELIVER_REPLY, shape]) + registers + corrupt + extra


def in_box(action):
    """An event delivered while the box of the action before is open."""
    return b"\1" + bytes([1 if action[0] == DELIVER else 0]) + action[1:]


def raise_event(pick):
    return bytes([RAISE, pick])


def op_mode(pick):  # 0, 1, 2, 3 give OpMode 0, 1, 5, 1
    return bytes([SET_OP_MODE, pick])


def reply_len(n):  # 0 to 11
    return bytes([SET_REPLY_LEN, n])


def last_query(frame, sent=True):
    return bytes([SET_LAST_QUERY, 0]) + bytes(frame) + bytes([0 if sent else 0x80])


def read_request(address, function, start, count):
    """A request as the query builds it; the reply length follows the count."""
    return bytes([SET_LAST_QUERY, 1, address, function, start, count])


def threshold(n):
    return bytes([SET_THRESHOLD]) + struct.pack(">h", n)


QUERY_01 = [0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B]
REPLY_01 = bytes([0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46])

SEEDS = {
    # The road of one measurement: station 1, query, the sensor's nine bytes.
    "measurement": b"\0" + field(STATION_ID, "1") + bytes([QUERY]) + deliver(REPLY_01),
    # The same reply twice, with corrections, then a reply in three pieces.
    "corrections": b"\0" + field(STATION_ID, "1") + field(T_ADJ, "1.5") + field(H_ADJ, "-2")
    + bytes([QUERY]) + deliver(REPLY_01) + deliver(REPLY_01) + deliver(REPLY_01[:3])
    + deliver(REPLY_01[3:6]) + deliver(REPLY_01[6:]),
    # Invalid and negative readings, a correction that is not a number.
    "readings": b"\0" + field(STATION_ID, "1") + field(T_ADJ, "abc") + bytes([QUERY])
    + deliver(bytes([1, 3, 4, 0xFF, 0xFF, 0x17, 0x70, 0xF4, 0x03]))
    + deliver(bytes([1, 3, 4, 0x4E, 0x20, 0x4E, 0x21, 0x19, 0x69])) + field(T_ADJ, "")
    + deliver(bytes([1, 3, 4, 0xFF, 0x9C, 0x17, 0x70, 0x04, 0x1D])),
    # A generated reply to whatever query went out, one register, then corrupted.
    "generated_reply": b"\0" + field(DATA_LENGTH, "1") + bytes([QUERY]) + reply(0, b"\x0A\x28")
    + reply(0, b"\x0A\x28", corrupt=b"\x05\x40") + reply(0, b"\xFF\xFF", tail=b"\xAA\xBB\xCC")
    + reply(3, b"\x09\xC4\x17\x70") + reply(1, b"\x0A\x28")
    + read_request(1, 4, 0, 3) + reply(0, b"\x09\xC4\x17\x70\xFF\xFF") + reply(2, b"\x4E\x20"),
    # Start fields that point the reply at other boxes, and a query to 250.
    "start_field": b"\0" + field(STATION_ID, "250") + field(START_ID, "-1") + bytes([QUERY])
    + reply(0, b"\x07\x09\xC4\x17\x70") + field(START_ID, "1.5") + reply(0, b"\x07\x09\xC4\x17\x70")
    + field(START_ID, "2") + reply(0, b"\x07\x09\xC4\x17\x70") + field(START_ID, "0.7")
    + reply(0, b"\x07\x09\xC4\x17\x70"),
    # Configuration replies: the address capture.
    "address_capture": b"\0" + bytes([CONFIGURE, 0]) + deliver(b"\x01\x25\x02\x00\x01\x00\x00")
    + bytes([CONFIGURE, 2]) + deliver(b"\xFA\x06\x0A\x00\x00\x01") + op_mode(2) + raise_event(0)
    + field(7, "7") + bytes([CONFIGURE, 1]) + deliver(b"\x07\x06\x0B\x00\x00\x07")
    + field(14, "1.25") + bytes([CONFIGURE, 3]) + deliver(b"\x01\x06\x0A\x02\x00\x7D"),
    # Events other than data, and one that finds the buffer empty, under each mode.
    "events": b"\0" + raise_event(1) + raise_event(3) + raise_event(6) + op_mode(1) + reply_len(9)
    + raise_event(0) + op_mode(2) + raise_event(4) + bytes([RAISE, 250, 0x7F, 0xFF]) + bytes([VANISH]),
    # Bytes before any request, a low threshold with a measurement pending, odd reply lengths.
    "short_and_long": b"\0" + threshold(1) + deliver(b"\x42") + op_mode(1) + last_query(QUERY_01)
    + reply_len(9) + threshold(4) + deliver(REPLY_01[:5]) + reply_len(0) + threshold(1)
    + deliver(REPLY_01) + bytes([SET_REPLY_LEN, 200, 0x7F, 0xFF]) + deliver(REPLY_01 * 3),
    # The count at its largest value.
    "count_limit": b"\0" + bytes([SET_ERR_COUNT, 3]) + raise_event(2) + raise_event(0)
    + field(STATION_ID, "1") + bytes([QUERY]) + deliver(bytes([1, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0x88, 0x7B])),
    # Field texts that are long, not UTF-8, or numbers at the edge of double.
    "texts": b"\0" + field(T_ADJ, b"\xff\xfe\xe6\xb8\xa9" * 80) + field(H_ADJ, "1e308")
    + field(START_ID, "-1e300") + field(STATION_ID, "1") + bytes([QUERY]) + deliver(REPLY_01)
    + field(START_ID, "0") + field(T_ADJ, "  -0.005 ") + field(H_ADJ, "1e-320") + deliver(REPLY_01)
    + field(T_ADJ, "1e300") + field(H_ADJ, "-1.7976931348623157e308") + deliver(REPLY_01),
    # Events arriving while a message box is open: a refused query, then a closed port.
    "boxes": b"\1" + threshold(1) + field(STATION_ID, "x") + bytes([QUERY]) + in_box(deliver(REPLY_01))
    + field(STATION_ID, "1") + bytes([SET_PORT_OPEN, 0, QUERY]) + in_box(raise_event(0))
    + bytes([CHOOSE_PORT, 4, TICK]) + bytes([POLLING, 1, TICK, POLLING, 0]),
}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
