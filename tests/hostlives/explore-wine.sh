#!/usr/bin/env bash
# The explorer's real-thread mode with the Windows rdxhost under Wine: the native explorer,
# copied beside a stand-in "rdxhost" that runs rdxhost.exe in the given Wine prefix.
#   explore-wine.sh RDX_EXPLORE RDXHOST_EXE WINEPREFIX pinned|free SEEDS
set -euo pipefail
[[ $# -eq 5 ]] || { echo "usage: $0 RDX_EXPLORE RDXHOST_EXE WINEPREFIX pinned|free SEEDS" >&2; exit 2; }
explore=$1 host=$2 prefix=$3 mode=$4 seeds=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The explorer runs the rdxhost beside itself.
cp "$explore" "$work/rdx-explore"
cat >"$work/rdxhost" <<SCRIPT
#!/bin/sh
WINEPREFIX='$prefix' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' exec wine '$host' "\$@"
SCRIPT
chmod +x "$work/rdxhost"
"$work/rdx-explore" --threads "$mode" --seeds "$seeds" --first 1 --phases any
