#!/usr/bin/env bash
# Terminal check of `emu run`: starts the console test machine in a tmux session, presses arrow
# keys, F2 and Esc, prints what the pane shows after each, and checks that the terminal's
# settings after the run are those before it. Usage: tmux-console.sh [BUILD_DIR] (default
# build/host). Exit 0 when the screens showed the keys and the terminal was left as it was.
set -euo pipefail

Root=$(cd "$(dirname "$0")/../.." && pwd)
Build=${1:-$Root/build/host}
Emu=$Build/emu
Machine=$Root/Tests/EmulatorConsole/ConsoleTest.toml
Work=$(mktemp -d)
Session=emu-console-$$
trap 'tmux kill-session -t "$Session" 2>/dev/null || true; rm -rf "$Work"' EXIT

command -v tmux >/dev/null || { echo "tmux-console: tmux is not installed" >&2; exit 2; }
[ -x "$Emu" ] || { echo "tmux-console: $Emu not built" >&2; exit 2; }

tmux new-session -d -s "$Session" -x 100 -y 30 "bash --norc --noprofile"
Pane() { tmux capture-pane -t "$Session" -p; }
# Waits up to five seconds for Text to show in the pane.
WaitFor() {
  for _ in $(seq 50); do
    if Pane | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  echo "tmux-console: \"$1\" did not appear; the pane shows:" >&2
  Pane >&2
  return 1
}

tmux send-keys -t "$Session" "stty -a > $Work/before; $Emu run --machine $Machine; echo EXIT=\$?; stty -a > $Work/after" Enter
WaitFor "Last key: none"
Pane
tmux send-keys -t "$Session" Down
WaitFor "Last key: Down"
tmux send-keys -t "$Session" Up
WaitFor "Last key: Up"
Pane
tmux send-keys -t "$Session" F2
WaitFor "at 1024x768"
Pane
tmux send-keys -t "$Session" Escape
WaitFor "EXIT=0"
for _ in $(seq 50); do [ -s "$Work/after" ] && break; sleep 0.1; done
Pane
if ! diff "$Work/before" "$Work/after"; then
  echo "tmux-console: the terminal settings changed" >&2
  exit 1
fi
echo "tmux-console: keys shown, Esc left the machine, terminal settings unchanged"
