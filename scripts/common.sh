# Shared by the project's scripts: installs what is missing with apt-get, and builds a preset.

QUORVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian's release on this machine (12 or 13): a few packages have other names on each.
QUORVEL_DEBIAN_RELEASE=$(. /etc/os-release && echo "${VERSION_ID%%.*}")

# Debian 12 and 13 packages: the toolchain, the libraries, and a font for the interface. The X and
# Wayland client libraries (libxcb1-dev, libwayland-dev) let the program ask the desktop, before
# Qt starts, for its published scale and whether the compositor draws the windows' frames.
QUORVEL_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qtbase5-dev libcurl4-openssl-dev nlohmann-json3-dev libcpp-httplib-dev libxcb1-dev libwayland-dev
  ca-certificates fonts-dejavu-core openssl
  # The tests' HTTP/2 server over TLS: nghttp2's own server side (the library through which
  # libcurl speaks HTTP/2), on OpenSSL.
  libnghttp2-dev libssl-dev
  # The desktop's proxy: libproxy's header (the program opens the library at its first request).
  libproxy-dev
  # GSS-API's header, to tell a missing Kerberos ticket from a Kerberos server that did not
  # answer (the program opens the library, libcurl's own, only then).
  libkrb5-dev
)

# What scripts/test needs besides: the whole suite against Qt 6 (qt6-base-dev); dpkg-shlibdeps,
# which computes the .deb's dependencies, and file, which cpack uses to find the programs to
# examine (dpkg-dev, file); the checks of the desktop entry, the AppStream file and the .deb
# (desktop-file-utils, appstream, lintian); the cross compiler that checks the Windows platform
# file (g++-mingw-w64-x86-64-win32); the reader that test_env_dotenv holds ours against
# (python3-dotenv); the YAML reader through which a test reads the service's OpenAPI reference
# (python3-yaml); the real proxy that test_proxies starts (tinyproxy-bin, the program without
# the system service), the TLS in front of it that serves it as an https:// proxy (stunnel4),
# libproxy's reader of GNOME's settings and its PAC runner (on Debian 12
# its plugins libproxy1-plugin-gsettings and libproxy1-plugin-webkit; on Debian 13 libproxy1v5
# holds both, and GNOME's proxy schema comes from gsettings-desktop-schemas, which the plugins
# brought before), the system's store of certificate authorities into which a test installs
# a company's root as an administrator would (ca-certificates), what drops the packets of a
# connection whose path dies, in a network of the test's own (nftables, iproute2), and MIT
# Kerberos' KDC, its database tools and kinit, with which a test makes a realm of its own on
# private files and gets a user's ticket (krb5-kdc, krb5-admin-server, krb5-user; the packages'
# own services are not started, and their /etc/krb5.conf is not read), and a company's proxy that
# signs its users in with those tickets and with passwords (squid, with its helpers; started by
# the tests on private files, never as the system's service).
QUORVEL_TEST_PACKAGES=(
  python3-dotenv python3-yaml
  tinyproxy-bin stunnel4 ca-certificates nftables iproute2 krb5-kdc krb5-admin-server krb5-user squid
  qt6-base-dev
  dpkg-dev file desktop-file-utils appstream lintian
  g++-mingw-w64-x86-64-win32
)
if [ "$QUORVEL_DEBIAN_RELEASE" -ge 13 ]; then
  QUORVEL_TEST_PACKAGES+=(libproxy1v5 gsettings-desktop-schemas)
else
  QUORVEL_TEST_PACKAGES+=(libproxy1-plugin-gsettings libproxy1-plugin-webkit)
fi

# The sanitizers' and libFuzzer's runtime, with the compiler of the fuzz targets: clang, and
# libclang-rt-dev, which names the release's own version on both (libclang-rt-14-dev on Debian 12).
QUORVEL_FUZZ_PACKAGES=(clang libclang-rt-dev)

# What scripts/test-desktop needs to run the program on a real desktop: a virtual X server
# (xvfb) with a window manager (openbox), as users have one; real key events and window
# geometry (xdotool); the root window's properties and the X resources through which desktops
# publish their scale (x11-utils for xprop, x11-xserver-utils for xrdb); screenshots and their
# pixels (imagemagick); a Qt 5 and a Qt 6 theme engine to try a dark system theme (qt5ct,
# qt6ct); a Wayland compositor without a screen and Qt's Wayland plugins (weston, qtwayland5,
# qt6-wayland); a compositor that draws the windows' frames itself, as KDE Plasma's does, and
# its screenshots (sway, grim); the Qt 6 build (qt6-base-dev); Debian's own Python for the test
# scripts (python3). To hear the program as a blind user does: a private
# D-Bus session bus and dbus-send (dbus-daemon, dbus-bin), the accessibility bus and its
# registry (at-spi2-core), the screen reader (orca) with the Python bindings it runs on
# (python3-pyatspi, python3-speechd), and the speech server whose voice writes to a file
# (speech-dispatcher).
QUORVEL_DESKTOP_PACKAGES=(
  xvfb openbox xdotool x11-utils x11-xserver-utils imagemagick
  qt5ct qt6ct weston qtwayland5 qt6-wayland sway grim qt6-base-dev python3
  dbus-daemon dbus-bin at-spi2-core orca python3-pyatspi python3-speechd speech-dispatcher
)

