#!/bin/sh
# A real Secret Service for a test: gnome-keyring-daemon on the test's private
# session bus, its login keyring made or unlocked with $KEYRING_PASSWORD (read
# on standard input, as a login session hands it over). Prints READY once the
# service owns its bus name, with the daemon's process id; SIGTERM ends the daemon before this script.
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
printf %s "$KEYRING_PASSWORD" | gnome-keyring-daemon --foreground --components=secrets --unlock >/dev/null 2>&1 &
daemon=$!
trap 'kill $daemon; wait $daemon; exit 0' TERM
gdbus wait --session --timeout 10 org.freedesktop.secrets || { kill $daemon; exit 1; }
echo "READY $daemon"
wait $daemon
