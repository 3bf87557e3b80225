// Precompiler expressions: #if, #elif, #eval, #evalfloat, $evalint and $evalfloat.
#include <cstring>

#include "engine/botlib/bl_memory.h"
#include "engine/botlib/script/bl_precompiler_local.h"

// Reduces a list of tokens to one result, held both as an integer and as a floating value.
// Gathering copies tokens from the source into a heap list and sends macros back through the
// source, so their expansion passes the same loop. PC_EvaluateExpression splits that list into
// values and operators, checking the syntax on the way, then applies the operators by depth and
// priority. Both entry points, for a line and for a dollar argument, end in PC_FinishEvaluation,
// which frees the list whatever the outcome.
constexpr int MAX_VALUES = 64;
constexpr int MAX_OPERATORS = 64;

// Both forms are carried side by side and each is computed from its own kind, so 7 / 2 holds 3 in
// i and 3.5 in f.
struct eval_operand_t
{
    int32_t i;
    double f;
};

struct eval_operator_t
{
    int op; // punctuation number
    int priority;
    // Nesting depth at which the operator stood. Parentheses are not stored themselves; this
    // number is all that remains of them.
    int parentheses;
};

// These are compared with a token's subtype, so they must agree with the precompiler's punctuation
// numbers.
enum
{
    P_LOGIC_AND = 5,
    P_LOGIC_OR = 6,
    P_LOGIC_GEQ = 7,
    P_LOGIC_LEQ = 8,
    P_LOGIC_EQ = 9,
    P_LOGIC_UNEQ = 10,
    P_INC = 16,
    P_DEC = 17,
    P_RSHIFT = 21,
    P_LSHIFT = 22,
    P_BIN_AND = 32,
    P_BIN_OR = 33,
    P_BIN_XOR = 34,
    P_BIN_NOT = 35,
    P_LOGIC_NOT = 36,
    P_LOGIC_GREATER = 37,
    P_LOGIC_LESS = 38,
    P_QUESTIONMARK = 43,
    P_COLON = 42,
};

// A higher number binds tighter, in the order C uses: in 1 + 2 * 3 the 15 of * beats the 14 of +.
static const struct
{
    int op;
    int priority;
} bindingstrengths[] = {
    {P_LOGIC_NOT, 16},   {P_BIN_NOT, 16}, {P_MUL, 15},       {P_DIV, 15},       {P_MOD, 15},
    {P_ADD, 14},         {P_SUB, 14},     {P_LOGIC_GEQ, 12}, {P_LOGIC_LEQ, 12}, {P_LOGIC_GREATER, 12},
    {P_LOGIC_LESS, 12},  {P_RSHIFT, 13},  {P_LSHIFT, 13},    {P_LOGIC_EQ, 11},  {P_LOGIC_UNEQ, 11},
    {P_BIN_AND, 10},     {P_BIN_XOR, 9},  {P_BIN_OR, 8},     {P_LOGIC_AND, 7},  {P_LOGIC_OR, 6},
    {P_QUESTIONMARK, 5}, {P_COLON, 5},
};

static int PC_BindingStrength(int op)
{
    for (const auto &b : bindingstrengths)
        if (b.op == op)
            return b.priority;
    return 0;
}

static bool IsUnary(int op)
{
    return op == P_LOGIC_NOT || op == P_BIN_NOT;
}

// Accepts 5 to 43 except the listed numbers. ++ and -- (16 and 17) pass this test, which is why
// the evaluator rejects them separately.
static bool IsInvalidOperator(int op)
{
    static const int invalid[] = {11, 12, 13, 14, 15, 18, 19, 20, 23, 24, 25, 31, 39, 40, 41};
    if (op < 5 || op > 43)
        return true;
    for (int i : invalid)
        if (i == op)
            return true;
    return false;
}

// PC_ApplyBinary changes only the integer form for the binary ones, so in floating mode the result
// would just be the left operand.
static bool IsIntegerOnly(int op)
{
    return op == P_RSHIFT || op == P_LSHIFT || op == P_MOD || op == P_BIN_AND || op == P_BIN_OR ||
           op == P_BIN_XOR || op == P_BIN_NOT;
}

