#!/usr/bin/env bash
# Installs the repository's git hooks (scripts/hooks/) into this checkout by
# pointing git's core.hooksPath at them.  Run it once by hand; nothing else
# installs them.
#   scripts/install-hooks.sh          install
#   scripts/install-hooks.sh --remove go back to git's own hooks folder
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
case "${1:-}" in
  "") git config core.hooksPath scripts/hooks
      echo "hooks: installed from scripts/hooks (commit-msg: subjects of at most 72 characters)" ;;
  --remove) git config --unset core.hooksPath || true
            echo "hooks: removed; git uses .git/hooks again" ;;
  *) echo "usage: scripts/install-hooks.sh [--remove]" >&2; exit 2 ;;
esac
