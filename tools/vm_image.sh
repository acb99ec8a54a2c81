#!/usr/bin/env bash
# The console tests' virtual machine: Debian's own kernel (the package that
# linux-image-amd64 depends on in the archive apt knows, downloaded once into
# OUT/kernel and kept there) and an initramfs of busybox, the guest's
# scripts, the programs given with every library they map or name for
# loading at run time, the kernel's display modules, the pictures and any
# extra files.
#
#   tools/vm_image.sh OUT GUEST_DIR [PICTURE.gif | FILE=GUEST_PATH | PROGRAM]...
#
# Writes OUT/vmlinuz and OUT/initramfs.cpio. A .gif goes to /pictures, a
# FILE=GUEST_PATH (or a folder) to GUEST_PATH, anything else is a program
# for /usr/bin.
set -euo pipefail
out=$1 guest=$2
shift 2
mkdir -p "$out/kernel"

# The kernel package: the one the archive's linux-image-amd64 depends on.
package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
if [ -z "$package" ]; then
  echo "apt knows no linux-image-amd64: run apt-get update" >&2
  exit 1
fi
kernel=$out/kernel/$package
if [ ! -d "$kernel/boot" ]; then
  rm -rf "$kernel.part" && mkdir -p "$kernel.part"
  (cd "$kernel.part" && apt-get download "$package" >/dev/null)
  dpkg -x "$kernel.part"/*.deb "$kernel.part/tree"
  rm -rf "$kernel" && mv "$kernel.part/tree" "$kernel" && rm -rf "$kernel.part"
fi
cp "$kernel"/boot/vmlinuz-* "$out/vmlinuz"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,run,usr/bin,pictures,modules,etc}
cp /bin/busybox "$root/bin/busybox"
install -m 755 "$guest"/init "$root/init"
for script in "$guest"/bin/*; do install -m 755 "$script" "$root/bin/"; done

# Libraries with the files they need in turn, at the paths the loader
# finds them.
add_library_closure() {
  local file
  for file in "$@" $(libraries_of "$@"); do
    [ -e "$root$file" ] && continue
    mkdir -p "$root$(dirname "$file")"
    cp -L "$file" "$root$file"
  done
}
# The libraries that the files given map, as the loader finds them.
libraries_of() {
  ldd "$@" 2>/dev/null | awk '/=> \// { print $3 } /^\t\/lib/ { print $1 }'
}
# The libraries a program names for dlopen, where the system has them.
loaded_libraries() {
  local name
  for name in $(strings "$1" | grep -E '^lib[A-Za-z0-9_+-]+(-[0-9.]+)?\.so(\.[0-9]+)+$' | sort -u); do
    ldconfig -p | awk -v n="$name" '$1 == n && /x86-64/ { print $NF; exit }'
  done
}

for item in "$@"; do
  case $item in
    *=*) mkdir -p "$root$(dirname "${item#*=}")"; cp -rL "${item%%=*}" "$root${item#*=}" ;;
    *.gif) cp "$item" "$root/pictures/" ;;
    *)
      cp -L "$item" "$root/usr/bin/"
      add_library_closure $(libraries_of "$item")
      for library in $(loaded_libraries "$item"); do add_library_closure "$library"; done
      ;;
  esac
done

# The display modules and what they depend on, in an order that loads each
# after its dependencies.
modules=$(echo "$kernel"/lib/modules/*)
declare -A module_file=() loaded=()
while IFS= read -r file; do
  name=$(basename "$file" .ko)
  module_file[${name//-/_}]=$file
done < <(find "$modules" -name '*.ko')
order=()
load() {
  local name=${1//-/_} dependency
  [ -n "${loaded[$name]:-}" ] && return
  loaded[$name]=1
  for dependency in $(tr '\0' '\n' < "${module_file[$name]}" | sed -n 's/^depends=//p' | tr ',' ' '); do
    load "$dependency"
  done
  order+=("$name")
}
for name in bochs virtio_gpu virtio_pci; do load "$name"; done
for name in "${order[@]}"; do
  cp "${module_file[$name]}" "$root/modules/$name.ko"
  echo "$name" >> "$root/modules/order"
done

(cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null) > "$out/initramfs.cpio.part"
mv "$out/initramfs.cpio.part" "$out/initramfs.cpio"
