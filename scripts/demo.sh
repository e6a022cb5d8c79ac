#!/usr/bin/env bash
# Installs what is missing, builds, and runs rdxhost's built-in demo against the simulated engine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
# The build talks on stderr: stdout is the transcript alone (rdxhost --json stays JSON).
cmake --build --preset release >&2
exec build/release/bin/rdxhost "$@"
