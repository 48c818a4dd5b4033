#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over the project's own sources, from a build tree's
# compile_commands.json. A translation unit whose preprocessed text, flags and
# checks were found clean before is not checked again (cache in
# ~/.cache/dravik-tidy), so repeated runs cost little.
#   scripts/tidy.sh [BUILD_DIR] [PATH_REGEX]   (default: build, every area)
set -uo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=${1:-build}
filter=${2:-^$top/(client|service|platform|shared)/}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/dravik-tidy
mkdir -p "$cache"
export top build cache
salt=$( (clang-tidy --version; cat .clang-tidy) | sha256sum | cut -c1-64)
export salt

check_one() {
    local file=$1
    # The unit's compile command, with the output replaced by preprocessing.
    local cmd
    cmd=$(python3 - "$build/compile_commands.json" "$file" <<'PY'
import json, shlex, sys
for e in json.load(open(sys.argv[1])):
    if e["file"] == sys.argv[2]:
        args = shlex.split(e["command"])
        if args and args[0].endswith("ccache"):
            args = args[1:]
        out, skip = [], False
        for a in args:
            if skip:
                skip = False
                continue
            if a in ("-o", "-MF", "-MT"):
                skip = True
                continue
            if a in ("-c", "-MD"):
                continue
            out.append(a)
        print("cd " + shlex.quote(e["directory"]) + " && " + shlex.join(out + ["-E", "-P"]))
        break
PY
)
    local key
    key=$( { echo "$salt"; bash -c "$cmd" 2>/dev/null; } | sha256sum | cut -c1-64)
    [ -f "$cache/$key" ] && return 0
    if clang-tidy -p "$build" --quiet "$file" >"$cache/out.$$.$RANDOM" 2>&1; then
        touch "$cache/$key"
        rm -f "$cache"/out.$$.*
        return 0
    fi
    cat "$cache"/out.$$.* | grep -v "warnings generated" ; rm -f "$cache"/out.$$.*
    return 1
}
export -f check_one

mapfile -t units < <(python3 -c "
import json, re, sys
for e in json.load(open('$build/compile_commands.json')):
    f = e['file']
    if re.search(r'$filter', f) and '/build' not in f[len('$top'):]:
        print(f)" | sort -u)
echo "tidy: ${#units[@]} translation units"
printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -I{} bash -c 'check_one "$@"' _ {}
rc=$?
[ $rc -eq 0 ] && echo "tidy: clean" || echo "tidy: findings above"
exit $rc
