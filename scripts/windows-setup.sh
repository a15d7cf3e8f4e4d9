# Shared by scripts/windows and the windows step of scripts/test: what the Windows build needs
# beside Debian's packages.

QUORVEL_WIN64_PREFIX=/opt/quorvel-win64
# Toolchain 2: Qt 5.15.8, and libcurl 8.14.1 with nghttp2 and zlib from Debian 13's sources.
QUORVEL_WIN64_TOOLCHAIN=${QUORVEL_WIN64_TOOLCHAIN:-$QUORVEL_ROOT/../shared/toolchains/quorvel-win64-toolchain-2.tar.xz}
QUORVEL_WIN64_TOOLCHAIN_SHA256=${QUORVEL_WIN64_TOOLCHAIN_SHA256:-56aeee45f15d13f96494e937adb3be5f1c5905a82368bfff6bcefa0af7f32733}

# Unpacks the Windows toolchain (Qt 5.15 and libcurl built for mingw-w64) to /opt/quorvel-win64,
# unless this very tarball is there already. Any other toolchain found there (an earlier one, or
# one unpacked by hand, which has no stamp) is removed first: two libcurls in one folder would
# leave the build linking one and running the other.
unpack_windows_toolchain() {
  local stamp=$QUORVEL_WIN64_PREFIX/.tarball-sha256
  local unpacked
  unpacked=$(cat "$stamp" 2>/dev/null || true)
  if [ "$unpacked" = "$QUORVEL_WIN64_TOOLCHAIN_SHA256" ]; then
    return 0
  fi
  if [ -e "$QUORVEL_WIN64_PREFIX" ]; then
    echo "$QUORVEL_WIN64_PREFIX holds another toolchain (${unpacked:-unpacked by hand}): replacing it"
  fi
  if [ ! -f "$QUORVEL_WIN64_TOOLCHAIN" ]; then
    echo "The Windows toolchain is missing: $QUORVEL_WIN64_TOOLCHAIN (see ../shared/toolchains/README.md)" >&2
    return 1
  fi
  echo "$QUORVEL_WIN64_TOOLCHAIN_SHA256  $QUORVEL_WIN64_TOOLCHAIN" | sha256sum --check --quiet
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "Unpacking the Windows toolchain to $QUORVEL_WIN64_PREFIX"
  "${as_root[@]}" rm -rf "$QUORVEL_WIN64_PREFIX"
  "${as_root[@]}" tar -C / -xJf "$QUORVEL_WIN64_TOOLCHAIN"
  echo "$QUORVEL_WIN64_TOOLCHAIN_SHA256" | "${as_root[@]}" tee "$stamp" >/dev/null
}

# The whole header of cpp-httplib, for the tests' fakes: Debian's libcpp-httplib-dev ships a header
# of declarations with a Linux library, so the header comes from Debian's source package, its
# patches applied, through apt-get with a source list of its own (the machine's stays as it is).
unpack_httplib_header() {
  local header=$QUORVEL_ROOT/build/debian-sources/httplib.h
  [ -f "$header" ] && return 0
  local work
  work=$(mktemp -d)
  mkdir -p "$work/lists/partial" "$work/source"
  # The machine's Debian entries, as source entries.
  local list
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    list=$work/debian.sources
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$list"
  else
    list=$work/debian.list
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$list"
  fi
  local apt_options=(-qq -o Dir::Etc::SourceList="$list" -o Dir::Etc::SourceParts=/nonexistent
    -o Dir::State::Lists="$work/lists" -o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" update
  (cd "$work/source" && apt-get "${apt_options[@]}" source --download-only cpp-httplib >/dev/null &&
    dpkg-source -x ./*.dsc unpacked >/dev/null)
  mkdir -p "$(dirname "$header")"
  cp "$work/source/unpacked/httplib.h" "$header"
  rm -rf "$work"
}

# Makes the Wine prefix of the Windows build and starts its server and services, through
# scripts/wine-run's own start: apart from any test, and holding no descriptor of the caller's (a
# lock, a pipe), since they outlive it.
start_wine_prefix() {
  export WINEPREFIX=$1 WINEDEBUG=-all
  mkdir -p "$(dirname "$WINEPREFIX")"
  bash "$QUORVEL_ROOT/scripts/wine-run" --start-only
}
