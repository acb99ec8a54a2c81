#!/usr/bin/env bash
# tools/fresh_root_inside.sh ROOT USER COMMAND: runs COMMAND in ROOT's clone
# of the checkout as USER, with a login's plain environment and the
# kernel's file systems mounted. Started by tools/fresh_root.sh in a mount
# and process namespace of its own, so that the mounts and every process
# the command leaves behind end with it.
set -euo pipefail
root=$1 user=$2 command=$3
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=0755 tmpfs "$root/run"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
# Debian's own PATH for a login, root's with the sbin folders.
home=/home/$user path=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games
[ "$user" = root ] && home=/root path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
exec chroot "$root" runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" \
  SHELL=/bin/bash PATH="$path" TERM="${TERM:-dumb}" LANG=C.UTF-8 \
  bash -c 'cd ~/tgview && eval "$1"' bash "$command"
