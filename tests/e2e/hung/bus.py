#!/usr/bin/env python3
"""Session buses that fail the way real ones do, in front of a real bus.

Usage: bus.py SOCKET_PATH MODE [REAL_ADDRESS]
Listens on a Unix socket at SOCKET_PATH and prints "ready" once it listens; runs until killed.
Prints "accepted" for each connection it takes. MODE is one of:
  silent    accepts and never reads nor answers, as a hung dbus-daemon does
  begin     answers the authentication (OK, AGREE_UNIX_FD) and then nothing, not even Hello
  slow:MS   relays every connection to REAL_ADDRESS's unix:path= socket, holding the bus's first
            answer until MS milliseconds after the connection was accepted
"""
import os
import select
import socket
import sys
import time

path, mode = sys.argv[1], sys.argv[2]
if os.path.exists(path):
    os.unlink(path)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(64)
print("ready", flush=True)

if mode == "silent":
    held = []
    while True:
        connection, _ = server.accept()
        held.append(connection)  # kept open, never read
        print("accepted", flush=True)


def real_socket():
    address = sys.argv[3]
    entry = next(e for e in address.split(";") if e.startswith("unix:"))
    fields = dict(kv.split("=", 1) for kv in entry[len("unix:"):].split(","))
    return fields["path"]


class Client:
    def __init__(self, conn):
        self.conn = conn
        self.accepted = time.monotonic()
        self.text = b""
        self.upstream = None
        self.held = b""  # the bus's answer, until it is due
        if mode.startswith("slow:"):
            self.upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.upstream.connect(real_socket())

    def due(self):
        return self.accepted + int(mode.split(":")[1]) / 1000.0

    def from_client(self, data):
        if self.upstream is not None:
            self.upstream.sendall(data)
            return
        # begin: only the authentication's lines are answered.
        self.text += data
        while b"\r\n" in self.text:
            line, self.text = self.text.split(b"\r\n", 1)
            line = line.lstrip(b"\0")
            if line.startswith(b"AUTH"):
                self.conn.sendall(b"OK 0123456789abcdef0123456789abcdef\r\n")
            elif line.startswith(b"NEGOTIATE_UNIX_FD"):
                self.conn.sendall(b"AGREE_UNIX_FD\r\n")
            elif line.startswith(b"BEGIN"):
                self.text = b""
                break

    def flush(self):
        if self.held and time.monotonic() >= self.due():
            self.conn.sendall(self.held)
            self.held = b""


clients = {}
while True:
    readers = [server] + list(clients)
    waits = [c.due() - time.monotonic() for c in clients.values() if c.held]
    ready, _, _ = select.select(readers, [], [], max(0.0, min(waits)) if waits else None)
    for sock in ready:
        if sock is server:
            conn, _ = server.accept()
            print("accepted", flush=True)
            client = Client(conn)
            clients[conn] = client
            if client.upstream is not None:
                clients[client.upstream] = client
            continue
        client = clients.get(sock)
        if client is None:
            continue
        data = sock.recv(65536)
        if not data:
            for s in (client.conn, client.upstream):
                if s is not None:
                    clients.pop(s, None)
                    s.close()
            continue
        if sock is client.conn:
            client.from_client(data)
        elif time.monotonic() < client.due() or client.held:
            client.held += data
        else:
            client.conn.sendall(data)
    for client in set(clients.values()):
        client.flush()