# What scripts/bench needs besides: valgrind, whose callgrind counts the instructions of start-up,
# a figure that does not move with the machine's load as times do; the desktops on which start-up
# is measured as users see it: X11 (xvfb, openbox, x11-xserver-utils for xrdb) and Wayland
# (weston, sway, Qt 5's Wayland plugin qtwayland5), with Debian's own Python to start them; and
# for a day on the desktop, the user's keys and windows (xdotool) and another program's window
# that takes the focus or covers the program's (xmessage, in x11-utils).
QUORVEL_BENCH_PACKAGES=(
  valgrind xvfb openbox x11-xserver-utils weston sway qtwayland5 python3 xdotool x11-utils
)

# What the debian13 step of scripts/test needs besides (scripts/test-debian13): debootstrap, which
# makes the Debian 13 system of its chroot from Debian's archive. Inside, the lists above serve.
QUORVEL_DEBIAN13_STEP_PACKAGES=(debootstrap)

# What the Windows build needs (scripts/windows, and the windows step of scripts/test): the
# mingw-w64 cross compilers with posix threads, with which the Windows toolchain of
# ../shared/toolchains was built and which std::thread needs (g++-mingw-w64-x86-64-posix); Wine,
# which runs the build's own tools, the tests and the packages (wine64); makensis, which makes the
# installer (nsis); the header-only JSON library (nlohmann-json3-dev); dpkg-source, which unpacks
# the source package of cpp-httplib whose whole header the tests' fakes need (dpkg-dev); xz, which
# unpacks the toolchain (xz-utils). To start the installed program on a desktop: a virtual X
# server with a window manager, key events and window geometry, screenshots (xvfb, openbox,
# xdotool, imagemagick), and Debian's own Python for the check (python3).
QUORVEL_WINDOWS_PACKAGES=(
  cmake ninja-build g++-mingw-w64-x86-64-posix wine64 nsis nlohmann-json3-dev dpkg-dev xz-utils
  xvfb openbox xdotool imagemagick python3
)

# What the windows step's company proxy needs (scripts/test-windows-proxies): a real proxy that
# signs people in with NTLM and Basic (squid); Samba's ntlm_auth, squid's helper that checks each
# NTLMv2 answer for real, through winbindd against a standalone Samba configuration of the run's
# own (winbind); smbpasswd, which makes the run's one user in that configuration's own password
# database (samba-common-bin); unshare and setpriv, which give winbindd and squid a mount namespace
# of their own and run squid as an unprivileged user (util-linux). The services these packages
# install are never used: the run starts its own, on private files, and stops them.
QUORVEL_WINDOWS_PROXY_PACKAGES=(squid winbind samba-common-bin util-linux)

# Installs the named Debian packages that are not installed yet (as root, or through sudo),
# without starting the services that some of them carry (squid's, winbind's): nothing here uses
# a system service, the tests start their own on private files, and a run leaves the machine's
# services as it found them.
install_missing_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  local status=0
  with_no_service_started "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || status=$?
  return "$status"
}

# Runs a command (an install) during which no package's service starts: Debian's maintainer
# scripts start one through invoke-rc.d or deb-systemd-invoke, which both ask /usr/sbin/policy-rc.d
# first, and 101 denies. A policy the machine has already is left as it is; one made here is
# removed as soon as the command ends.
with_no_service_started() {
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  local policy=/usr/sbin/policy-rc.d
  if [ -e "$policy" ]; then
    "$@"
    return
  fi
  printf '#!/bin/sh\n# Made by Quorvel'"'"'s scripts for one install: no service starts.\nexit 101\n' |
    "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 755 "$policy"
  local status=0
  "$@" || status=$?
  "${as_root[@]}" rm -f "$policy"
  return "$status"
}

# Prints, on one line each, the versions of what the results on a real desktop depend on, so that
# two machines whose runs differ can be told apart: Qt, Mesa (whose drivers Qt would load),
# the X server, the compositors, the screen reader, libcurl, and the processor, whose kind
# changes what Mesa's drivers do as they start. A library renamed by Debian 13 (the t64 names)
# is given as its two names, Debian 12's first: the one installed is printed.
print_desktop_versions() {
  echo "== Versions on this machine"
  echo "Debian $(cat /etc/debian_version 2>/dev/null || echo '?'), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//') ($(nproc) cores)"
  local names
  for names in libqt5core5a/libqt5core5t64 libqt6core6/libqt6core6t64 libglx-mesa0 libgl1-mesa-dri xvfb weston \
    sway orca at-spi2-core libcurl4/libcurl4t64; do
    printf '%-16s %s\n' "${names%%/*}" "$(installed_version ${names//\// })"
  done
}

# The version of the first of the named packages that is installed, with its name if not the first.
installed_version() {
  local package version
  for package in "$@"; do
    version=$(dpkg-query -W -f='${db:Status-Abbrev}${Version}' "$package" 2>/dev/null) || continue
    [[ $version == "ii "* ]] || continue
    [ "$package" = "$1" ] && echo "${version#ii }" || echo "${version#ii } ($package)"
    return
  done
  echo "not installed"
}

# Configures and builds one preset of CMakePresets.json.
build_preset() {
  local preset=$1
  shift
  (cd "$QUORVEL_ROOT" && cmake --preset "$preset" "$@" >/dev/null && cmake --build --preset "$preset")
}

# Configures one preset and builds only the named targets.
build_targets() {
  local preset=$1
  shift
  (cd "$QUORVEL_ROOT" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" --target "$@")
}