// Integer arithmetic wraps in 32 bits; INT_MIN / -1 is INT_MIN and INT_MIN % -1 is 0.
static int32_t Wrap(uint32_t v)
{
    return (int32_t)v;
}

// The result overwrites the left operand. It returns 0 only for a zero divisor.
static int PC_ApplyBinary(pc_source_t *source, int op, eval_operand_t *l, const eval_operand_t *r)
{
    // Unsigned copies are used because signed overflow is undefined in C++; INT32_MAX + 1 comes
    // out as INT32_MIN.
    uint32_t a = (uint32_t)l->i, b = (uint32_t)r->i;
    switch (op)
    {
    case P_LOGIC_AND:
        l->i = l->i && r->i;
        l->f = l->f && r->f;
        break;
    case P_LOGIC_OR:
        l->i = l->i || r->i;
        l->f = l->f || r->f;
        break;
    case P_LOGIC_GEQ:
        l->i = l->i >= r->i;
        l->f = l->f >= r->f;
        break;
    case P_LOGIC_LEQ:
        l->i = l->i <= r->i;
        l->f = l->f <= r->f;
        break;
    case P_LOGIC_GREATER:
        l->i = l->i > r->i;
        l->f = l->f > r->f;
        break;
    case P_LOGIC_LESS:
        l->i = l->i < r->i;
        l->f = l->f < r->f;
        break;
    case P_LOGIC_EQ:
        l->i = l->i == r->i;
        l->f = l->f == r->f;
        break;
    case P_LOGIC_UNEQ:
        l->i = l->i != r->i;
        l->f = l->f != r->f;
        break;
    case P_MUL:
        l->i = Wrap(a * b);
        l->f *= r->f;
        break;
    case P_ADD:
        l->i = Wrap(a + b);
        l->f += r->f;
        break;
    case P_SUB:
        l->i = Wrap(a - b);
        l->f -= r->f;
        break;
    case P_DIV:
        // Both forms are divided, so a zero in either one fails, whichever mode the caller asked
        // for.
        if (!r->i || !r->f)
        {
            PC_ReportError(source, "divide by zero in #if/#elif\n");
            return 0;
        }
        l->i = (l->i == INT32_MIN && r->i == -1) ? INT32_MIN : l->i / r->i;
        l->f /= r->f;
        break;
    case P_MOD:
        if (!r->i)
        {
            PC_ReportError(source, "divide by zero in #if/#elif\n");
            return 0;
        }
        l->i = r->i == -1 ? 0 : l->i % r->i;
        break;
    case P_RSHIFT:
        // Masking keeps the count within 0 to 31, as a wider shift is undefined; a count of 33
        // shifts by 1.
        l->i = l->i >> (r->i & 31);
        break;
    case P_LSHIFT:
        l->i = Wrap(a << (b & 31));
        break;
    case P_BIN_AND:
        l->i = Wrap(a & b);
        break;
    case P_BIN_OR:
        l->i = Wrap(a | b);
        break;
    case P_BIN_XOR:
        l->i = Wrap(a ^ b);
        break;
    }
    return 1;
}

static int PC_Fail(pc_value_t *value)
{
    value->intvalue = 0;
    value->floatvalue = 0;
    return 0;
}

