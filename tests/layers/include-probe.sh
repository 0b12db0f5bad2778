#!/bin/sh
# include-probe.sh <compiler> <header> sees|refuses <include flags>...
# Compiles a file that includes <header> alone, with a target's include folders, and checks that the
# header is found and parses (sees) or that it is not found at all (refuses).
compiler=$1
header=$2
verdict=$3
shift 3
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
printf '#include "%s"\n' "$header" >"$dir/probe.cpp"
"$compiler" -std=c++20 -fsyntax-only "$@" "$dir/probe.cpp" >"$dir/out" 2>&1
status=$?
case $verdict in
sees)
    if [ $status -ne 0 ]; then
        cat "$dir/out"
        echo "expected $header to be seen and to compile"
        exit 1
    fi
    ;;
refuses)
    if [ $status -eq 0 ]; then
        echo "expected $header not to be found, but it compiled"
        exit 1
    fi
    # The refusal must be this header missing, not some other fault.
    first=$(grep -m1 'error' "$dir/out")
    echo "$first"
    case $first in
    *"$header: No such file"* | *"'$header' file not found"*) ;;
    *)
        cat "$dir/out"
        echo "expected the error to be $header not found"
        exit 1
        ;;
    esac
    ;;
*)
    echo "unknown verdict $verdict"
    exit 2
    ;;
esac
