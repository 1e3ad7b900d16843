#!/usr/bin/python3
"""The lab-script baseline: N exchanges (discard, write, readline) with pyserial's Serial.readline; prints the median in ns.
With "open" after N, each exchange opens the port first and closes it after, as a one-shot script does."""
import sys
import time

import serial

device, count = sys.argv[1], int(sys.argv[2])
each_open = len(sys.argv) > 3 and sys.argv[3] == "open"
port = None if each_open else serial.Serial(device, 115200, timeout=2)
times = []
for _ in range(count):
    start = time.perf_counter_ns()
    if each_open:
        port = serial.Serial(device, 115200, timeout=2)
    # The panel's work: what the port holds is discarded before each command (tcflush).
    port.reset_input_buffer()
    port.write(b"SETP?\r\n")
    line = port.readline()
    if each_open:
        port.close()
    times.append(time.perf_counter_ns() - start)
    if line != b"25.00\r\n":
        sys.exit("unexpected reply %r" % line)
times.sort()
print(times[len(times) // 2])