// Evaluates a token list; 0 with a message on an error.
static int PC_EvaluateExpression(pc_source_t *source, const lex_token_t *tokens, bool integer,
                                 pc_value_t *value)
{
    eval_operand_t values[MAX_VALUES];
    eval_operator_t ops[MAX_OPERATORS];
    int nvalues = 0, nops = 0;
    int parentheses = 0;
    // lastwasvalue tells a sign from a subtraction and catches two values or two operators in a
    // row. negative marks a sign still waiting for its number.
    bool lastwasvalue = false, negative = false;

    for (const lex_token_t *t = tokens; t; t = t->next)
    {
        if (t->type == TT_NUMBER || t->type == TT_NAME)
        {
            // A sign goes with a number only, so -defined(X) is refused here.
            if (lastwasvalue || (t->type == TT_NAME && negative))
            {
                PC_ReportError(source, "syntax error in #if/#elif");
                return PC_Fail(value);
            }
            eval_operand_t v;
            if (t->type == TT_NUMBER)
            {
                v.i = (int32_t)t->intvalue;
                v.f = t->floatvalue;
            }
            else
            {
                if (strcmp(t->string, "defined"))
                {
                    PC_ReportError(source, "undefined name %s in #if/#elif", t->string);
                    return PC_Fail(value);
                }
                // Accepts both defined X and defined (X). The list may end at any of these steps,
                // so t is tested before each use.
                t = t->next;
                bool brace = t && !strcmp(t->string, "(");
                if (brace)
                    t = t->next;
                if (!t || t->type != TT_NAME)
                {
                    PC_ReportError(source, "defined without name in #if/#elif");
                    return PC_Fail(value);
                }
                v.i = PC_FindSourceDefine(source, t->string) ? 1 : 0;
                v.f = v.i;
                if (brace)
                {
                    t = t->next;
                    if (!t || strcmp(t->string, ")"))
                    {
                        PC_ReportError(source, "defined without ) in #if/#elif");
                        return PC_Fail(value);
                    }
                }
            }
            // The sign is folded into the value at once and never becomes an operator. In 3 - -2
            // the first minus is stored, the second makes the value -2, and the result is 5.
            if (negative)
            {
                v.i = Wrap(0u - (uint32_t)v.i);
                v.f = -v.f;
                negative = false;
            }
            if (nvalues >= MAX_VALUES)
            {
                PC_ReportError(source, "out of value space\n");
                return PC_Fail(value);
            }
            values[nvalues++] = v;
            lastwasvalue = true;
            continue;
        }
        if (t->type != TT_PUNCTUATION)
        {
            PC_ReportError(source, "unknown %s in #if/#elif", t->string);
            return PC_Fail(value);
        }
        int op = t->subtype;
        // A pending sign must be followed directly by a number, so -(1) and - -1 are both errors.
        if (negative)
        {
            PC_ReportError(source, "misplaced minus sign in #if/#elif");
            return PC_Fail(value);
        }
        if (op == P_PARENTHESESOPEN)
        {
            parentheses++;
            continue;
        }
        if (op == P_PARENTHESESCLOSE)
        {
            if (--parentheses < 0)
            {
                PC_ReportError(source, "too many ) in #if/#elsif");
                return PC_Fail(value);
            }
            continue;
        }
        if (!integer && IsIntegerOnly(op))
        {
            PC_ReportError(source, "illigal operator %s on floating point operands\n", t->string);
            return PC_Fail(value);
        }
        if (op == P_INC || op == P_DEC)
        {
            PC_ReportError(source, "++ or -- used in #if/#elif");
            return PC_Fail(value);
        }
        if (IsInvalidOperator(op))
        {
            PC_ReportError(source, "invalid operator %s in #if/#elif", t->string);
            return PC_Fail(value);
        }
        // A minus with no value before it is a sign; after a value it falls through and is stored
        // as a subtraction.
        if (op == P_SUB && !lastwasvalue)
        {
            negative = true;
            continue;
        }
        if (IsUnary(op) && lastwasvalue)
        {
            PC_ReportError(source, "! or ~ after value in #if/#elif");
            return PC_Fail(value);
        }
        if (!IsUnary(op) && !lastwasvalue)
        {
            PC_ReportError(source, "operator %s after operator in #if/#elif", t->string);
            return PC_Fail(value);
        }
        if (nops >= MAX_OPERATORS)
        {
            PC_ReportError(source, "out of operator space\n");
            return PC_Fail(value);
        }
        // In (1 + 2) * 3 the + is stored with depth 1 and the * with depth 0, which lets the
        // weaker + go first.
        ops[nops++] = {op, PC_BindingStrength(op), parentheses};
        lastwasvalue = false;
    }
    // This also catches an empty list, so at least one value exists when the result is read from
    // values[0].
    if (!lastwasvalue)
    {
        PC_ReportError(source, "trailing operator in #if/#elif");
        return PC_Fail(value);
    }
    if (parentheses)
    {
        PC_ReportError(source, "too many ( in #if/#elif");
        return PC_Fail(value);
    }

    bool gotquestion = false;
    double questionvalue = 0;
    // Each round removes one operator. Nothing is short-circuited: 0 && 1 / 0 still fails on the
    // division.
    while (nops)
    {
        // Moves right while the next operator is deeper, or equally deep and stronger. Equals stop
        // the walk, so they run left to right: 10 - 4 - 3 is 3.
        int o = 0;
        while (o + 1 < nops &&
               (ops[o + 1].parentheses > ops[o].parentheses ||
                (ops[o + 1].parentheses == ops[o].parentheses && ops[o + 1].priority > ops[o].priority)))
            o++;
        // Each earlier binary operator still owns one value to its left and unary ones own none,
        // so their count is the index of the left operand. In 1 + 2 * 3 the * has one + before it,
        // giving values[1] and values[2].
        int v = 0;
        for (int p = 0; p < o; p++)
            if (!IsUnary(ops[p].op))
                v++;
        int op = ops[o].op;
        if (v >= nvalues || (!IsUnary(op) && v + 1 >= nvalues))
        {
            PC_ReportError(source, "mising values in #if/#elif");
            return PC_Fail(value);
        }
        eval_operand_t *l = &values[v];
        int removed = v + 1; // the value a binary operator takes away
        if (op == P_LOGIC_NOT)
        {
            l->i = !l->i;
            l->f = !l->f;
            removed = -1;
        }
        else if (op == P_BIN_NOT)
        {
            l->i = ~l->i;
            removed = -1;
        }
        else if (op == P_QUESTIONMARK)
        {
            if (gotquestion)
            {
                PC_ReportError(source, "? after ? in #if/#elif");
                return PC_Fail(value);
            }
            // The condition is kept aside and taken out of the array, which makes the two branches
            // the operands of the colon. For 0 ? 4 : 9 the array becomes 4, 9 and the colon picks
            // 9.
            questionvalue = integer ? l->i : l->f;
            gotquestion = true;
            removed = v;
        }
        else if (op == P_COLON)
        {
            if (!gotquestion)
            {
                PC_ReportError(source, ": without ? in #if/#elif");
                return PC_Fail(value);
            }
            // Only the form for the current mode is switched to the second branch; the other keeps
            // the first branch's value.
            if (questionvalue == 0)
            {
                if (integer)
                    l->i = values[v + 1].i;
                else
                    l->f = values[v + 1].f;
            }
            gotquestion = false;
        }
        else if (!PC_ApplyBinary(source, op, l, &values[v + 1]))
            return PC_Fail(value);
        // Unary operators leave -1 here because they change their value in place. Otherwise the
        // gap is closed so that the index count stays right for the next round.
        if (removed >= 0)
        {
            memmove(&values[removed], &values[removed + 1], (nvalues - removed - 1) * sizeof values[0]);
            nvalues--;
        }
        memmove(&ops[o], &ops[o + 1], (nops - o - 1) * sizeof ops[0]);
        nops--;
    }
    value->intvalue = values[0].i;
    value->floatvalue = values[0].f;
    return 1;
}

