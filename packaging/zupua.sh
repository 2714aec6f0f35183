#!/bin/sh
# packaging/zupua.sh: the installed zupua: runs the gateway installed beside it under share/zup/zupua with node.
here=$(dirname "$(readlink -f "$0")")
exec node "$here/../share/zup/zupua/zupua.mjs" "$@"
