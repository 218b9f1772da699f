#!/bin/bash
# The board's own small door for trying doors out: it shows what it was
# handed (its drop file, its terminal and window), shows a window change
# when one comes, answers what is typed, and on a word tries what a door
# must not be able to do, saying what happened.
drop=${1:-/drop/DOOR32.SYS}
say() { printf '%s\r\n' "$*"; }
size() { stty size 2>/dev/null | tr ' ' 'x'; }
trap 'say "WINDOW $(size)"' WINCH
say "PROBE DOOR"
if [ -r "$drop" ]; then
    n=0
    while IFS= read -r field; do
        n=$((n + 1))
        say "FIELD $n $(printf '%s' "$field" | tr -d '\r')"
    done < "$drop"
fi
say "TERM $TERM"
say "WINDOW $(size)"
# Box drawing in CP437: a caller on UTF-8 must see the same box.
printf 'ART \311\315\273\272\310\315\274\r\n'
while :; do
    printf 'probe> '
    # A second at a time, so that a window change is told at once: the
    # terminal hands over whole lines only, so nothing typed is lost.
    while :; do
        IFS= read -t 1 -r word
        status=$?
        [ $status -gt 128 ] || break
    done
    if [ $status -ne 0 ]; then exit 0; fi
    word=$(printf '%s' "$word" | tr -d '\r')
    case "$word" in
    quit) say "BYE"; exit 0 ;;
    fail) exit 3 ;;
    read\ *)
        # A file of the board's, by the path the board knows it by.
        path=${word#read }
        if cat "$path" >/dev/null 2>&1; then
            say "ESCAPE $path"
        else
            say "HELD $path"
        fi ;;
    network)
        if (exec 3<>/dev/tcp/127.0.0.1/22) 2>/dev/null || getent hosts example.org >/dev/null 2>&1 ||
            (command -v python3 >/dev/null && python3 -c 'import socket; socket.create_connection(("127.0.0.1", 1), 1)' 2>/dev/null); then
            say "ESCAPE network"
        else
            say "HELD network"
        fi ;;
    forkbomb)
        # Processes without end, each living a while: the limit stops
        # them. Counted with builtins, as no fork is left.
        sh -c 'while :; do sleep 5 & done' 2>/dev/null
        running=0
        for p in /proc/[0-9]*; do running=$((running + 1)); done
        say "PROCESSES $running"
        sleep 5 2>/dev/null ;;
    fill)
        dd if=/dev/zero of=/tmp/fill bs=1M count=1000 2>/dev/null
        say "TMP $(stat -c %s /tmp/fill) BYTES"
        dd if=/dev/zero of=save/fill bs=1M count=1000 2>/dev/null
        say "SAVE $(stat -c %s save/fill) BYTES"
        rm -f /tmp/fill save/fill ;;
    write)
        if echo x > /door/probe.sh 2>/dev/null || echo x > /usr/escape 2>/dev/null; then say "ESCAPE write"; else say "HELD write"; fi
        if echo x > save/ok 2>/dev/null; then say "SAVED"; fi ;;
    whoami) say "USER $(id -u)" ;;
    flood) i=0; while [ $i -lt 200000 ]; do say "FLOOD $i"; i=$((i + 1)); done ;;
    stubborn) trap '' TERM HUP; say "STUBBORN"; while :; do sleep 1; done ;;
    *) say "ECHO $word" ;;
    esac
done
