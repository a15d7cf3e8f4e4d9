#!/usr/bin/env bash
# The package tests: each check is one CTest test (tests/packaging/CMakeLists.txt).
#   package_checks.sh make CPACK_CONFIG PACKAGES   makes the .deb and the tarball in PACKAGES
#   package_checks.sh dependencies PACKAGES        the .deb depends on Qt 5 Widgets, libcurl, libproxy, libstdc++
#   package_checks.sh run-deb PACKAGES PROBE       the .deb's own program, extracted, finds its files
#   package_checks.sh run-tarball PACKAGES PROBE   the same from the tarball, moved after unpacking
#   package_checks.sh desktop PACKAGES APP_ID      desktop entry, AppStream file and icons
#   package_checks.sh lintian PACKAGES             lintian reports no error on the .deb
set -euo pipefail

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

the_one() {
  local matches=("$@")
  [ ${#matches[@]} -eq 1 ] && [ -f "${matches[0]}" ] || fail "expected one package, found: ${matches[*]}"
  echo "${matches[0]}"
}
the_deb() { the_one "$1"/quorvel_*.deb; }
the_tarball() { the_one "$1"/quorvel-*.tar.gz; }

expect_line() {
  local output=$1 line=$2
  grep -qxF -- "$line" <<<"$output" || fail "expected the line '$line' in:"$'\n'"$output"
}

make_packages() {
  local config=$1 packages=$2
  rm -rf "$packages"
  cpack --config "$config" -B "$packages"
  rm -rf "$packages/_CPack_Packages"
  ls -l "$packages"
}

dependencies() {
  local info
  info=$(dpkg-deb --info "$(the_deb "$1")")
  echo "$info"
  local depends names
  depends=$(grep '^ Depends:' <<<"$info") || fail "no Depends field"
  # One package name a line, versions and alternatives' bars dropped.
  names=$(sed -e 's/^ Depends://' -e 's/([^)]*)//g' -e 's/[,|]/\n/g' <<<"$depends" | tr -d ' ')
  # Debian 13 renamed Qt's and libcurl's packages (t64): a .deb built there names them so.
  local library
  for library in 'libqt5widgets5(t64)?' 'libcurl4(t64)?' libproxy1v5 'libstdc\+\+6'; do
    grep -qxE "$library" <<<"$names" || fail "$library missing from$depends"
  done
}

# Starts PREFIX/bin/quorvel from an empty working directory, with nothing of the caller's
# environment but PATH, a settings file under a temporary XDG_CONFIG_HOME and the window probe,
# and prints what the probe reports.
run_probed() {
  local prefix=$1 probe=$2 scratch=$3
  (cd "$scratch/work" && env -i PATH=/usr/bin:/bin HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" \
    QT_QPA_PLATFORM=offscreen LD_PRELOAD="$probe" "$prefix/bin/quorvel")
}

# The unpacked program takes its images from its own share/quorvel and its settings from the
# user's file, then from that folder's .env; the working directory's images and .env are ignored.
check_unpacked_program() {
  local prefix=$1 probe=$2 scratch=$3
  local data="$prefix/share/quorvel"
  mkdir -p "$scratch/work" "$scratch/home" "$scratch/config/quorvel"
  echo "OPENAI_BASE_URL=http://127.0.0.1:9/user-file" >"$scratch/config/quorvel/.env"
  echo "IFTTT_BASE_URL=http://127.0.0.1:9/package-folder" >"$data/.env"
  printf 'OPENAI_BASE_URL=http://127.0.0.1:9/working-directory\nIFTTT_BASE_URL=http://127.0.0.1:9/working-directory\n' \
    >"$scratch/work/.env"

  local output
  output=$(run_probed "$prefix" "$probe" "$scratch") || fail "$prefix/bin/quorvel did not end normally"
  echo "$output"
  grep -qx 'images shown: [1-9][0-9]*' <<<"$output" || fail "no image shown"
  expect_line "$output" "window icon: shown"
  expect_line "$output" "OPENAI_BASE_URL=http://127.0.0.1:9/user-file"
  expect_line "$output" "IFTTT_BASE_URL=http://127.0.0.1:9/package-folder"

  # The same images in the working directory, none in the package's folder: none is shown.
  mv "$data"/*.png "$data"/*.ico "$scratch/work/"
  output=$(run_probed "$prefix" "$probe" "$scratch") || fail "$prefix/bin/quorvel did not end normally"
  echo "$output"
  expect_line "$output" "images shown: 0"
  expect_line "$output" "window icon: none"
}

run_deb() {
  local deb probe=$2 scratch
  deb=$(the_deb "$1")
  scratch=$(mktemp -d)
  trap "rm -rf '$scratch'" EXIT
  dpkg-deb -x "$deb" "$scratch/root"
  check_unpacked_program "$scratch/root/usr" "$probe" "$scratch"
}

run_tarball() {
  local tarball probe=$2 scratch
  tarball=$(the_tarball "$1")
  scratch=$(mktemp -d)
  trap "rm -rf '$scratch'" EXIT
  mkdir "$scratch/unpacked" "$scratch/elsewhere"
  tar -xzf "$tarball" -C "$scratch/unpacked"
  mv "$scratch/unpacked"/quorvel-* "$scratch/elsewhere/moved quorvel"
  check_unpacked_program "$scratch/elsewhere/moved quorvel" "$probe" "$scratch"
}

# What the desktop reads: the entry and the AppStream file validate, the entry's Exec is the
# packaged program, and its Icon has a file at every size of the theme, of that real size.
desktop() {
  local deb app_id=$2 root
  deb=$(the_deb "$1")
  root=$(mktemp -d)
  trap "rm -rf '$root'" EXIT
  dpkg-deb -x "$deb" "$root"
  local entry="$root/usr/share/applications/$app_id.desktop"
  local report
  report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
  [ -z "$report" ] || fail "desktop-file-validate: $report"
  appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"

  local exec icon
  exec=$(sed -n 's/^Exec=//p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -x "$root/usr/bin/$exec" ] || fail "Exec=$exec is not the packaged program"
  [ "$icon" = "$app_id" ] || fail "Icon=$icon is not the application id"
  local size png description
  for size in 16 24 32 48 64 128 256 512; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
    [ -f "$png" ] || fail "no $size px icon"
    description=$(file -b "$png")
    [[ $description == "PNG image data, $size x $size,"* ]] || fail "$png is $description"
    echo "${size}x${size}: $description"
  done
}

run_lintian() {
  lintian --fail-on error --tag-display-limit 0 --display-info "$(the_deb "$1")"
}

command=$1
shift
case $command in
  make) make_packages "$@" ;;
  dependencies) dependencies "$@" ;;
  run-deb) run_deb "$@" ;;
  run-tarball) run_tarball "$@" ;;
  desktop) desktop "$@" ;;
  lintian) run_lintian "$@" ;;
  *) fail "unknown check $command" ;;
esac
