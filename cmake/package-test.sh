#!/usr/bin/env bash
# package-test.sh BUILD_DIR SOURCE_DIR [lintian]: builds the Debian package
# of the build tree with CPack, checks its layout, unpacks it with dpkg-deb
# into a temporary root, and runs the unpacked koldar on the sample tree;
# with "lintian", checks the package with lintian instead of running it.
set -euo pipefail
build=$1
source=$2
check=${3:-run}
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool not found: the Debian package is not tested (Debian packages cmake, dpkg-dev)"
    exit 77
  fi
done
if [[ $check == lintian ]] && ! command -v lintian >/dev/null; then
  echo "lintian not found: the Debian package is not checked with it (Debian package lintian)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/package/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one .deb in $work/package"
deb=${debs[0]}

# Depends computed from the linked libraries; the layout of the package.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* ]] || fail "Depends has no libc6: '$depends'"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/koldar ./usr/bin/unsfx ./usr/bin/dosdir ./usr/libexec/ventis/command \
            ./usr/share/man/man1/koldar.1.gz ./usr/share/man/man1/unsfx.1.gz ./usr/share/man/man1/dosdir.1.gz \
            ./usr/share/man/man1/ventis-expanders.1.gz ./usr/share/man/man5/ventis.ini.5.gz \
            ./usr/share/doc/koldar/copyright ./usr/share/doc/koldar/changelog.gz \
            ./usr/share/doc/koldar/examples/VENTIS.INI; do
  grep -q " $path\( \|$\)" <<<"$contents" || fail "the package lacks $path"
done
if grep -q "$build" <<<"$contents"; then fail "the package holds paths of the build tree"; fi

root="$work/root"
dpkg-deb -x "$deb" "$root"
# The changelog's latest entry is this version of the package.
version=$(dpkg-deb -f "$deb" Version)
zcat "$root/usr/share/doc/koldar/changelog.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[[ $changelog_version == "$version" ]] ||
  fail "the changelog's latest entry is $changelog_version, the package's version $version: add an entry to cmake/changelog"

if [[ $check == lintian ]]; then
  # Errors fail; warnings are shown. lintian complains about being run as
  # root, which says nothing about the package.
  set +e
  tags=$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1)
  rc=$?
  set -e
  tags=$(grep -v '^running with root privileges is not recommended!$' <<<"$tags" || true)
  [[ $rc -eq 0 ]] || fail "lintian found errors in $(basename "$deb"):"$'\n'"$tags"
  echo "$(basename "$deb"): lintian found no errors${tags:+; it says:}"
  [[ -z $tags ]] || echo "$tags"
  exit 0
fi

# The unpacked tree, far from the build tree, with nothing of it on PATH.
rm -rf "$work/out" && mkdir -p "$work/out"
cp -r "$source/samples/tree" "$work/tree"
set +e
out=$(cd "$work" && env -u VENTIS_ADAPTERS VENTIS_DRIVES="C=$work/tree;D=$work/out" VENTIS_CONSOLE=sjis \
      "$root/usr/bin/koldar" /NOQUIET /DOC /GTOTAL 'C:\' 'D:\' 2>&1)
rc=$?
set -e
[[ $rc -eq 0 ]] || fail "the unpacked koldar ended with $rc: $out"
for file in hello.txt games/puzzle/rules.txt games/puzzle/install.bat docs/readme.doc; do
  [[ -f "$work/out/$file" ]] || fail "the unpacked koldar did not make $file: $out"
done
cmp -s "$work/out/docs/readme.doc" "$source/samples/tree/docs/readme.doc" || fail "readme.doc differs"
echo "$(basename "$deb"): Depends: $depends; the unpacked koldar expanded the sample tree"
