#!/usr/bin/python3
"""Usage: kwin-shot.py FILE

KWin's own picture of its whole screen (org.kde.KWin.ScreenShot2.CaptureWorkspace, which KWin
answers any caller when started with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1), written to FILE as
raw BGRA bytes; prints WIDTHxHEIGHT, for ImageMagick's -size.
"""
import os
import sys

import dbus


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    shooter = dbus.SessionBus().get_object("org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2")
    read_end, write_end = os.pipe()
    meta = shooter.CaptureWorkspace({"native-resolution": True}, dbus.types.UnixFd(write_end),
                                    dbus_interface="org.kde.KWin.ScreenShot2", timeout=20)
    os.close(write_end)
    width, height, stride = int(meta["width"]), int(meta["height"]), int(meta["stride"])
    with open(sys.argv[1], "wb") as out:
        data = b""
        while True:
            chunk = os.read(read_end, 1 << 20)
            if not chunk:
                break
            data += chunk
        # Rows may be padded past their pixels.
        for row in range(height):
            out.write(data[row * stride:row * stride + width * 4])
    if len(data) < stride * height:
        print(f"kwin-shot: {len(data)} bytes for a {width}x{height} picture", file=sys.stderr)
        return 1
    print(f"{width}x{height}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
