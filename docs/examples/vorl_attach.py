#!/usr/bin/env python3
"""Attach to a running `vorl record`: ask the unit one question, then print the next row."""
import json, os, socket, sys

# The recorder's socket: /run/lock/vorl-<the recorder's uid>/<device under /dev, "/" as "_">.vorl
path = sys.argv[1] if len(sys.argv) > 1 else "/run/lock/vorl-%d/ttyUSB0.vorl" % os.getuid()
sock = socket.socket(socket.AF_UNIX)
sock.connect(path)
stream = sock.makefile("rw", encoding="utf-8", newline="\n")

def send(message):
    stream.write(json.dumps(message) + "\n")
    stream.flush()

send({"type": "hello", "id": 0, "version": 1, "program": "lab-script", "pid": os.getpid()})
send({"type": "exchange", "id": 1, "command": "TEMP?"})
for line in stream:
    message = json.loads(line)
    if message["type"] == "refused":
        sys.exit("refused: " + message["reason"])
    if message.get("id") == 1:
        print("TEMP? reply:", message["reply"].strip() if message["outcome"] == "reply" else message["outcome"])
    elif message["type"] == "event" and message["event"] == "row":
        print("row at %s: tec_temperature %s" % (message["time"], message["values"]["tec_temperature"]))
        break
