#!/bin/sh
# Fails when any of the given programs loads Qt's Gui or Widgets library:
# the core draws nothing and its tests must run without them.
status=0
for program in "$@"; do
    found=$(ldd "$program" | grep -E 'libQt6(Gui|Widgets)\.so') || true
    if [ -n "$found" ]; then
        echo "$program loads: $found"
        status=1
    fi
done
[ $status -eq 0 ] && echo "$# core test programs, none loads Qt Gui or Widgets"
exit $status
