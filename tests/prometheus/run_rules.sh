#!/usr/bin/env bash
# The shipped alert rules: promtool checks them and runs their tests.
#   run_rules.sh RULES_DIR    exit 77 (a skip) where promtool is not installed
set -euo pipefail
dir=${1:?usage: run_rules.sh RULES_DIR}
if ! command -v promtool >/dev/null; then
    echo "promtool is not installed (Debian package prometheus): the rules are not tested here" >&2
    exit 77
fi
cd "$dir"
promtool check rules vorl.rules.yml
promtool test rules vorl.rules.test.yml
