#!/bin/sh
# Fails when any of the given programs loads Qt's Gui or Widgets library:
# the core draws nothing and its tests must run without them.
# Usage: core-links.sh PROGRAM...                 (Linux: what ldd lists)
#        core-links.sh --objdump OBJDUMP PROGRAM.exe...   (Windows: the DLLs it imports)
objdump=""
if [ "$1" = --objdump ]; then
    objdump=$2
    shift 2
fi
status=0
for program in "$@"; do
    if [ -n "$objdump" ]; then
        found=$("$objdump" -p "$program" | grep -E 'DLL Name: Qt6(Gui|Widgets)\.dll') || true
    else
        found=$(ldd "$program" | grep -E 'libQt6(Gui|Widgets)\.so') || true
    fi
    if [ -n "$found" ]; then
        echo "$program loads: $found"
        status=1
    fi
done
[ $status -eq 0 ] && echo "$# core test programs, none loads Qt Gui or Widgets"
exit $status
