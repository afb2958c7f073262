# Sourced by make and guest: where the guest lies, and how to boot it and
# reach it.
#
# The guest is made once per machine, outside any clone, so that every
# clone (CI's among them) reuses it; its folder is named after its recipe,
# so a changed recipe makes a new one.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
cache=${LAUNCHER_GUEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/launcher-x86-guest}
recipe=$(cat "$here/make" "$here/customize" "$top/cmake/wine-run" "$top/cmake/x86-runs" |
         sha256sum | cut -c1-16)
image=$cache/$recipe

# The baked Wine prefix, moved into place at each start.
GUEST_PREFIX=/opt/guest/wineprefix

# boot STATE [DRIVE_OPTIONS]: starts the guest in the background, with its
# console in STATE/console.log; STATE/port is ssh's port on 127.0.0.1.
# QEMU 7.2's emulation of SMAP makes the guest kernel oops in every Wine
# process, hence smap=off. restrict=on: the guest reaches no network, and
# the one forward listens on the host's loopback only.
boot() {
    local state=$1 drive=$2 port
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    echo "$port" >"$state/port"
    qemu-system-x86_64 -name x86-guest -machine pc -accel tcg -cpu max,smap=off \
        -smp 2 -m 3072 -no-reboot -display none -monitor none \
        -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
        -append "root=/dev/vda rw console=ttyS0 quiet" \
        -drive "file=$image/disk.img,format=raw,if=virtio$drive" \
        -nic "user,model=virtio-net-pci,restrict=on,hostfwd=tcp:127.0.0.1:$port-:22" \
        -serial "file:$state/console.log" -daemonize -pidfile "$state/qemu.pid"
}

# qemu_pid STATE: the guest's emulator, if it still runs.
qemu_pid() {
    local pid
    pid=$(cat "$1/qemu.pid" 2>/dev/null) && [ -n "$pid" ] &&
        grep -q qemu-system "/proc/$pid/cmdline" 2>/dev/null && echo "$pid"
}

# on_guest STATE COMMAND: runs a shell command in the guest as root. The
# guest's host key is the one recorded when it was made.
on_guest() {
    local state=$1
    shift
    ssh -p "$(cat "$state/port")" -i "$image/key" -o BatchMode=yes \
        -o HostKeyAlias=x86-guest -o UserKnownHostsFile="$image/known_hosts" \
        -o StrictHostKeyChecking=yes -o ConnectTimeout=20 -o LogLevel=ERROR \
        -o ServerAliveInterval=30 -o ServerAliveCountMax=10 \
        root@127.0.0.1 "$@"
}

# wait_for_guest STATE SECONDS: until ssh answers, or the guest has died.
wait_for_guest() {
    local state=$1 limit=$2 start=$SECONDS
    while [ $((SECONDS - start)) -lt "$limit" ]; do
        qemu_pid "$state" >/dev/null || { echo "the emulator ended while the guest booted" >&2; break; }
        on_guest "$state" true 2>/dev/null </dev/null && return 0
        sleep 3
    done
    [ $((SECONDS - start)) -lt "$limit" ] || echo "the guest did not answer within $limit s" >&2
    echo "its console's last lines:" >&2
    tail -n 15 "$state/console.log" >&2 2>/dev/null
    return 1
}

stop_guest() {
    local pid
    pid=$(qemu_pid "$1") || return 0
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do
        qemu_pid "$1" >/dev/null || return 0
        sleep 0.2
    done
    kill -9 "$pid" 2>/dev/null || true # ignore errors: it may just have ended
}
