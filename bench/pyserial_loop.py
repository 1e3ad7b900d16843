#!/usr/bin/python3
"""The lab-script baseline: N exchanges (discard, write, readline) with pyserial's Serial.readline; prints the median in ns."""
import sys
import time

import serial

device, count = sys.argv[1], int(sys.argv[2])
port = serial.Serial(device, 115200, timeout=2)
times = []
for _ in range(count):
    start = time.perf_counter_ns()
    # The panel's work: what the port holds is discarded before each command (tcflush).
    port.reset_input_buffer()
    port.write(b"SETP?\r\n")
    line = port.readline()
    times.append(time.perf_counter_ns() - start)
    if line != b"25.00\r\n":
        sys.exit("unexpected reply %r" % line)
times.sort()
print(times[len(times) // 2])
