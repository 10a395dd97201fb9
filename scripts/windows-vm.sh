#!/usr/bin/env bash
# Runs a command inside a small virtual machine that can run 32-bit programs, for machines
# whose kernel cannot (no IA32 emulation): Debian's own amd64 kernel under qemu (TCG, one
# vCPU), a busybox initrd, this machine's root read-only and the work folder read-write at
# the same path, both over 9p. The command runs as root in the work folder, with a private
# /tmp and HOME; its output goes to the console and its status is this script's.
#   windows-vm.sh WORKFOLDER COMMAND...
set -euo pipefail
work=$(cd "${1:?usage: windows-vm.sh WORKFOLDER COMMAND...}" && pwd)
shift
[ $# -gt 0 ] || { echo "usage: windows-vm.sh WORKFOLDER COMMAND..." >&2; exit 2; }
case $work in *[[:space:]]*) echo "windows-vm: the work folder's path may not hold spaces" >&2; exit 2 ;; esac

# The kernel and its modules come from Debian's package, downloaded (not installed) once.
cacheRoot=${XDG_CACHE_HOME:-$HOME/.cache}/tarkocdr-windows
kernelPackage=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1)
[ -n "$kernelPackage" ] || { echo "windows-vm: no Debian kernel package found" >&2; exit 1; }
recipe=3 # bump when the initrd changes
vm=$cacheRoot/vm-$kernelPackage-$recipe
if [ ! -f "$vm/.complete" ]; then
    # Older kernels' and recipes' machines are not used again.
    rm -rf "$cacheRoot"/vm-*
    mkdir -p "$vm/debs" "$vm/unpacked" "$vm/initrd/bin" "$vm/initrd/modules"
    (cd "$vm/debs" && apt-get download -qq -o APT::Sandbox::User="$(id -un)" "$kernelPackage" busybox-static 2>/dev/null)
    for deb in "$vm"/debs/*.deb; do dpkg-deb -x "$deb" "$vm/unpacked"; done
    cp "$vm"/unpacked/boot/vmlinuz-* "$vm/vmlinuz"
    cp "$vm/unpacked/bin/busybox" "$vm/initrd/bin/"
    # Loaded in this order, each after what it depends on.
    modules=(virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci 9pnet
             9pnet_virtio netfs fscache 9p)
    for module in "${modules[@]}"; do
        cp "$(find "$vm"/unpacked/lib/modules -name "$module.ko" | head -n 1)" "$vm/initrd/modules/"
    done
    printf '%s\n' "${modules[@]}" >"$vm/initrd/modules/order"
    cat >"$vm/initrd/init" <<'INIT'
#!/bin/busybox sh
# The kernel hands unknown name=value arguments to init as its environment: tarko_work.
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev /new
mount -t proc proc /proc
mount -t devtmpfs dev /dev
for module in $(cat /modules/order); do insmod /modules/$module.ko; done
# cache=loose: other cache modes return short reads, and Wine maps PE files with zeros in them.
options=trans=virtio,version=9p2000.L,cache=loose,msize=262144
mount -t 9p -o $options,ro root /new || { echo "windows-vm: cannot mount the root"; poweroff -f; }
mount -t proc proc /new/proc
mount -t sysfs sys /new/sys
mount -t devtmpfs dev /new/dev
mkdir -p /new/dev/pts /new/dev/shm
mount -t devpts devpts /new/dev/pts
mount -t tmpfs shm /new/dev/shm
mount -t tmpfs tmp /new/tmp
mount -t tmpfs run /new/run
mount -t tmpfs home /new/root
# After the tmpfs mounts, so a work folder under /tmp is not hidden by them.
mkdir -p "/new$tarko_work" 2>/dev/null
mount -t 9p -o $options work "/new$tarko_work" || { echo "windows-vm: cannot mount $tarko_work"; poweroff -f; }
echo "windows-vm: running"
chroot /new /usr/bin/env -i HOME=/root PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
    LANG=C.UTF-8 TERM=dumb /bin/bash "$tarko_work/.vm/run" </dev/console >/dev/console 2>&1
status=$?
# What the command left running (a Wine server, Xvfb) would hold the share.
kill -9 -1 2>/dev/null
sleep 1
echo $status >"/new$tarko_work/.vm/status"
sync
umount "/new$tarko_work"
poweroff -f
INIT
    chmod +x "$vm/initrd/init"
    (cd "$vm/initrd" && find . | cpio -o -H newc --quiet | gzip -1 >"$vm/initrd.gz")
    rm -rf "$vm/debs" "$vm/unpacked"
    touch "$vm/.complete"
fi

# The command, with the environment it needs, as a script in the work folder.
mkdir -p "$work/.vm"
rm -f "$work/.vm/status"
{
    echo "set -e"
    for name in CI FUZZ_SECONDS TARKOCDR_NO_GUI WINEDEBUG WINEDLLOVERRIDES WINEPREFIX WINEARCH \
        TARKO_PREFIX_COPY; do
        [ -n "${!name+x}" ] && printf 'export %s=%q\n' "$name" "${!name}"
    done
    printf 'cd %q\n' "$work"
    printf '%q ' "$@"
    echo
} >"$work/.vm/run"

memory=${TARKO_VM_MEMORY:-3072}
qemu-system-x86_64 -accel tcg -cpu max,-smap,-smep,-pku -smp 1 -m "$memory" \
    -kernel "$vm/vmlinuz" -initrd "$vm/initrd.gz" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 tarko_work=$work" \
    -virtfs local,path=/,mount_tag=root,security_model=none,multidevs=remap,readonly=on \
    -virtfs local,path="$work",mount_tag=work,security_model=none,multidevs=remap \
    -nodefaults -vga none -display none -no-reboot -serial stdio </dev/null |
    stdbuf -oL tr -d '\r' | sed -u -n '/^windows-vm: running$/,$p' | sed -u -e 1d -e '/^\[ *[0-9.]*\] /d'
if [ ! -f "$work/.vm/status" ]; then
    echo "windows-vm: the machine stopped before the command finished" >&2
    exit 1
fi
exit "$(cat "$work/.vm/status")"
