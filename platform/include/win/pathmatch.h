// PathMatchSpecW: the shell's match of a file name against wildcard patterns.
#pragma once

#include "win/types.h"

// `spec` is one pattern or several separated by ';' (blanks before each are ignored). '*' matches any run
// of units, '?' exactly one, "*.*" every name (also one without a dot); case-insensitive, with the one
// case-folding table. An empty spec matches nothing.
BOOL PathMatchSpecW(LPCWSTR file, LPCWSTR spec);
