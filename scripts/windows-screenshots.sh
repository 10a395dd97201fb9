#!/usr/bin/env bash
# Opens the plugin's Win32 configuration window and a message box under Wine on the
# current X display, takes a screenshot of each, and closes them with Enter.
#   windows-screenshots.sh tarko-host.exe cdrTarko.dll OUTFOLDER
set -euo pipefail
host=$1 dll=$2 out=$3
unset TARKOCDR_NO_GUI

# command: the stand-in's command that shows the window; title: the window's title.
shoot() {
    local command=$1 title=$2 picture=$3 window=""
    wine "$host" "$(winepath -w "$dll")" "$command" >/dev/null 2>&1 &
    local pid=$!
    for _ in $(seq 1 150); do
        window=$(xdotool search --name "^$title\$" 2>/dev/null | head -n 1) && [ -n "$window" ] && break
        sleep 0.2
    done
    if [ -z "$window" ]; then
        echo "windows-screenshots: no window \"$title\" appeared" >&2
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    sleep 1 # let it paint
    import -window root "$picture"
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers Return
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "windows-screenshots: \"$title\" did not close on Enter" >&2
        kill "$pid"
        return 1
    fi
    echo "$picture"
}

shoot config "TarkoCDR Configuration" "$out/config-window.png"
shoot test "TarkoCDR" "$out/message-box.png"
