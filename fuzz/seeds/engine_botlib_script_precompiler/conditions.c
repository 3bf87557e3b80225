/* Nested conditionals with ternary, shift, comparison and parenthesised macro arguments. */
X(a, b) a b
#if 1 ? 2 : 3
#if (1 << 4 | 1) == 17 && -5 < 0
#ifndef Y
X((1, 2), 3)
#endif
#endif
#endif
