#!/usr/bin/env bash
# Opens the plugin's Win32 configuration window, a message box and the image chooser under
# Wine on the current X display, takes a screenshot of each, and closes them from the
# keyboard; each stand-in must then end.
#   windows-screenshots.sh tarko-host.exe cdrTarko.dll OUTFOLDER
set -euo pipefail
host=$1 dll=$2 out=$3
unset TARKOCDR_NO_GUI
# Wine reads the command line, and so the names given to reg.exe, in the locale's encoding.
export LANG=C.UTF-8
key='HKCU\Software\Vision Thing\PSEmu Pro\CDR\TarkoCDR'

# The first window titled `title` that appears within 30 s.
findWindow() {
    local title=$1 window=""
    for _ in $(seq 1 150); do
        window=$(xdotool search --name "^$title\$" 2>/dev/null | head -n 1) && [ -n "$window" ] &&
            break
        sleep 0.2
    done
    [ -n "$window" ] && echo "$window"
}

# Xvfb runs no window manager: the window gets the keyboard by focus, not by activation.
press() { # window key
    xdotool windowfocus --sync "$1" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers "$2"
}

# command: the stand-in's command that shows the window; title: the window's title; key:
# what closes it. Further pairs: a window that comes up next on the way out, and its key.
shoot() {
    local command=$1 title=$2 picture=$3 closeKey=$4 window
    shift 4
    wine "$host" "$(winepath -w "$dll")" "$command" >/dev/null 2>&1 &
    local pid=$!
    if ! window=$(findWindow "$title"); then
        echo "windows-screenshots: no window \"$title\" appeared" >&2
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    sleep 1 # let it paint
    import -window root "$picture"
    press "$window" "$closeKey"
    while [ $# -ge 2 ]; do
        if ! window=$(findWindow "$1"); then
            echo "windows-screenshots: no window \"$1\" after \"$title\" closed" >&2
            kill "$pid" 2>/dev/null || true
            return 1
        fi
        press "$window" "$2"
        shift 2
    done
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "windows-screenshots: the stand-in did not end after \"$title\" closed" >&2
        kill "$pid"
        return 1
    fi
    echo "$picture"
}

# Wine has no Tahoma here, so its windows and dialogs fall back to DejaVu Sans; Japanese
# glyphs come from IPAGothic (fonts-ipafont-gothic) linked to it. The chooser's file name
# box draws through a fallback of its own that finds no Japanese font: the chooser starts
# at an accented name.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v "DejaVu Sans" /t REG_MULTI_SZ /d 'ipag.ttf,IPAGothic' /f >/dev/null 2>&1
shoot config "TarkoCDR Configuration" "$out/config-window.png" Return
shoot test "TarkoCDR" "$out/message-box.png" Return

# The chooser the plugin shows when the host opens the drive with no autorun image, in a
# folder of Japanese and accented names; after Escape the plugin asks whether to pick
# another file, and No ends the host.
folder=$out/chooser-shot
rm -rf "$folder"
mkdir -p "$folder"
for name in "ゲーム.cue" "ゲーム (ディスク 2).cue" "Café.bin" "Crème brûlée.img" "ファイナル.chd"; do
    : >"$folder/$name"
done
wine reg delete "$key" /v autorun /f >/dev/null 2>&1 || true
lastrun=$(winepath -w "$folder/Café.bin" | tr -d '\r')
wine reg add "$key" /v lastrun /t REG_SZ /d "$lastrun" /f >/dev/null 2>&1
shoot open "Choose an image to run" "$out/file-chooser.png" Escape TarkoCDR n
