#!/usr/bin/env bash
# Installs every Debian and npm package dorvel needs, then configures and
# builds it. Idempotent: a second run installs nothing and only rebuilds what
# changed.
#   scripts/setup.sh            release build in build/
#   scripts/setup.sh --asan     AddressSanitizer/UBSan build in build-asan/
#   scripts/setup.sh --fuzz     clang libFuzzer build in build-fuzz/
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=release
for arg in "$@"; do
  case "$arg" in
    --asan) mode=asan ;;
    --fuzz) mode=fuzz ;;
    --release) mode=release ;;
    *) echo "usage: scripts/setup.sh [--asan|--fuzz]" >&2; exit 2 ;;
  esac
done

# Debian packages: compilers and build tools, the libraries dorvel links,
# and the programs its runtime and tests start.
packages=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libexpat1-dev libzip-dev libyaml-dev libpcre2-dev libicu-dev libssl-dev
  libcurl4-openssl-dev libboost-dev libpoppler-cpp-dev libarchive-dev
  liblzma-dev zlib1g-dev
  # programs used by the runtime and by the tests
  librsvg2-bin gzip unzip zip libreoffice-writer-nogui poppler-utils
  python3 python3-olefile libgsf-bin libwmf-bin fonts-urw-base35 7zip
  citation-style-language-styles pandoc fonts-noto-cjk chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "[setup] installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# npm packages of the worker program, from the committed lock file. The stamp
# holds the lock file's digest so an unchanged lock installs nothing.
if [ -f worker/package-lock.json ]; then
  stamp=worker/node_modules/.dorvel-lock.sha256
  want=$(sha256sum worker/package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "[setup] installing npm packages of worker/"
    (cd worker && npm ci --no-audit --no-fund)
    echo "$want" > "$stamp"
  fi
fi

case "$mode" in
  release) dir=build; flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) dir=build-asan; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORVEL_SANITIZE=ON -DDORVEL_BENCHMARKS=OFF) ;;
  fuzz) dir=build-fuzz; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORVEL_FUZZ=ON -DDORVEL_TESTS=OFF
          -DDORVEL_BENCHMARKS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
esac

if [ ! -f "$dir/CMakeCache.txt" ] || [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}"
fi
if [ "$mode" = fuzz ]; then
  cmake --build "$dir" --target dorvel_fuzzers
else
  cmake --build "$dir"
fi
