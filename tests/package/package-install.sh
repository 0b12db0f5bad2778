#!/usr/bin/env bash
# Makes the Debian package from this build tree, installs it with apt in a clean Debian 12 (bookworm)
# chroot, runs its programs there (tavlo --check must explain the missing module and exit 1), then
# purges it and checks that none of its files is left.
#   package-install.sh SOURCE_DIR BUILD_DIR
# The chroot is debootstrapped once from the mirror this host's apt uses and kept as a tarball under
# SOURCE_DIR/build/cache, with apt's downloads, so a rerun needs no debootstrap and little network.
# Exit 77 (skipped) with the reason when it cannot run here.
set -euo pipefail
source_dir=$1
build_dir=$2
skip() { echo "SKIPPED: $*"; exit 77; }

[ "$(id -u)" = 0 ] || skip "the package test needs root (debootstrap, chroot)"
for tool in debootstrap chroot cpack dpkg-deb tar; do
  command -v "$tool" >/dev/null || skip "missing $tool (scripts/install-deps package)"
done

# The first URI of an apt source for bookworm (one-line .list or deb822 .sources).
mirror=${DEBIAN_MIRROR:-$(
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] || continue
    case $f in
      *.sources) awk 'tolower($1)=="uris:"{u=$2} tolower($1)=="suites:"{for(i=2;i<=NF;i++) if($i=="bookworm") ok=1}
                      /^[[:space:]]*$/{if(ok&&u!=""){print u; exit} ok=0; u=""} END{if(ok&&u!="") print u}' "$f" ;;
      *) awk '$1=="deb"{i=2; if($i ~ /^\[/){while($i !~ /\]$/) i++; i++} if($(i+1)=="bookworm"){print $i; exit}}' "$f" ;;
    esac
  done | head -n1)}
[ -n "$mirror" ] || skip "no apt source for bookworm on this host (set DEBIAN_MIRROR)"

cache=$source_dir/build/cache
work=$build_dir/package-test
mkdir -p "$cache/apt-archives" "$cache/apt-lists"
tarball=$cache/bookworm-minbase-$(printf '%s' "$mirror" | sha256sum | cut -c1-12).tar

step() { printf '[package-test %4ss] %s\n' "$SECONDS" "$*"; }

step "package from $build_dir"
rm -f "$build_dir"/tavlo_*.deb
(cd "$build_dir" && cpack -G DEB >"$work.cpack.log" 2>&1) || { cat "$work.cpack.log"; exit 1; }
deb=$(ls "$build_dir"/tavlo_*.deb)

root=$work/root
rm -rf "$work"
mkdir -p "$root"
if [ ! -s "$tarball" ]; then
  step "debootstrap bookworm (minbase) from $mirror, once"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work.debootstrap.log" 2>&1 ||
    { tail -20 "$work.debootstrap.log"; skip "debootstrap from $mirror failed"; }
  rm -rf "$root"/var/cache/apt/archives/*.deb
  tar -C "$root" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
else
  step "clean chroot from $(basename "$tarball")"
  tar -C "$root" -xf "$tarball"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
cp -a "$cache/apt-archives/." "$root/var/cache/apt/archives/" 2>/dev/null || true
cp -a "$cache/apt-lists/." "$root/var/lib/apt/lists/" 2>/dev/null || true
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }

step "apt-get install ./$(basename "$deb")"
in_root apt-get update -qq
in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >"$work.install.log" 2>&1 ||
  { tail -30 "$work.install.log"; echo "FAIL: the package does not install"; exit 1; }
# Keep the downloads for the next run.
cp -a "$root/var/cache/apt/archives/." "$cache/apt-archives/"
cp -a "$root/var/lib/apt/lists/." "$cache/apt-lists/"
rm -f "$cache/apt-archives/lock" "$cache/apt-lists/lock"

failures=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "  ok    $what"; else echo "  FAIL  $what"; failures=$((failures + 1)); fi
}
in_root dpkg -L tavlo | sort >"$work.files"
for f in /usr/bin/tavlo /usr/bin/tavlo-camera /usr/bin/tavlo-camera-view /usr/bin/tavlo-phone \
  /usr/share/man/man1/tavlo.1.gz /usr/share/man/man1/tavlo-camera.1.gz /usr/share/man/man1/tavlo-camera-view.1.gz \
  /usr/share/man/man1/tavlo-phone.1.gz /usr/share/applications/tavlo.desktop /usr/lib/systemd/user/tavlo-camera.service \
  /usr/lib/modprobe.d/tavlo.conf /usr/share/icons/hicolor/scalable/apps/tavlo.svg /usr/share/icons/hicolor/48x48/apps/tavlo.png; do
  check "installs $f" grep -qx "$f" "$work.files"
done
check "the unit runs the installed service" grep -qx 'ExecStart=/usr/bin/tavlo-camera' "$root/usr/lib/systemd/user/tavlo-camera.service"
check "the module options name \"Phone Webcam\" with exclusive_caps=1" \
  grep -q '^options v4l2loopback .*exclusive_caps=1 card_label="Phone Webcam"' "$root/usr/lib/modprobe.d/tavlo.conf"
quiet() { "$@" >/dev/null 2>&1; }
for program in tavlo tavlo-camera tavlo-camera-view tavlo-phone; do
  check "$program --help exits 0" quiet in_root "$program" --help
done
set +e
in_root tavlo --check >"$work.check" 2>&1
status=$?
set -e
sed 's/^/        /' "$work.check"
check "tavlo --check exits 1 without the module" test "$status" = 1
check "tavlo --check names v4l2loopback-dkms" grep -q 'sudo apt install v4l2loopback-dkms' "$work.check"

step "apt-get purge tavlo"
in_root apt-get purge -y -qq tavlo >"$work.purge.log" 2>&1 || { tail -20 "$work.purge.log"; failures=$((failures + 1)); }
left=0
while read -r f; do
  [ -d "$root$f" ] && continue
  if [ -e "$root$f" ]; then echo "  left behind: $f"; left=$((left + 1)); fi
done <"$work.files"
check "purging leaves none of its files" test "$left" = 0
check "dpkg no longer lists it" bash -c "! chroot '$root' dpkg -s tavlo >/dev/null 2>&1"

rm -rf "$root"
step "done: $failures failed"
[ "$failures" = 0 ]
