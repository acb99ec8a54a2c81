#!/usr/bin/env bash
# Proves that README's two commands work on a new machine: makes a minimal
# Debian 12 root with mmdebstrap (variant apt, with git, ca-certificates and
# sudo) from this machine's own apt sources and configuration, clones this
# checkout into it, and runs there the two commands README.md shows under
# "Try it", read out of README itself:
#   1. as a plain user with sudo rights, in a pseudo-terminal of 80x24 with
#      no display: the picture must be drawn (in symbols) and a key must end
#      it with status 0;
#   2. as root, in a clone in root's home, the test command: every test
#      must pass and none may be skipped;
# and then builds the benchmarks and runs a fuzz target briefly there, so
# that tools/packages.txt is shown to hold all they need too.
# Each step that fails says which it was and why, with the last lines of
# its output. Needs root (mmdebstrap's root mode, chroot, mounts).
#
#   tools/fresh_root.sh            # the whole check
#   KEEP_ROOT=1 tools/fresh_root.sh  # the root left in place afterwards
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
SUITE=bookworm
NEWCOMER=newcomer

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-root: run as root (sudo tools/fresh_root.sh): mmdebstrap, chroot and mounts need it" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/var/tmp}/tgview-fresh-root.XXXXXX")
root=$work/root
log=$work/step.log
finish() {
  local status=$?
  if [ "${KEEP_ROOT:-0}" = 1 ]; then
    echo "fresh-root: the root is kept in $root"
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap finish EXIT

# Runs one step with its output in the step log, shown in full only where
# VERBOSE=1; on a failure the step's name, its status and the log's last
# lines are shown and the check ends.
step() {
  local name=$1
  shift
  local started=$SECONDS status=0
  echo "fresh-root: $name"
  if [ "${VERBOSE:-0}" = 1 ]; then
    "$@" 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
  else
    "$@" >"$log" 2>&1 || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    echo "fresh-root: FAILED: $name (status $status); the last lines of its output:" >&2
    tail -n 40 "$log" | sed 's/^/    /' >&2
    exit 1
  fi
  echo "fresh-root:   done in $((SECONDS - started)) s"
}

# The fenced shell blocks under README's "Try it" heading, one command each:
# the first sets up, builds and opens the example; the second runs the tests.
readme_commands() {
  awk '
    /^## / { inside = ($0 ~ /^## Try it/) ; next }
    inside && /^```sh/ { block = 1; text = ""; next }
    inside && block && /^```/ { block = 0; print text; next }
    inside && block { text = (text == "" ? $0 : text " " $0) }
  ' "$top/README.md"
}
mapfile -t commands < <(readme_commands)
if [ "${#commands[@]}" -ne 2 ] || [ -z "${commands[0]}" ] || [ -z "${commands[1]}" ]; then
  echo "fresh-root: FAILED: reading README.md: wanted two sh blocks under \"## Try it\" (set up and open" >&2
  echo "    the example; run the tests), found ${#commands[@]}:" >&2
  printf '    %s\n' "${commands[@]}" >&2
  exit 1
fi
echo "fresh-root: README's first command: ${commands[0]}"
echo "fresh-root: README's test command: ${commands[1]}"

missing=()
command -v mmdebstrap >/dev/null || missing+=(mmdebstrap)
command -v python3 >/dev/null || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  step "installing ${missing[*]} on this machine" \
    env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

# This machine's apt sources, each file as mmdebstrap takes it (one-line
# and deb822 files alike), and its apt configuration.
sources=()
[ -s /etc/apt/sources.list ] && grep -q '^[[:space:]]*deb' /etc/apt/sources.list && sources+=(/etc/apt/sources.list)
for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] && sources+=("$file")
done
if [ ${#sources[@]} -eq 0 ]; then
  echo "fresh-root: FAILED: this machine has no apt sources to make the root from" >&2
  exit 1
fi
config=()
[ -s /etc/apt/apt.conf ] && config+=(--aptopt=/etc/apt/apt.conf)
step "making a minimal Debian 12 root (mmdebstrap, variant apt)" \
  mmdebstrap "${config[@]}" --variant=apt --include=git,ca-certificates,sudo,debian-archive-keyring \
  --setup-hook='sync-in /etc/apt/apt.conf.d /etc/apt/apt.conf.d' \
  "$SUITE" "$root" "${sources[@]}"

newcomer_setup() {
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # The hosts file an installed system has; mmdebstrap writes none.
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
    "$(cat "$root/etc/hostname" 2>/dev/null || hostname)" >"$root/etc/hosts"
  chroot "$root" useradd --create-home --shell /bin/bash --groups sudo "$NEWCOMER"
  echo "$NEWCOMER ALL=(ALL) NOPASSWD:ALL" >"$root/etc/sudoers.d/$NEWCOMER"
  chmod 0440 "$root/etc/sudoers.d/$NEWCOMER"
  git clone --quiet --no-hardlinks "$top" "$root/home/$NEWCOMER/tgview"
  chroot "$root" chown -R "$NEWCOMER:$NEWCOMER" "/home/$NEWCOMER/tgview"
  # root's own clone, in root's home inside the new root
  local home
  home=$(chroot "$root" sh -c 'echo ~root')
  git clone --quiet --no-hardlinks "$top" "$root$home/tgview"
}
step "adding a user with sudo rights and cloning this checkout for it and for root" newcomer_setup

# Runs a command inside the root as a user, in the user's clone, in a mount
# and process namespace of its own: every process it leaves ends with it.
inside() {
  unshare --mount --pid --fork --kill-child --propagation private \
    "$top/tools/fresh_root_inside.sh" "$root" "$1" "$2"
}

step "README's first command, in an 80x24 pseudo-terminal with no display" \
  python3 "$top/tools/fresh_root_pty.py" "$top/tools/fresh_root_inside.sh" "$root" "$NEWCOMER" "${commands[0]}"

tests() {
  local out=$work/tests.log
  inside root "${commands[1]}" 2>&1 | tee "$out"
  local status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] || return "$status"
  # A test left out on purpose (ctest's "Not Run (Disabled)") is no skip.
  if grep -qE '\*\*\*Skipped|\(Skipped\)|\*\*\*Not Run *([^ (]|$)' "$out"; then
    echo "tests were skipped or did not run; every test must run in a fresh root:"
    grep -E '\*\*\*Skipped|\(Skipped\)|\*\*\*Not Run *([^ (]|$)' "$out"
    return 1
  fi
}
step "README's test command" tests

# The rest of what tools/packages.txt is for: the benchmarks build, and a
# fuzz target builds and runs.
step "the benchmarks and a fuzz target, built from the installed packages" \
  inside root 'cmake -S . -B build-bench -G Ninja -DTGVIEW_WERROR=ON -DTGVIEW_BENCH=ON && cmake --build build-bench && tools/fuzz.sh lzw 5'
echo "fresh-root: README's two commands work in a fresh Debian 12 root"
