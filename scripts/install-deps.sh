#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need.
# Quick when everything is already there; safe to run again.
set -euo pipefail

packages=(
  # toolchain and test frameworks; the Russian locale's sources for the suite's second run
  build-essential cmake ninja-build pkg-config git
  locales
  libgtest-dev libgmock-dev libbenchmark-dev
  # timeline core
  libxml2-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
  libicu-dev
  libfreetype-dev libharfbuzz-dev libfontconfig-dev
  nlohmann-json3-dev
  # the only fonts the tests measure text in (tests/Support/fonts.conf)
  fonts-dejavu-core
  # reference tool for the media benchmarks; the speech of the generation benchmark and end-to-end test
  ffmpeg espeak-ng
  # engine: compression ratio, microphone
  zlib1g-dev portaudio19-dev
  # HTTP (model repository, update check, analytics); the test servers
  libcurl4-openssl-dev libcpp-httplib-dev
  # SHA-256 of downloaded model files (OpenSSL's libcrypto)
  libssl-dev
  # pasteboard payloads
  libplist-dev
  # application; Qt's own dialog texts in Russian
  qt6-base-dev qt6-svg-dev qt6-translations-l10n
  # the preview's sound output (QAudioSink)
  qt6-multimedia-dev
  # the application's smoke test under a virtual display (xdotool finds its windows); the desktop entry's check
  xvfb xauth xdotool desktop-file-utils
  # word review: the spell checker and its English and Russian dictionaries
  libhunspell-dev hunspell-en-us hunspell-ru
  # model runtime: OpenBLAS itself, not any BLAS (the runtime sets its thread count)
  libopenblas-dev
  # fuzzing (libFuzzer); g++'s sanitizer runtimes come with build-essential
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
