#!/bin/sh
# Runs a Qt test program on an X server with a real window manager (Xvfb + openbox), where a
# modal window, a close request and focus go through the window manager as on a desktop.
# Usage: under_window_manager.sh PROGRAM [ARGS...]   (called by CTest through xvfb-run -a)
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
QT_QPA_PLATFORM=xcb "$@"
rc=$?
kill "$wm" 2>/dev/null
exit $rc