// Collects the tokens of an expression; names other than "defined" (and the name it tests)
// are expanded where they stand.
struct eval_gather_t
{
    lex_token_t *first;
    // Points at the field that receives the next token: first while the list is empty, then the
    // last token's next.
    lex_token_t **link;
    // Set from "defined" until the name it tests. An opening parenthesis between them leaves it
    // set, so X in defined(X) is kept as a name.
    bool definedpending;
};

static int PC_GatherToken(pc_source_t *source, eval_gather_t *g, const lex_token_t *token)
{
    if (token->type == TT_NAME)
    {
        if (!strcmp(token->string, "defined"))
            g->definedpending = true;
        else if (g->definedpending)
            g->definedpending = false;
        else
        {
            pc_define_t *define = PC_FindSourceDefine(source, token->string);
            // An unknown name is an error here, unlike in a C preprocessor, where it counts as 0.
            if (!define)
            {
                PC_ReportError(source, "can't evaluate %s, not defined", token->string);
                return 0;
            }
            // Nothing is added to the list in this case; the caller's next read gets the expanded
            // tokens.
            return PC_InsertMacroExpansion(source, token, define) ? 1 : 0;
        }
    }
    else if (token->type != TT_NUMBER && token->type != TT_PUNCTUATION)
    {
        PC_ReportError(source, "can't evaluate %s", token->string);
        return 0;
    }
    lex_token_t *t = (lex_token_t *)BotMemAlloc(sizeof(lex_token_t));
    if (!t)
    {
        PC_ReportError(source, "out of token space");
        return 0;
    }
    // The callers reuse one local token for each read, so the list needs its own copy, and the
    // copied next pointer must be cleared.
    memcpy(t, token, sizeof(lex_token_t));
    t->next = nullptr;
    *g->link = t;
    g->link = &t->next;
    return 1;
}

