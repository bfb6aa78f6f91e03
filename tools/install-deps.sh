#!/usr/bin/env bash
# Installs from Debian's packages what building, testing and the demo need.
# Safe to run again: apt-get skips what is there.
set -eu
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  googletest libcurl4-openssl-dev zlib1g-dev
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  wine wine64 xvfb xdotool imagemagick fonts-open-sans fonts-dejavu-core fonts-wine
  python3 openssl ca-certificates unzip libarchive-tools p7zip-full curl
  util-linux time osslsigncode
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi
