#!/usr/bin/env bash
# Builds and runs the e-mail address fuzzer alone for SECONDS seconds
# (default 60); scripts/run-fuzzers.sh does the work and describes it.
#
#   scripts/run-email-fuzzer.sh [SECONDS]
set -euo pipefail
exec "$(dirname "${BASH_SOURCE[0]}")/run-fuzzers.sh" "${1:-60}" email
