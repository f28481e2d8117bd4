#!/bin/sh
# Crashes a program once beside two running copies of an updater, one named CorvaneClient.exe
# and one whose name differs in letter case only. Meant for a process namespace of its own, so
# that no other updater on the machine is in reach.
#
#   crash_scenario.sh PEER MODE UPPER LOWER [EARLIER[:UID]]...
#
# MODE is a crash of the crash peer (see crash_peer.cpp), "kill-segv" (the peer waits and is sent
# SIGSEGV), or "program": PEER is the desktop program, which starts UPPER itself, and is sent
# SIGSEGV once UPPER runs and the program waits for events. Each EARLIER program is started
# before UPPER (as user UID when given: the waiting program takes it as its argument). Prints
# "status <exit status>", "upper <ended|running>", "lower <ended|running>" and
# "earlier<N> <ended|running>" for each EARLIER program, from 0.
set -u
peer=$1 mode=$2 upper=$3 lower=$4
shift 4
# A crash that takes the default way would write a core file first, which on a busy machine
# takes long enough to outlast the test's wait.
ulimit -c 0

# The id of the process running the program at path, once it runs.
running() {
    while :; do
        for exe in /proc/[0-9]*/exe; do
            if [ "$(readlink "$exe" 2>/dev/null)" = "$1" ]; then
                pid=${exe#/proc/}; echo "${pid%/exe}"; return
            fi
        done
        sleep 0.02
    done
}

# Returns once the main thread of process $1 has waited for events (poll or ppoll) for a
# while, or after a minute. The program logs while it builds its windows at start: a signal
# landing inside a log call finds the log's lock held, and the crash line cannot be written.
settled() {
    calm=0 tries=0
    while [ $calm -lt 10 ] && [ $tries -lt 3000 ]; do
        case "$(cut -d' ' -f1 "/proc/$1/task/$1/syscall" 2>/dev/null)" in
        7 | 271) calm=$((calm + 1)) ;;
        *) calm=0 ;;
        esac
        tries=$((tries + 1))
        sleep 0.02
    done
}

# Returns once process $1 runs the program at path $2, or after a minute.
started() {
    tries=0
    while [ "$(readlink "/proc/$1/exe" 2>/dev/null)" != "$2" ] && [ $tries -lt 6000 ]; do
        sleep 0.01; tries=$((tries + 1))
    done
}

"$lower" & l=$!
running "$lower" >/dev/null
earlier=
for entry in "$@"; do
    program=${entry%%:*} user=
    [ "$program" = "$entry" ] || user=${entry#*:}
    # shellcheck disable=SC2086 # no user id: no argument
    "$program" $user & e=$!
    started "$e" "$program"
    earlier="$earlier $e"
done
case "$mode" in
program)
    "$peer" & p=$!
    u=$(running "$upper")
    settled "$p"
    kill -SEGV "$p"
    wait "$p"; rc=$?
    ;;
kill-segv)
    "$upper" & u=$!
    started "$u" "$upper"
    "$peer" wait > ready.txt & p=$!
    while [ ! -s ready.txt ]; do sleep 0.01; done
    kill -SEGV "$p"
    wait "$p"; rc=$?
    ;;
*)
    "$upper" & u=$!
    started "$u" "$upper"
    # shellcheck disable=SC2086 # a mode may carry the peer's second argument
    "$peer" $mode; rc=$?
    ;;
esac
echo "status $rc"

# Prints "NAME ended" when the crash path killed child PID of this script, "NAME running" when
# not. The crash path sends SIGKILL, and a SIGTERM of ours ends a survivor: the exit status
# tells the two apart however long a killed process takes to go.
report() {
    kill -TERM "$2" 2>/dev/null
    wait "$2" 2>/dev/null # no "Terminated" line for the survivor
    if [ $? -eq $((128 + 9)) ]; then echo "$1 ended"; else echo "$1 running"; fi
}
if [ "$mode" = program ]; then
    # The program started this updater: not a child of ours. An ended process stays a zombie
    # until it is reaped; a killed one goes when it is next scheduled.
    state() {
        s=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
        if [ -z "$s" ] || [ "$s" = Z ]; then echo ended; else echo running; fi
    }
    tries=0
    while [ "$(state "$u")" = running ] && [ $tries -lt 3000 ]; do sleep 0.02; tries=$((tries + 1)); done
    echo "upper $(state "$u")"
else
    report upper "$u"
fi
report lower "$l"
n=0
for e in $earlier; do
    report "earlier$n" "$e"
    n=$((n + 1))
done
