#!/bin/sh
# Nothing in the shared library can throw or allocate through the C++
# runtime: it references no operator new, no exception allocation, throw,
# catch or unwinding personality and none of the standard library's throw
# helpers, so no C++ exception can start inside it or pass through it.
# usage: check_no_exceptions.sh NM LIBRARY
set -eu
nm=$1
lib=$2
found=$("$nm" -D --undefined-only "$lib" | awk '{ print $NF }' | sed 's/@.*//' |
  grep -E '^(__cxa_(allocate_exception|throw|rethrow|begin_catch|end_catch)|__gxx_personality|_Unwind_Resume|_Zn[wa]|_ZSt[0-9]+__throw_)' || true)
if [ -n "$found" ]; then
  echo "the library references C++ exception or allocation machinery:"
  echo "$found" | sed 's/^/  /'
  exit 1
fi
echo "no C++ exception or operator new reference in $lib"
