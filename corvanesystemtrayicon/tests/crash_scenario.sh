#!/bin/sh
# Runs the crash peer once beside two running copies of a small program, one named
# CorvaneClient.exe and one whose name differs in letter case only. Meant for a process
# namespace of its own, so that no other updater on the machine is in reach.
# Prints "status <exit status>", then "upper <ended|running>" and "lower <ended|running>".
set -u
peer=$1 mode=$2 upper=$3 lower=$4

"$upper" & u=$!
"$lower" & l=$!
started() {
    while :; do
        case "$(readlink "/proc/$1/exe" 2>/dev/null)" in *"/$2") return ;; esac
        sleep 0.01
    done
}
started "$u" "$(basename "$upper")"
started "$l" "$(basename "$lower")"

if [ "$mode" = kill-segv ]; then
    "$peer" wait > ready.txt & p=$!
    while [ ! -s ready.txt ]; do sleep 0.01; done
    kill -SEGV "$p"
    wait "$p"; rc=$?
else
    "$peer" "$mode"; rc=$?
fi
echo "status $rc"

# An ended copy stays a zombie until this shell reaps it.
state() {
    s=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
    if [ -z "$s" ] || [ "$s" = Z ]; then echo ended; else echo running; fi
}
echo "upper $(state "$u")"
echo "lower $(state "$l")"
