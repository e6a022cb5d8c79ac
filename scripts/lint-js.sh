#!/usr/bin/env bash
# Lints the diagram page's script with the ESLint scripts/install-deps.sh installs; a
# machine without it skips, saying so. Non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/../tools/harness/diagram"
eslint=${RDX_ESLINT_DIR:-/opt/rdx-eslint}
if [[ ! -x $eslint/node_modules/.bin/eslint ]] || ! command -v node >/dev/null; then
  echo "lint-js.sh: no ESLint in $eslint (scripts/install-deps.sh installs it): the page script is not linted" >&2
  exit 0
fi
# The configuration is CommonJS so that it finds @eslint/js beside ESLint.
NODE_PATH=$eslint/node_modules "$eslint/node_modules/.bin/eslint" --config eslint.config.cjs --max-warnings 0 page.js
