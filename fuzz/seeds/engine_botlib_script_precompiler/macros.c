/* Script input mixing macro expansion, stringizing, pasting, nested conditionals, evaluation
   directives, an include and plain tokens. */
MAXW 8
#define SQUARE(x) ((x) * (x))
#define STR(x) #x
#define CAT(a, b) a ## b
#ifdef MAXW
#if SQUARE(3) > 8 && !defined(NONE)
value = $evalint(SQUARE(MAXW) + 1);
#elif 0
#error never
#else
other
#endif
#endif
#eval 7 / 2
#evalfloat 1 / 4
STR(a + b) CAT(foo, 12) CAT("x", "y")
#undef SQUARE
#include "s.c"
#pragma once
weapon { name "gun" damage 10 speed 0.5 }
