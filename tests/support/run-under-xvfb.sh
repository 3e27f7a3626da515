#!/bin/sh
# Runs one GTK test program on a virtual X display of its own, with fresh XDG
# folders, so nothing (settings, website data, clipboard owners, windows)
# leaks between programs or runs. CTest runs each GTK test through this.
set -eu

# Listing the tests opens no window.
for arg in "$@"; do
  [ "$arg" = "--gtest_list_tests" ] && exec "$@"
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-gtk-test.XXXXXX")
# The web engine's helper processes may still be writing their caches as the
# program ends: the folder goes once they are done, and a straggler never
# turns a test's result into a failure.
cleanup() { rm -rf "$dir" 2>/dev/null || { sleep 1; rm -rf "$dir" 2>/dev/null; } || true; }
trap cleanup EXIT INT TERM
for sub in config data cache state runtime home; do mkdir -p "$dir/$sub"; done
chmod 700 "$dir/runtime"

export HOME="$dir/home"
export XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache"
export XDG_STATE_HOME="$dir/state" XDG_RUNTIME_DIR="$dir/runtime"
# Software drawing, no accessibility bus, settings in memory, X11 only.
export GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
export GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1
# No OpenGL at all: the cairo renderer needs none, yet GDK 4.8 opens an X11
# display by setting GL up to choose its visual, which loads Mesa's software
# driver into the test program (and leaves LeakSanitizer a block that driver
# never frees).
export GDK_DEBUG=gl-disable
unset WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS

# WebKitGTK's web processes run in a bubblewrap sandbox. Where it cannot start
# (root in a container without user namespaces), the tests, and only they,
# run without it.
if ! bwrap --ro-bind / / --unshare-all true >/dev/null 2>&1; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi

# xvfb-run -a takes the first free display from its start number; starting
# from one of our own keeps parallel programs from racing for the same one.
start=$(( 100 + $$ % 800 ))
status=0
xvfb-run -a -n "$start" -s "-screen 0 1280x1024x24 -nolisten tcp" \
  dbus-run-session -- "$@" || status=$?
exit "$status"
