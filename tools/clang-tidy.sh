#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source of the reflector and the
# station tool (the tests, benches and fuzz targets are left out), from a clang build's
# compile commands; any finding fails it.
#
#   tools/clang-tidy.sh
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ cmake -S . -B build-tidy -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# The generated sources (the build's version, the page) come from a build.
cmake --build build-tidy -j"$(nproc)" >/dev/null
mapfile -t sources < <(python3 - <<'PY'
import json, os
root = os.getcwd() + "/"
rooms = ("federation/", "network/", "platform/", "policy/", "relay/", "reflector/", "status/",
         "support/", "tools/")
files = {entry["file"] for entry in json.load(open("build-tidy/compile_commands.json"))}
for name in sorted(files):
    if name.startswith(root) and name[len(root):].startswith(rooms):
        print(name)
PY
)
run-clang-tidy-14 -p build-tidy -j "$(nproc)" -quiet "${sources[@]}"
