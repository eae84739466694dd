#!/usr/bin/env bash
# Fails (with a diff) when assets/theme/scheme.json is not what generate.mjs produces.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
committed="$here/../../assets/theme/scheme.json"

if [[ ! -d "$here/node_modules" ]]; then
  (cd "$here" && npm ci --no-audit --no-fund)
fi

generated="$(mktemp "${TMPDIR:-/tmp}/scheme.XXXXXX")"
trap 'rm -f "$generated"' EXIT

(cd "$here" && node generate.mjs "$generated")

if ! diff -u --label assets/theme/scheme.json --label generated "$committed" "$generated"; then
  echo "assets/theme/scheme.json is out of date: run 'node tools/scheme/generate.mjs assets/theme/scheme.json'" >&2
  exit 1
fi
echo "scheme.json is up to date"
