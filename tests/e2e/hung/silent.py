#!/usr/bin/env python3
"""A server that accepts and never answers, as a hung dbus-daemon or sound server would.

Usage: silent.py SOCKET_PATH
Listens on a Unix socket at SOCKET_PATH, accepts every connection and keeps it open without
reading or writing a byte; prints "ready" once it listens. Runs until killed."""
import os
import select
import socket
import sys

path = sys.argv[1]
if os.path.exists(path):
    os.unlink(path)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(64)
print("ready", flush=True)
held = []
while True:
    select.select([server], [], [])
    connection, _ = server.accept()
    held.append(connection)  # kept open, never read: the client waits for an answer forever
