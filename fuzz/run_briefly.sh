#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a short while from its seed corpus, as
# CI does; a finding fails the run and leaves the input that found it in build-fuzz/findings.
#
#   fuzz/run_briefly.sh [SECONDS_EACH]     (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTARNWELL_FUZZ=ON -DTARNWELL_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target datagram_fuzzer config_fuzzer access_list_fuzzer link_file_fuzzer
mkdir -p build-fuzz/findings
for target in datagram config access_list link_file; do
    # New inputs go to a scratch corpus, so the seeds in the repository stay as they are.
    scratch=$(mktemp -d)
    status=0
    ./build-fuzz/${target}_fuzzer -max_total_time="$seconds" -artifact_prefix=build-fuzz/findings/ \
        "$scratch" "fuzz/corpus/$target" >build-fuzz/$target.log 2>&1 || status=$?
    grep -E "^Done|ERROR|broken" build-fuzz/$target.log || true
    rm -rf "$scratch"
    if [ "$status" -ne 0 ]; then
        echo "fuzz target $target found a fault" >&2
        exit 1
    fi
done
