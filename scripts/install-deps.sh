#!/usr/bin/env bash
# Installs what the build and the tests need, with apt-get, only when something is missing.
# Usage: scripts/install-deps.sh [--windows] [--bench]
set -euo pipefail

want=(g++ clang cmake ninja-build libgtest-dev googletest libbenchmark-dev
      libboost-regex1.81-dev libclang-rt-14-dev clang-format binutils gdb chromium python3
      chromium-driver python3-selenium)
windows=0
for flag in "$@"; do
  case $flag in
    --windows)
      windows=1
      # zip writes the Windows archive; pefile reads the DLLs' version resource.
      want+=(g++-mingw-w64-i686 wine wine32:i386 zip unzip python3-pefile) ;;
    # The bench command's latency plot; the tests do not need it.
    --bench) want+=(python3-matplotlib) ;;
    *) echo "install-deps.sh: unknown option $flag (--windows, --bench)" >&2; exit 2 ;;
  esac
done

# What the tests take from the npm registry, once npm is there (a fresh machine has it from
# the packages below).
npm_installs() {
  # DuckDB for Node.js, which the trace tests load a fleet's summaries into (from the npm
  # registry, a version fixed here); without Node.js or the registry those queries are skipped.
  duckdb=${RDX_DUCKDB_DIR:-/opt/rdx-duckdb}
  if [[ ! -d $duckdb/node_modules/@duckdb/node-api ]] && command -v npm >/dev/null; then
    npm install --prefix "$duckdb" --no-audit --no-fund --silent @duckdb/node-api@1.5.6-r.1 >/dev/null ||
      echo "install-deps.sh: DuckDB for Node.js not installed; the fleet queries will be skipped" >&2
  fi

  # ESLint, which the test command checks the diagram page's script with (from the npm
  # registry, the versions fixed here, as scripts/lint-js.sh expects them).
  eslint=${RDX_ESLINT_DIR:-/opt/rdx-eslint}
  eslint_version=9.39.5
  if ! grep -qs "\"version\": \"$eslint_version\"" "$eslint/node_modules/eslint/package.json" &&
     command -v npm >/dev/null; then
    npm install --prefix "$eslint" --no-audit --no-fund --silent "eslint@$eslint_version" \
      "@eslint/js@$eslint_version" >/dev/null ||
      echo "install-deps.sh: ESLint not installed; the page script's lint will be skipped" >&2
  fi
}

# npm from Debian where none is installed (a machine may have its own Node.js).
command -v npm >/dev/null || want+=(npm)
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if (( ${#missing[@]} == 0 )); then
  npm_installs
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
if (( windows )) && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
echo "installing: ${missing[*]}" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
npm_installs
