#!/bin/sh
# Converted FBX files opened by independent readers.
#   interop_fbx.sh QUARROW CORPUS_DIR assimp|blender
# Every corpus FBX is converted to each FBX version; the reader must report the
# same meshes, faces and bones (assimp) or meshes, bones and actions (Blender)
# for the converted file as for the original. Exit 77 (skipped) when the
# reader or the corpus is absent.
set -u
quarrow=$1
corpus=$2
tool=$3
here=$(cd "$(dirname "$0")" && pwd)
command -v "$tool" >/dev/null 2>&1 || { echo "$tool not installed; skipped"; exit 77; }
[ -d "$corpus/fbx" ] || { echo "corpus not found; skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

summary() {
    case $tool in
    assimp) assimp info "$1" 2>/dev/null | grep -E '^(Meshes|Faces|Bones):' | tr -s ' ' | tr '\n' ' ' ;;
    blender) blender --background --factory-startup --python "$here/blender_fbx_counts.py" -- "$1" 2>/dev/null |
                 grep '^RESULT' ;;
    esac
}

if [ "$tool" = blender ]; then versions="FBX_2011 FBX_2014 FBX_2020"; else
    versions="FBX_2011 FBX_2012 FBX_2013 FBX_2014 FBX_2016 FBX_2018 FBX_2019 FBX_2020"; fi
failed=0
find "$corpus/fbx" -iname '*.fbx' | sort > "$work/list"
while read -r f; do
    # Blender reads binary FBX only: the first conversion stands in for an ASCII original
    reference=$(summary "$f")
    for v in $versions; do
        out="$work/$v.fbx"
        "$quarrow" fbx-convert "$f" -o "$out" --version "$v" >/dev/null || { echo "FAIL convert $f $v"; failed=1; continue; }
        got=$(summary "$out")
        [ -n "$reference" ] || reference=$got
        if [ -z "$got" ] || [ "$got" != "$reference" ]; then
            echo "FAIL $tool $f $v: '$got' expected '$reference'"
            failed=1
        else
            echo "ok $tool $(basename "$f") $v: $got"
        fi
    done
done < "$work/list"
exit $failed
