#!/usr/bin/env python3
"""pymodbus's RTU server as an independent Modbus peer on a pseudo-terminal.

    pymodbus_peer.py --ids 1,2

Starts `socat` for a pair of pseudo-terminals, serves one end with pymodbus (9600 8N1) and, once
the server has its end open, prints the other end's path as its first line. Every id answers
holding and input registers 0 = 2500 and 1 = 6000 (25.00 degC, 60.00 %RH); register 0x0B00
takes a write as a standard server does, so the id itself never changes. Ids not listed stay
silent. Ends with its parent, and on SIGTERM.

Exits with 77 when pymodbus or its serial support is not installed.
"""

import argparse
import asyncio
import ctypes
import os
import re
import signal
import subprocess
import sys

try:
    from pymodbus.datastore import (ModbusServerContext, ModbusSlaveContext,
                                    ModbusSparseDataBlock)
    from pymodbus.server import StartAsyncSerialServer
    from pymodbus.transaction import ModbusRtuFramer
except ImportError as exc:
    print(f"pymodbus_peer: {exc}", file=sys.stderr)
    sys.exit(77)

ADDRESS_REGISTER = 0x0B00
PR_SET_PDEATHSIG = 1


def die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def start_pair():
    """socat's two ends, once it is ready to carry bytes."""
    socat = subprocess.Popen(
        ["socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"],
        stderr=subprocess.PIPE, text=True, preexec_fn=die_with_parent)
    ends = []
    for line in socat.stderr:
        found = re.search(r"PTY is (\S+)", line)
        if found:
            ends.append(found.group(1))
        if "starting data transfer loop" in line:
            break
    if len(ends) != 2:
        socat.kill()
        sys.exit("pymodbus_peer: socat gave no pair of pseudo-terminals")
    return socat, ends


def context_for(ids):
    def unit(uid):
        readings = {0: 2500, 1: 6000}
        return ModbusSlaveContext(
            hr=ModbusSparseDataBlock({**readings, ADDRESS_REGISTER: uid}),
            ir=ModbusSparseDataBlock(readings),
            zero_mode=True)
    return ModbusServerContext(slaves={uid: unit(uid) for uid in ids}, single=False)


async def serve(port, ids):
    server = await StartAsyncSerialServer(
        context=context_for(ids), framer=ModbusRtuFramer, port=port, baudrate=9600,
        bytesize=8, parity="N", stopbits=1, defer_start=True)
    await server.start()
    if server.transport is None:
        sys.exit(f"pymodbus_peer: the server could not open {port}")
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ids", required=True, help="slave ids answered, e.g. 1,2")
    args = parser.parse_args()
    ids = [int(i) for i in args.ids.split(",")]

    die_with_parent()
    socat, (server_end, client_end) = start_pair()
    loop = asyncio.new_event_loop()

    def stop(*_):
        socat.terminate()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        server = loop.run_until_complete(serve(server_end, ids))
        print(client_end, flush=True)
        loop.run_until_complete(server.serve_forever())
    finally:
        socat.terminate()


if __name__ == "__main__":
    main()
