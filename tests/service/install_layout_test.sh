#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the files an operator relies on.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for file in bin/tarnwell bin/tarnwell-station etc/tarnwell/Tarnwell.ini \
    lib/systemd/system/tarnwell.service share/doc/Tarnwell/README.md; do
    if [ ! -e "$prefix/$file" ]; then
        echo "missing after install: $file"
        status=1
    fi
done
for program in tarnwell tarnwell-station; do
    [ -x "$prefix/bin/$program" ] || { echo "not executable: bin/$program"; status=1; }
done
"$prefix/bin/tarnwell" -v | grep -qx "Tarnwell version 20161021" || { echo "installed tarnwell does not run"; status=1; }
grep -q '^FilePath=/var/log/tarnwell$' "$prefix/etc/tarnwell/Tarnwell.ini" ||
    { echo "the service configuration does not log to /var/log/tarnwell"; status=1; }
grep -q '^ExecStart=.*/tarnwell /etc/tarnwell/Tarnwell.ini$' "$prefix/lib/systemd/system/tarnwell.service" ||
    { echo "the unit does not start tarnwell on /etc/tarnwell/Tarnwell.ini"; status=1; }
exit $status
