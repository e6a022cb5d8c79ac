#!/usr/bin/env bash
# Installs what is missing, builds, and runs rdxhost's built-in demo against the simulated engine.
# Arguments go to rdxhost as they are; paths in them are taken from where this was started.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(
  cd "$root"
  scripts/install-deps.sh
  cmake --preset release >/dev/null
  # The build talks on stderr: stdout is the transcript alone (rdxhost --json stays JSON).
  cmake --build --preset release >&2
) >&2
exec "$root/build/release/bin/rdxhost" "$@"
