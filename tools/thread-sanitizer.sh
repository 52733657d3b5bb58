#!/usr/bin/env bash
# Builds the tests with clang under ThreadSanitizer and runs every test, the binary's own
# threads included (the sender threads, the status server, the history file's writer, the
# access lists' reader, the bus): a data race fails its test. tools/tsan.supp names the one
# report that is no race.
#
#   tools/thread-sanitizer.sh
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ cmake -S . -B build-tsan -DTARNWELL_TESTS=ON -DTARNWELL_TSAN=ON \
    -DTARNWELL_WERROR=ON >/dev/null
cmake --build build-tsan -j"$(nproc)"
# Half the cores: every process runs several times slower under ThreadSanitizer, and the tests
# that wait a few seconds for a timer or a signal are to see the reflector's timing, not the
# machine's.
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tools/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j"$(( ($(nproc) + 1) / 2 ))" --timeout 300
