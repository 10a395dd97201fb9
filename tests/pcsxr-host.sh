# Sourced by the tests that run PCSX-Reloaded (Debian's pcsxr) on a display: skips (77) where
# pcsxr or a display is missing, else makes a home for it in $work/home with the plugin
# $plugin in, and exports HOME for pcsxr and the plugin's settings.
pcsxr=/usr/games/pcsxr
system=/usr/lib/x86_64-linux-gnu/psemu
if [ ! -x "$pcsxr" ] || [ -z "${DISPLAY:-}" ] || [ ! -e "$system/libpeopsxgl.so" ]; then
    echo "skipped: needs pcsxr (apt-get install pcsxr) and an X display"
    exit 77
fi

rm -rf "$work"
home=$work/home
mkdir -p "$home/.pcsxr/plugins" "$home/.pcsxr/bios" "$home/.pcsxr/memcards"
for library in "$system"/*; do ln -s "$library" "$home/.pcsxr/plugins/"; done
cp "$plugin" "$home/.pcsxr/plugins/libcdrTarko.so"
# The OpenGL video plugin: the other one needs an Xv display. The built-in BIOS boots the disc.
cat >"$home/.pcsxr/pcsxr.cfg" <<CONFIG
Bios = HLE
Gpu = libpeopsxgl.so
Spu = libDFSound.so
Cdr = libcdrTarko.so
Pad1 = libDFInput.so
Pad2 = libDFInput.so
Net = Disabled
Sio1 = libBladeSio1.so
Mcd1 = $home/.pcsxr/memcards/card1.mcd
Mcd2 = $home/.pcsxr/memcards/card2.mcd
BiosDir = $home/.pcsxr/bios/
PluginsDir = $home/.pcsxr/plugins/
PsxAuto = 1
Cdda = 0
Cpu = 1
CONFIG
export HOME=$home SDL_AUDIODRIVER=dummy
unset TARKOCDR_NO_GUI TARKOCDR_SETTINGS XDG_CONFIG_HOME
