#!/usr/bin/env python3
"""Small X11 probes for xvfb_window_test.sh, through libX11 alone (no window manager runs on the test's server).

    x11_stacking.py cover           maps a window over the whole screen, prints its id and keeps it until ended
    x11_stacking.py above A B       exit 0 when top-level window A is stacked above B, 1 otherwise
"""

import ctypes
import sys

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                    ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x11.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
root = x11.XDefaultRootWindow(display)


def stacking():
    """The root's children, bottom first."""
    root_ret, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children = ctypes.POINTER(ctypes.c_ulong)()
    count = ctypes.c_uint()
    x11.XQueryTree(display, root, ctypes.byref(root_ret), ctypes.byref(parent), ctypes.byref(children),
                   ctypes.byref(count))
    order = [children[i] for i in range(count.value)]
    if children:
        x11.XFree(children)
    return order


command = sys.argv[1]
if command == "cover":
    window = x11.XCreateSimpleWindow(display, root, 0, 0, 1024, 768, 0, 0, 0)
    x11.XMapRaised(display, window)
    x11.XSync(display, 0)
    print(hex(window), flush=True)
    sys.stdin.read()
elif command == "above":
    order = stacking()
    a, b = int(sys.argv[2], 16), int(sys.argv[3], 16)
    sys.exit(0 if a in order and b in order and order.index(a) > order.index(b) else 1)
else:
    sys.exit("unknown command " + command)
