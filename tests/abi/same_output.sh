#!/bin/sh
# Runs two builds of the application and requires the same successful
# output from both.
# usage: same_output.sh PLAIN DEFINING [EMULATOR...]
set -eu
plain=$1
defining=$2
shift 2
a=$("$@" "$plain")
b=$("$@" "$defining")
echo "$a"
if [ "$a" != "$b" ]; then
  echo "an application defining the library's names gets a different output:"; echo "$b"; exit 1
fi
[ "$(echo "$a" | grep -c 'result 0')" -eq 2 ] || { echo "a pipeline failed"; exit 1; }
