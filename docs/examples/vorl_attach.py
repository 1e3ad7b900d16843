#!/usr/bin/env python3
"""Attach to a running `vorl record` and ask its unit one question."""
import json, os, socket, sys

# The recorder's socket: /run/lock/vorl-<the recorder's uid>/<device under /dev, "/" as "_">.vorl
path = sys.argv[1] if len(sys.argv) > 1 else "/run/lock/vorl-%d/ttyUSB0.vorl" % os.getuid()
sock = socket.socket(socket.AF_UNIX)
sock.connect(path)
stream = sock.makefile("rw", encoding="utf-8", newline="\n")
stream.write(json.dumps({"type": "hello", "id": 0, "version": 1, "program": "lab-script"}) + "\n")
stream.write(json.dumps({"type": "exchange", "id": 1, "command": "TEMP?"}) + "\n")
stream.flush()
for line in stream:  # events (rows, writes) may come first
    message = json.loads(line)
    if message["type"] == "refused":
        sys.exit("refused: " + message["reason"])
    if message.get("id") == 1:
        print("TEMP? reply:", message["reply"].strip() if message["outcome"] == "reply" else message["outcome"])
        break
else:
    sys.exit("the recorder closed the connection")