static void PC_FreeGathered(eval_gather_t *g)
{
    for (lex_token_t *t = g->first; t;)
    {
        lex_token_t *next = t->next;
        BotMemFree(t);
        t = next;
    }
}

// Evaluates only when gathering succeeded and otherwise zeroes the value, so the caller gets a
// defined result either way.
static int PC_FinishEvaluation(pc_source_t *source, eval_gather_t *g, bool ok, bool integer,
                               pc_value_t *value)
{
    if (ok)
        ok = PC_EvaluateExpression(source, g->first, integer, value);
    else
        PC_Fail(value);
    PC_FreeGathered(g);
    return ok;
}

int PC_EvaluateLine(pc_source_t *source, bool integer, pc_value_t *value)
{
    eval_gather_t g = {nullptr, nullptr, false};
    g.link = &g.first;
    lex_token_t token;
    // any records that a token was read, even one that adds nothing to the list, which separates
    // an empty line from a macro with no tokens.
    bool any = false, ok = true;
    while (ok && PC_NextTokenOnLine(source, &token))
    {
        any = true;
        ok = PC_GatherToken(source, &g, &token);
    }
    if (ok && !any)
    {
        PC_ReportError(source, "no value after #if/#elif");
        ok = false;
    }
    return PC_FinishEvaluation(source, &g, ok, integer, value);
}

int PC_EvaluateDollarArgument(pc_source_t *source, bool integer, pc_value_t *value)
{
    eval_gather_t g = {nullptr, nullptr, false};
    g.link = &g.first;
    lex_token_t token;
    if (!PC_NextRawToken(source, &token))
    {
        PC_ReportError(source, "no leading ( after $evalint/$evalfloat");
        return PC_Fail(value);
    }
    if (!PC_NextRawToken(source, &token))
    {
        PC_ReportError(source, "nothing to evaluate");
        return PC_Fail(value);
    }
    bool ok = true;
    // The depth starts at 1 because the opening parenthesis has been consumed. In (1 + (2)) the
    // inner pair goes to 2 and back to 1 and is gathered; the last one reaches 0 and ends the loop
    // without being gathered.
    for (int depth = 1;;)
    {
        if (token.type == TT_PUNCTUATION && token.subtype == P_PARENTHESESOPEN)
            depth++;
        else if (token.type == TT_PUNCTUATION && token.subtype == P_PARENTHESESCLOSE && --depth == 0)
            break;
        if (!PC_GatherToken(source, &g, &token))
        {
            ok = false;
            break;
        }
        if (!PC_NextRawToken(source, &token))
            break;
    }
    return PC_FinishEvaluation(source, &g, ok, integer, value);
}
