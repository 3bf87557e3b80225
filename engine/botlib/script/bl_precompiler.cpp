// Precompiler: directives, macro expansion, conditional sections and joined strings.
#include "engine/botlib/script/bl_precompiler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/botlib/script/bl_precompiler_local.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"
#include "engine/shared/k_string.h"

// Turns script text into a stream of tokens with directives carried out, macros replaced and
// neighbouring strings joined. Tokens come from the top of a stack of scripts, but pushed-back
// tokens in source->tokens are read first, and macro expansions and evaluated results re-enter the
// stream that way. PC_NextToken pulls from PC_NextExpandedToken, which pulls raw tokens, hands #
// and $ to PC_Dispatch and drops what lies in a skipped section. The directives share the macro
// table, the condition stack and the skip counter of the source. Open a source before reading and
// close it afterwards; a read returns 0 both at the end of input and after an error.
enum
{
    INDENT_IF = 1,
    INDENT_ELSE = 2,
    INDENT_ELIF = 4,
    INDENT_IFDEF = 8,
    INDENT_IFNDEF = 16,
};

constexpr int MAX_INCLUDE_NAME = 1024; // a "<...>" name is cut off here with an error

// Macros handed to sources when they open, linked through next and owned by this list.
// PC_OpenSource puts copies into the table of the source, so a change here reaches only sources
// opened later.
static pc_define_t *globaldefines;

// ---- Messages ----

static void PC_Report(pc_source_t *source, int level, const char *format, va_list ap)
{
    // vsnprintf cuts a longer message at 1023 characters and still ends it with a zero.
    char text[1024];
    vsnprintf(text, sizeof text, format, ap);
    const lex_script_t *script = source->scriptstack;
    BotPrint(level, "file %s, line %d: %s\n", script ? script->filename : source->filename,
             script ? script->line : 0, text);
}

void PC_ReportError(pc_source_t *source, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    PC_Report(source, PRT_ERROR, format, ap);
    va_end(ap);
}

void PC_ReportWarning(pc_source_t *source, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    PC_Report(source, PRT_WARNING, format, ap);
    va_end(ap);
}

// ---- Tokens ----

// A copy in library memory, or null (reported) when the memory is gone: the read then fails.
static lex_token_t *PC_CopyToken(pc_source_t *source, const lex_token_t *token)
{
    lex_token_t *t = (lex_token_t *)BotMemAlloc(sizeof(lex_token_t));
    if (!t)
    {
        if (source)
            PC_ReportError(source, "out of token space");
        return nullptr;
    }
    memcpy(t, token, sizeof(lex_token_t));
    // The copy must not keep the link of the original, or freeing the copy's list would run on
    // into a list owned elsewhere.
    t->next = nullptr;
    return t;
}

static void PC_FreeTokenList(lex_token_t *t)
{
    while (t)
    {
        // The link is read before the token is freed, as it lies inside the freed block.
        lex_token_t *next = t->next;
        BotMemFree(t);
        t = next;
    }
}

// Puts a copy in front of the pending tokens, so the last token pushed is the first one read. To
// give back several tokens, push them in reverse order.
static void PC_PushBack(pc_source_t *source, const lex_token_t *token)
{
    lex_token_t *t = PC_CopyToken(source, token);
    if (!t)
        return;
    t->next = source->tokens;
    source->tokens = t;
}

// Gives back the token that PC_NextToken saved last. Only one is remembered, so two calls in a row
// would make the same token come up twice. A joined string goes back as one token.
void PC_PushBackLastToken(pc_source_t *source)
{
    PC_PushBack(source, &source->token);
}

// Reads without running directives or expanding macros. Pushed-back tokens are used up before the
// script is touched, and when an included script ends, reading goes on in the script that included
// it.
int PC_NextRawToken(pc_source_t *source, lex_token_t *token)
{
    while (!source->tokens)
    {
        lex_script_t *script = source->scriptstack;
        if (!script)
            return 0;
        if (Lex_NextToken(script, token))
            return 1;
        if (Lex_AtEnd(script))
        {
            // Only conditions opened in the ending script are closed here; those of the including
            // script stay open. Subtracting their skip keeps an unfinished #if 0 in an included
            // file from hiding the rest of the includer.
            while (source->conditions && source->conditions->script == script)
            {
                PC_ReportWarning(source, "missing #endif");
                pc_condition_t *c = source->conditions;
                source->conditions = c->next;
                source->skip -= c->skip;
                BotMemFree(c);
            }
        }
        // The last script stays on the stack, so further calls end here with 0 again and messages
        // can still name its file and line.
        if (!script->next)
            return 0;
        source->scriptstack = script->next;
        Lex_Free(script);
    }
    lex_token_t *t = source->tokens;
    memcpy(token, t, sizeof(lex_token_t));
    source->tokens = t->next;
    BotMemFree(t);
    return 1;
}

// Reads a token only if it belongs to the current line. A token from a later line is pushed back
// with its linescrossed intact, so the next call stops at it too. A backslash is swallowed and
// permits one line crossing: after "a \" a token with linescrossed 1 is still accepted, one with 2
// is not.
int PC_NextTokenOnLine(pc_source_t *source, lex_token_t *token)
{
    int crossline = 0;
    do
    {
        if (!PC_NextRawToken(source, token))
            return 0;
        if (token->linescrossed > crossline)
        {
            PC_PushBack(source, token);
            return 0;
        }
        crossline = 1;
    } while (!strcmp(token->string, "\\"));
    return 1;
}

// Drops the rest of the current line.
static void PC_SkipRestOfLine(pc_source_t *source)
{
    lex_token_t token;
    // The loop ends at the first token of the next line, which PC_NextTokenOnLine has already put
    // back.
    while (PC_NextTokenOnLine(source, &token))
    {
    }
}

// ---- Macro table ----

static int PC_DefineHash(const char *name)
{
    int32_t h = 0;
    // The int8_t cast gives the same hash whether char is signed or not, and the unsigned addition
    // wraps where a signed one would overflow.
    for (int i = 0; name[i]; i++)
        h = (int32_t)((uint32_t)h + (uint32_t)((int8_t)name[i] * (i + 119)));
    return (h ^ (h >> 10) ^ (h >> 20)) & (DEFINEHASHSIZE - 1);
}

static pc_define_t *PC_FindDefine(pc_define_t **table, const char *name)
{
    for (pc_define_t *d = table[PC_DefineHash(name)]; d; d = d->hashnext)
        if (!strcmp(d->name, name))
            return d;
    return nullptr;
}

// Adds at the head of the chain without looking for the same name, so a newer entry hides an older
// one. PC_Directive_define removes the old entry first for that reason.
static void PC_AddDefineToHash(pc_define_t **table, pc_define_t *define)
{
    int hash = PC_DefineHash(define->name);
    define->hashnext = table[hash];
    table[hash] = define;
}

static void PC_FreeDefine(pc_define_t *define)
{
    PC_FreeTokenList(define->parms);
    PC_FreeTokenList(define->tokens);
    BotMemFree(define);
}

static pc_define_t *PC_AllocDefine(const char *name)
{
    int length = (int)strlen(name);
    // The name lives in the same block, right behind the struct, so PC_FreeDefine releases both
    // with one call and must not free the name itself. Clearing the block leaves the lists, both
    // links and numparms empty.
    pc_define_t *d = (pc_define_t *)BotMemAllocCleared(sizeof(pc_define_t) + length + 1);
    if (!d)
        return nullptr;
    d->name = (char *)d + sizeof(pc_define_t);
    memcpy(d->name, name, length + 1);
    return d;
}

static lex_token_t *PC_CopyTokenList(const lex_token_t *list)
{
    // link points at the place where the next copy belongs, so the order is kept without a special
    // case for the first token.
    lex_token_t *first = nullptr, **link = &first;
    for (const lex_token_t *t = list; t; t = t->next)
    {
        *link = PC_CopyToken(nullptr, t);
        if (!*link)
            break;
        link = &(*link)->next;
    }
    return first;
}

// Copies the parameter and body lists as well, so the two defines can be freed independently. next
// and hashnext stay null until the caller links the copy.
static pc_define_t *PC_CopyDefine(const pc_define_t *define)
{
    pc_define_t *d = PC_AllocDefine(define->name);
    if (!d)
        return nullptr;
    d->flags = define->flags;
    d->numparms = define->numparms;
    d->parms = PC_CopyTokenList(define->parms);
    d->tokens = PC_CopyTokenList(define->tokens);
    return d;
}

static int PC_RemoveDefine(pc_source_t *source, const char *name)
{
    int hash = PC_DefineHash(name);
    // Walking the links rather than the entries lets the head of the chain be removed in the same
    // way as an entry further down.
    for (pc_define_t **link = &source->definehash[hash]; *link; link = &(*link)->hashnext)
        if (!strcmp((*link)->name, name))
        {
            pc_define_t *d = *link;
            *link = d->hashnext;
            PC_FreeDefine(d);
            return 1;
        }
    return 0;
}

// Position of a parameter by name, counted from 0, or -1. The same index picks the argument list
// in PC_ExpandMacro.
static int PC_ParmIndex(const pc_define_t *define, const char *name)
{
    int i = 0;
    for (const lex_token_t *p = define->parms; p; p = p->next, i++)
        if (!strcmp(p->string, name))
            return i;
    return -1;
}

// ---- Directives ----

// The token after a directive on its line; with notName, it must be a name (else it is
// pushed back and "<notName>, found <text>" is reported).
static int PC_ReadDirectiveName(pc_source_t *source, lex_token_t *token, const char *missing,
                                const char *notName = nullptr)
{
    if (!PC_NextTokenOnLine(source, token))
    {
        PC_ReportError(source, "%s", missing);
        return 0;
    }
    if (notName && token->type != TT_NAME)
    {
        PC_PushBack(source, token);
        PC_ReportError(source, "%s, found %s", notName, token->string);
        return 0;
    }
    return 1;
}

static int PC_Directive_define(pc_source_t *source)
{
    lex_token_t token;
    if (!PC_ReadDirectiveName(source, &token, "#define without name", "expected name after #define"))
        return 0;
    // The old macro goes before the new one is added, so the table holds one entry for the name.
    if (PC_FindDefine(source->definehash, token.string))
    {
        PC_ReportWarning(source, "redefinition of %s", token.string);
        PC_RemoveDefine(source, token.string);
    }
    pc_define_t *define = PC_AllocDefine(token.string);
    if (!define)
    {
        PC_ReportError(source, "out of token space");
        return 0;
    }
    PC_AddDefineToHash(source->definehash, define);
    // A name alone on its line is a valid macro with an empty body: #ifdef finds it, and using it
    // expands to nothing.
    if (!PC_NextTokenOnLine(source, &token))
        return 1;
    // Equal whitespace pointers mean that nothing stands between the name and the bracket.
    // "#define A(x) x" therefore has one parameter, while "#define A (x)" has none and the body
    // "(x)".
    if (!strcmp(token.string, "(") && token.whitespace_p == token.endwhitespace_p)
    {
        lex_token_t **parmlink = &define->parms;
        bool empty = false; // "()": no parameters
        if (PC_NextTokenOnLine(source, &token))
        {
            empty = !strcmp(token.string, ")");
            if (!empty)
                PC_PushBack(source, &token);
        }
        if (!empty)
        {
            for (;;)
            {
                if (!PC_NextTokenOnLine(source, &token))
                {
                    PC_ReportError(source, "expected define parameter");
                    return 0;
                }
                if (token.type != TT_NAME)
                {
                    PC_ReportError(source, "invalid define parameter");
                    return 0;
                }
                // Names must differ, since PC_ParmIndex finds the first match and a second
                // parameter of the same name could not be reached.
                if (PC_ParmIndex(define, token.string) >= 0)
                {
                    PC_ReportError(source, "two the same define parameters");
                    return 0;
                }
                lex_token_t *p = PC_CopyToken(source, &token);
                if (!p)
                    return 0;
                *parmlink = p;
                parmlink = &p->next;
                define->numparms++;
                if (!PC_NextTokenOnLine(source, &token))
                {
                    PC_ReportError(source, "define parameters not terminated");
                    return 0;
                }
                if (!strcmp(token.string, ")"))
                    break;
                if (strcmp(token.string, ","))
                {
                    PC_ReportError(source, "define not terminated");
                    return 0;
                }
            }
        }
        if (!PC_NextTokenOnLine(source, &token))
            return 1;
    }
    lex_token_t **link = &define->tokens;
    lex_token_t *last = nullptr;
    do
    {
        // The whitespace pointers point into the script text, which is freed when the script ends,
        // while the macro stays in the table. Clearing linescrossed keeps a body spread over
        // continued lines on one line.
        token.whitespace_p = nullptr;
        token.endwhitespace_p = nullptr;
        token.linescrossed = 0;
        // The macro's own name is left out of its body: "#define A A 1" reports the error and
        // keeps just "1". In this loop, continue still goes on to read the next token.
        if (token.type == TT_NAME && !strcmp(token.string, define->name))
        {
            PC_ReportError(source, "recursive define (removed recursion)");
            continue;
        }
        lex_token_t *t = PC_CopyToken(source, &token);
        if (!t)
            return 0;
        *link = t;
        link = &t->next;
        last = t;
    } while (PC_NextTokenOnLine(source, &token));
    // ## joins its two neighbours, so it cannot stand first or last. last is set whenever the body
    // has a token.
    if (define->tokens && (!strcmp(define->tokens->string, "##") || !strcmp(last->string, "##")))
    {
        PC_ReportError(source, "define with misplaced ##");
        return 0;
    }
    return 1;
}

static int PC_Directive_undef(pc_source_t *source)
{
    lex_token_t token;
    if (!PC_ReadDirectiveName(source, &token, "undef without name", "expected name"))
        return 0;
    // The result is ignored, so undefining a name that has no macro is not an error.
    PC_RemoveDefine(source, token.string);
    return 1;
}

// Collapses doubled separators and turns '\' into '/'; refuses names that leave the folder.
static int PC_NormaliseIncludePath(char *path)
{
    // Rewrites in place: out does not get ahead of in, because a step writes one character at
    // most. "a\b//c" becomes "a/b/c".
    char *out = path;
    for (const char *in = path; *in; in++)
    {
        char c = *in == '\\' ? '/' : *in;
        if (c == '/' && out > path && out[-1] == '/')
            continue;
        *out++ = c;
    }
    *out = 0;
    // Refuses rooted names and names with a drive letter. A leading "//" has shrunk to "/" by now
    // and is caught as well.
    if (path[0] == '/' || (path[0] && path[1] == ':'))
        return 0;
    for (const char *p = path; *p;)
    {
        const char *end = strchr(p, '/');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        // Only a whole part equal to ".." is refused: "a/../b" fails, "a/..b" passes.
        if (len == 2 && p[0] == '.' && p[1] == '.')
            return 0;
        p += len + (end ? 1 : 0);
    }
    return 1;
}

static int PC_Directive_include(pc_source_t *source)
{
    lex_token_t token;
    if (!PC_ReadDirectiveName(source, &token, "#include without file name"))
        return 0;
    char path[MAX_INCLUDE_NAME];
    if (token.type == TT_STRING)
    {
        Lex_UnquoteString(token.string);
        K_strncpyz(path, token.string, sizeof path);
    }
    else if (token.type == TT_PUNCTUATION && !strcmp(token.string, "<"))
    {
        path[0] = 0;
        // Between < and > the lexer still splits the name into tokens, so the pieces are put back
        // together until the closing bracket.
        for (;;)
        {
            if (!PC_NextTokenOnLine(source, &token))
            {
                PC_ReportError(source, "#include missing trailing >");
                return 0;
            }
            if (token.type == TT_PUNCTUATION && !strcmp(token.string, ">"))
                break;
            char part[64];
            K_strncpyz(part, token.string, sizeof part);
            // Leaves room for the final zero: 1000 characters plus 23 fit in 1024 bytes, 1000 plus
            // 24 do not.
            if (strlen(path) + strlen(part) >= sizeof path)
            {
                PC_ReportError(source, "#include name too long");
                return 0;
            }
            strcat(path, part);
        }
        if (!path[0])
        {
            PC_ReportError(source, "#include without file name between < >");
            return 0;
        }
    }
    else
    {
        PC_ReportError(source, "#include without file name");
        return 0;
    }
    // Done before the comparison below, so that different spellings of the separators cannot hide
    // that a file is already open.
    if (!PC_NormaliseIncludePath(path))
    {
        PC_ReportError(source, "#include of %s refused: outside the script folder", path);
        return 0;
    }
    for (const lex_script_t *s = source->scriptstack; s; s = s->next)
        if (!K_CompareNoCase(s->filename, path))
        {
            PC_ReportError(source, "%s recursively included", path);
            // Returning 1 leaves out the repeated file and lets reading go on, unlike the other
            // errors here, which end the read.
            return 1;
        }
    lex_script_t *script = Lex_LoadFileInFolder(source->folder, path);
    if (!script)
    {
        PC_ReportError(source, "file %s not found", path);
        return 0;
    }
    // The new script goes on top, so the next raw token comes from it. PC_NextRawToken returns to
    // this script when the included one is used up.
    script->next = source->scriptstack;
    source->scriptstack = script;
    return 1;
}

// Opens a section and adds its skip, 0 or 1, to the counter. Text is read only while the sum is 0:
// an #ifdef that holds inside #if 0 adds 0, so the sum stays 1 and its text is still dropped.
static void PC_PushCondition(pc_source_t *source, int type, int skip)
{
    pc_condition_t *c = (pc_condition_t *)BotMemAlloc(sizeof(pc_condition_t));
    if (!c)
        return;
    c->type = type;
    c->skip = skip;
    // Ties the condition to its file, so an #endif or #else in an included file cannot close a
    // section of the includer.
    c->script = source->scriptstack;
    c->next = source->conditions;
    source->conditions = c;
    source->skip += skip;
}

// Pops a condition of the current script; 0 and *type 0 when there is none.
static int PC_PopCondition(pc_source_t *source, int *type)
{
    pc_condition_t *c = source->conditions;
    if (!c || c->script != source->scriptstack)
    {
        *type = 0;
        return 0;
    }
    *type = c->type;
    int skip = c->skip;
    source->conditions = c->next;
    source->skip -= skip;
    BotMemFree(c);
    return 1;
}

static int PC_Directive_ifdefcommon(pc_source_t *source, int type)
{
    lex_token_t token;
    if (!PC_ReadDirectiveName(source, &token, "#ifdef without name", "expected name after #ifdef"))
        return 0;
    int defined = PC_FindDefine(source->definehash, token.string) != nullptr;
    // For a name without a macro, #ifdef pushes skip 1 and #ifndef pushes skip 0.
    PC_PushCondition(source, type, type == INDENT_IFDEF ? !defined : defined);
    return 1;
}

static int PC_Directive_ifdef(pc_source_t *source)
{
    return PC_Directive_ifdefcommon(source, INDENT_IFDEF);
}

static int PC_Directive_ifndef(pc_source_t *source)
{
    return PC_Directive_ifdefcommon(source, INDENT_IFNDEF);
}

static int PC_Directive_if(pc_source_t *source)
{
    pc_value_t value;
    // If the expression cannot be evaluated, no condition is pushed and the read fails.
    if (!PC_EvaluateLine(source, 1, &value))
        return 0;
    PC_PushCondition(source, INDENT_IF, value.intvalue == 0);
    return 1;
}

static int PC_Directive_elif(pc_source_t *source)
{
    int type;
    // The previous branch is closed first, which also takes its skip off the counter. type is 0
    // when this script has no open condition.
    PC_PopCondition(source, &type);
    if (!type || type == INDENT_ELSE)
    {
        PC_ReportError(source, "misplaced #elif");
        return 0;
    }
    pc_value_t value;
    if (!PC_EvaluateLine(source, 1, &value))
        return 0;
    PC_PushCondition(source, INDENT_ELIF, value.intvalue == 0);
    return 1;
}

static int PC_Directive_else(pc_source_t *source)
{
    pc_condition_t *c = source->conditions;
    // Read before the pop, which frees the condition.
    int skip = c && c->script == source->scriptstack ? c->skip : 0;
    int type;
    PC_PopCondition(source, &type);
    if (!type)
    {
        PC_ReportError(source, "misplaced #else");
        return 0;
    }
    if (type == INDENT_ELSE)
    {
        PC_ReportError(source, "#else after #else");
        return 0;
    }
    // After "#if 0" the popped skip was 1, so this branch gets 0 and its text is read.
    PC_PushCondition(source, INDENT_ELSE, !skip);
    return 1;
}

static int PC_Directive_endif(pc_source_t *source)
{
    int type;
    if (!PC_PopCondition(source, &type))
    {
        PC_ReportError(source, "misplaced #endif");
        return 0;
    }
    return 1;
}

// Returning 0 makes the token read that met the directive fail as well.
static int PC_Directive_line(pc_source_t *source)
{
    PC_ReportError(source, "#line directive not supported");
    return 0;
}

static int PC_Directive_error(pc_source_t *source)
{
    lex_token_t token;
    // Starts the text as empty, because the read below can fail before it writes to the token.
    token.string[0] = 0;
    PC_NextRawToken(source, &token);
    PC_ReportError(source, "#error directive: %s", token.string);
    return 0;
}

static int PC_Directive_pragma(pc_source_t *source)
{
    // Only a warning: the line is dropped and reading goes on.
    PC_ReportWarning(source, "#pragma directive not supported");
    PC_SkipRestOfLine(source);
    return 1;
}

// Pushes the result as a number token, and a "-" in front of it when it is negative.
static void PC_PushResult(pc_source_t *source, bool integer, const pc_value_t *value)
{
    lex_token_t token;
    // Clearing leaves linescrossed at 0, so the result counts as part of the current line when it
    // is read back.
    memset(&token, 0, sizeof token);
    const lex_script_t *script = source->scriptstack;
    if (script)
    {
        token.line = script->line;
        token.whitespace_p = script->script_p;
        token.endwhitespace_p = script->script_p;
    }
    token.type = TT_NUMBER;
    bool negative;
    if (integer)
    {
        negative = value->intvalue < 0;
        // Widened before the sign changes, since -2147483648 has no positive counterpart in 32
        // bits; 2147483648 does fit the unsigned intvalue.
        int64_t magnitude = negative ? -(int64_t)value->intvalue : value->intvalue;
        snprintf(token.string, sizeof token.string, "%lld", (long long)magnitude);
        token.subtype = TT_DECIMAL | TT_INTEGER | TT_LONG;
        token.intvalue = (uint32_t)magnitude;
        token.floatvalue = (double)magnitude;
    }
    else
    {
        negative = value->floatvalue < 0;
        double magnitude = negative ? -value->floatvalue : value->floatvalue;
        // Only the text is rounded to two decimals: 3.14159 gives "3.14", while floatvalue keeps
        // the full number.
        snprintf(token.string, sizeof token.string, "%1.2f", magnitude);
        token.subtype = TT_DECIMAL | TT_FLOAT | TT_LONG;
        token.floatvalue = magnitude;
        // Converting a double beyond the range of uint32_t is undefined, so larger values are set
        // to the maximum.
        token.intvalue = magnitude < 4294967296.0 ? (uint32_t)magnitude : 0xFFFFFFFFu;
    }
    // The number goes first and the sign second, because the last token pushed is read first: -5
    // comes back as "-" and then "5".
    PC_PushBack(source, &token);
    if (negative)
    {
        strcpy(token.string, "-");
        token.type = TT_PUNCTUATION;
        token.subtype = P_SUB;
        token.intvalue = 0;
        token.floatvalue = 0;
        PC_PushBack(source, &token);
    }
}

// #eval, #evalfloat, $evalint and $evalfloat: evaluate, then push the result back.
static int PC_EvaluateAndPush(pc_source_t *source, bool integer,
                              int (*evaluate)(pc_source_t *, bool, pc_value_t *))
{
    pc_value_t value;
    // The function passed in decides where the expression is read from; integer picks the kind of
    // arithmetic and the form of the pushed number.
    if (!evaluate(source, integer, &value))
        return 0;
    PC_PushResult(source, integer, &value);
    return 1;
}

static int PC_Directive_eval(pc_source_t *source)
{
    return PC_EvaluateAndPush(source, true, PC_EvaluateLine);
}

static int PC_Directive_evalfloat(pc_source_t *source)
{
    return PC_EvaluateAndPush(source, false, PC_EvaluateLine);
}

static int PC_Dollar_evalint(pc_source_t *source)
{
    return PC_EvaluateAndPush(source, true, PC_EvaluateDollarArgument);
}

static int PC_Dollar_evalfloat(pc_source_t *source)
{
    return PC_EvaluateAndPush(source, false, PC_EvaluateDollarArgument);
}

// Pairs a name, written without its # or $, with its handler. A handler returns 1 to let reading
// go on and 0 to make the current token read fail.
struct pc_directive_t
{
    const char *name;
    int (*func)(pc_source_t *source);
};

static const pc_directive_t directives[] = {
    {"if", PC_Directive_if},           {"ifdef", PC_Directive_ifdef},         {"ifndef", PC_Directive_ifndef},
    {"elif", PC_Directive_elif},       {"else", PC_Directive_else},           {"endif", PC_Directive_endif},
    {"include", PC_Directive_include}, {"define", PC_Directive_define},       {"undef", PC_Directive_undef},
    {"line", PC_Directive_line},       {"error", PC_Directive_error},         {"pragma", PC_Directive_pragma},
    {"eval", PC_Directive_eval},       {"evalfloat", PC_Directive_evalfloat},
};

static const pc_directive_t dollardirectives[] = {
    {"evalint", PC_Dollar_evalint},
    {"evalfloat", PC_Dollar_evalfloat},
};

// define, undef and include do nothing inside a skipped region; the rest runs so that
// conditionals nest.
static bool PC_SkippedDirective(int (*func)(pc_source_t *))
{
    return func == PC_Directive_define || func == PC_Directive_undef || func == PC_Directive_include;
}

// Reads the name after the mark and runs its handler. The table size comes from the array type, so
// an entry added to a table is found without a count to keep in step.
template <size_t N>
static int PC_Dispatch(pc_source_t *source, const pc_directive_t (&table)[N], char mark, bool pushUnknown)
{
    lex_token_t token;
    if (!PC_NextRawToken(source, &token))
    {
        PC_ReportError(source, "found %c without name", mark);
        return 0;
    }
    // The name must stand on the same line as the mark. A token from a later line goes back, so it
    // is not lost.
    if (token.linescrossed > 0)
    {
        PC_PushBack(source, &token);
        PC_ReportError(source, "found %c at end of line", mark);
        return 0;
    }
    if (token.type == TT_NAME)
        for (const pc_directive_t &d : table)
            if (!strcmp(d.name, token.string))
            {
                // Only the name has been read here. The rest of the line comes up as ordinary
                // tokens, which PC_NextExpandedToken drops while skip is above 0.
                if (source->skip > 0 && PC_SkippedDirective(d.func))
                    return 1;
                return d.func(source);
            }
    if (pushUnknown)
        PC_PushBack(source, &token);
    PC_ReportError(source, "unknown precompiler directive %s", token.string);
    return 0;
}

// ---- Macro expansion ----

static int PC_CollectMacroArguments(pc_source_t *source, const pc_define_t *define, lex_token_t **parms)
{
    lex_token_t token;
    // Cleared before the first return, because the caller frees all the lists when this fails. A
    // parameter without an argument stays null and expands to nothing.
    for (int i = 0; i < define->numparms; i++)
        parms[i] = nullptr;
    if (!PC_NextRawToken(source, &token))
    {
        PC_ReportError(source, "define %s missing parms", define->name);
        return 0;
    }
    if (strcmp(token.string, "("))
    {
        PC_PushBack(source, &token);
        PC_ReportError(source, "define %s missing parms", define->name);
        return 0;
    }
    if (define->numparms > MAX_DEFINEPARMS)
    {
        PC_ReportError(source, "define with more than %d parameters", MAX_DEFINEPARMS);
        return 0;
    }
    for (int i = 0;; i++)
    {
        // Reached after a comma that follows the last parameter: for F(x), the call F(1,2) stops
        // here with i = 1.
        if (i >= define->numparms)
        {
            PC_ReportWarning(source, "define %s has too many parms", define->name);
            return 0;
        }
        lex_token_t **link = &parms[i];
        // Counts open brackets inside the argument. In F((a,b),c) the first comma is met at depth
        // 1 and copied, the second at depth 0 and ends the argument; the last bracket takes depth
        // to -1 and ends the call.
        int depth = 0;
        bool done = false;
        for (;;)
        {
            if (!PC_NextRawToken(source, &token))
            {
                PC_ReportError(source, "define %s incomplete", define->name);
                return 0;
            }
            if (!strcmp(token.string, ","))
            {
                if (depth == 0)
                {
                    if (!parms[i])
                        PC_ReportWarning(source, "too many comma's");
                    break;
                }
            }
            else if (!strcmp(token.string, "("))
                depth++;
            else if (!strcmp(token.string, ")"))
            {
                if (--depth < 0)
                {
                    if (i == define->numparms - 1 && !parms[i])
                        PC_ReportWarning(source, "too few define parms");
                    done = true;
                    break;
                }
            }
            lex_token_t *t = PC_CopyToken(source, &token);
            if (!t)
                return 0;
            *link = t;
            link = &t->next;
        }
        if (done)
            return 1;
    }
}

// The argument's token texts joined without separators, in quotes.
static void PC_QuoteArgument(lex_token_t *out, const lex_token_t *arg)
{
    strcpy(out->string, "\"");
    size_t length = 1;
    for (const lex_token_t *t = arg; t; t = t->next)
    {
        size_t l = strlen(t->string);
        // Keeps two bytes for the closing quote and the zero. A token that does not fit ends the
        // text; it is not cut in half.
        if (length + l >= MAX_TOKEN - 1)
            break;
        memcpy(out->string + length, t->string, l);
        length += l;
    }
    out->string[length++] = '"';
    out->string[length] = 0;
    out->type = TT_STRING;
    // For strings, subtype holds the length with both quotes, which StringTokenLength relies on:
    // "ab" has 4.
    out->subtype = (int)length;
}

// A string token's length with both quotes: its subtype, since an escape may have put a
// zero byte inside the text.
static int StringTokenLength(const lex_token_t *t)
{
    // A value outside the possible range is not taken as a length; the text is measured instead.
    if (t->subtype >= 2 && t->subtype < MAX_TOKEN)
        return t->subtype;
    return (int)strlen(t->string);
}

// Appends the second string to the first, dropping the inner quotes; 0 when too long.
static int PC_JoinStrings(lex_token_t *t1, const lex_token_t *t2)
{
    int l1 = StringTokenLength(t1), l2 = StringTokenLength(t2);
    if (l1 < 1 || l2 < 1 || l1 + l2 - 2 > MAX_TOKEN - 1)
        return 0;
    // Overwrites the closing quote of the first string and leaves out the opening quote of the
    // second. With "ab" and "cd", both of length 4, three bytes go to index 3 and the result has
    // length 6.
    memcpy(t1->string + l1 - 1, t2->string + 1, l2 - 1);
    t1->string[l1 + l2 - 2] = 0;
    t1->subtype = l1 + l2 - 2;
    return 1;
}

static int PC_PasteTokens(lex_token_t *t1, const lex_token_t *t2)
{
    size_t l1 = strlen(t1->string), l2 = strlen(t2->string);
    // The first token must be a name for a number to follow: foo ## 12 gives foo12 with subtype 5,
    // while 12 ## foo is refused.
    if (t1->type == TT_NAME && (t2->type == TT_NAME || t2->type == TT_NUMBER))
    {
        if (l1 + l2 > MAX_TOKEN - 1)
            return 0;
        memcpy(t1->string + l1, t2->string, l2 + 1);
        t1->subtype = (int)(l1 + l2);
        return 1;
    }
    if (t1->type == TT_STRING && t2->type == TT_STRING)
        return PC_JoinStrings(t1, t2);
    return 0;
}

// Builds the expansion of define, for the macro name token name, into *first.
static int PC_ExpandMacro(pc_source_t *source, const lex_token_t *name, const pc_define_t *define,
                          lex_token_t **first)
{
    lex_token_t *parms[MAX_DEFINEPARMS];
    *first = nullptr;
    // Must come before the arguments are collected, as they are written into the fixed parms
    // array.
    if (define->numparms > MAX_DEFINEPARMS)
    {
        PC_ReportError(source, "define with more than %d parameters", MAX_DEFINEPARMS);
        return 0;
    }
    // A macro without parameters does not look for a bracket, so a "(" after its name stays in the
    // stream.
    if (define->numparms && !PC_CollectMacroArguments(source, define, parms))
    {
        for (int i = 0; i < define->numparms; i++)
            PC_FreeTokenList(parms[i]);
        return 0;
    }
    int ok = 1;
    lex_token_t **link = first;
    // Adds a marked copy to the result. The copy takes the line of the macro name, so messages
    // point to the place of use, and its expansion history plus this macro, which
    // PC_InsertMacroExpansion checks. PC_InsertMacroExpansion has already refused a name at
    // MAX_EXPANSION_DEPTH.
    auto append = [&](const lex_token_t *t)
    {
        lex_token_t *c = PC_CopyToken(source, t);
        if (!c)
        {
            ok = 0;
            return;
        }
        c->line = name->line;
        c->linescrossed = 0;
        c->expansiondepth = name->expansiondepth;
        memcpy(c->expandedfrom, name->expandedfrom, sizeof c->expandedfrom);
        c->expandedfrom[c->expansiondepth++] = define;
        *link = c;
        link = &c->next;
    };
    for (const lex_token_t *t = define->tokens; t && ok; t = t->next)
    {
        int parm = t->type == TT_NAME ? PC_ParmIndex(define, t->string) : -1;
        if (parm >= 0)
        {
            // The argument is copied for each use, so a parameter may appear several times in the
            // body; the collected lists are freed after the loop.
            for (const lex_token_t *a = parms[parm]; a && ok; a = a->next)
                append(a);
            continue;
        }
        // # with a parameter behind it becomes one string token. The step at the end of the branch
        // passes over the parameter name, which would otherwise be inserted as well.
        if (!strcmp(t->string, "#") && t->type == TT_PUNCTUATION)
        {
            int quoted = t->next && t->next->type == TT_NAME ? PC_ParmIndex(define, t->next->string) : -1;
            if (quoted >= 0)
            {
                lex_token_t q = *t;
                PC_QuoteArgument(&q, parms[quoted]);
                append(&q);
                t = t->next;
            }
            else
                PC_ReportWarning(source, "stringizing operator without define parameter");
            continue;
        }
        append(t);
    }
    for (int i = 0; i < define->numparms; i++)
        PC_FreeTokenList(parms[i]);
    // Token pasting: "a ## b" becomes one token.
    for (lex_token_t *t = *first; ok && t; t = t->next)
    {
        // Stays on the same token after a merge, so chains work: a ## b ## c becomes ab and then
        // abc.
        while (t->next && t->next->next && !strcmp(t->next->string, "##") && t->next->type == TT_PUNCTUATION)
        {
            lex_token_t *op = t->next, *t2 = op->next;
            if (!PC_PasteTokens(t, t2))
            {
                PC_ReportError(source, "can't merge %s with %s", t->string, t2->string);
                ok = 0;
                break;
            }
            t->next = t2->next;
            BotMemFree(op);
            BotMemFree(t2);
        }
    }
    // The caller gets a complete expansion or none; a partial list is freed here.
    if (!ok)
    {
        PC_FreeTokenList(*first);
        *first = nullptr;
    }
    return ok;
}

// Expands a macro name into the pushed-back tokens, so that it is read next.
int PC_InsertMacroExpansion(pc_source_t *source, const lex_token_t *name, const pc_define_t *define)
{
    // Macros are compared by address along the token's history. If A expands to B and B to A, the
    // second A carries both A and B and is refused, which stops an endless loop.
    for (int i = 0; i < name->expansiondepth; i++)
        if (name->expandedfrom[i] == define)
        {
            PC_ReportError(source, "recursive expansion of define %s", define->name);
            return 0;
        }
    if (name->expansiondepth >= MAX_EXPANSION_DEPTH)
    {
        PC_ReportError(source, "define %s nested too deeply", define->name);
        return 0;
    }
    lex_token_t *first;
    if (!PC_ExpandMacro(source, name, define, &first))
        return 0;
    // An empty expansion is a success that adds no tokens; the caller simply reads on.
    if (first)
    {
        lex_token_t *last = first;
        while (last->next)
            last = last->next;
        // The expansion goes in front of the tokens already waiting, so text after the macro keeps
        // its place.
        last->next = source->tokens;
        source->tokens = first;
    }
    return 1;
}

// The macro stays owned by the table; the pointer is good until the macro is undefined or
// redefined, or the source is closed.
pc_define_t *PC_FindSourceDefine(pc_source_t *source, const char *name)
{
    return PC_FindDefine(source->definehash, name);
}

// The next token with directives run, skipped sections dropped and macros expanded.
static int PC_NextExpandedToken(pc_source_t *source, lex_token_t *token)
{
    for (;;)
    {
        if (!PC_NextRawToken(source, token))
            return 0;
        // Checked before the skip test, as #else and #endif must still be seen inside a skipped
        // section to end it.
        if (token->type == TT_PUNCTUATION && token->subtype == P_PRECOMP)
        {
            if (!PC_Dispatch(source, directives, '#', false))
                return 0;
            continue;
        }
        if (token->type == TT_PUNCTUATION && token->subtype == P_DOLLAR)
        {
            if (!PC_Dispatch(source, dollardirectives, '$', true))
                return 0;
            continue;
        }
        // Also drops numbers that #eval or $evalint pushed back from within a skipped section.
        if (source->skip > 0)
            continue;
        if (token->type == TT_NAME)
        {
            pc_define_t *define = PC_FindDefine(source->definehash, token->string);
            if (define)
            {
                if (!PC_InsertMacroExpansion(source, token, define))
                    return 0;
                // Goes round again instead of returning, so macros and directives in the expansion
                // are handled when its tokens are read.
                continue;
            }
        }
        return 1;
    }
}

int PC_NextToken(pc_source_t *source, lex_token_t *token)
{
    if (!PC_NextExpandedToken(source, token))
        return 0;
    // Strings that follow each other join, in a loop: a long run must not deepen the stack.
    lex_token_t next;
    // Needs one token beyond the string to know that the run is over; that token is pushed back.
    // If the input ends there, the string joined so far is returned.
    while (token->type == TT_STRING && PC_NextExpandedToken(source, &next))
    {
        if (next.type != TT_STRING)
        {
            PC_PushBack(source, &next);
            break;
        }
        if (!PC_JoinStrings(token, &next))
        {
            PC_ReportError(source, "string longer than MAX_TOKEN %d\n", MAX_TOKEN);
            return 0;
        }
    }
    // Saved for PC_PushBackLastToken.
    memcpy(&source->token, token, sizeof(lex_token_t));
    return 1;
}

// ---- Reading helpers ----

int PC_RequireString(pc_source_t *source, const char *text)
{
    lex_token_t token;
    if (!PC_NextToken(source, &token))
    {
        PC_ReportError(source, "couldn't find expected %s", text);
        return 0;
    }
    if (strcmp(token.string, text))
    {
        PC_ReportError(source, "expected %s, found %s", text, token.string);
        return 0;
    }
    return 1;
}

int PC_RequireTokenKind(pc_source_t *source, int type, int subtype, lex_token_t *token)
{
    if (!PC_NextToken(source, token))
    {
        PC_ReportError(source, "couldn't read expected token");
        return 0;
    }
    char message[MAX_TOKEN_MESSAGE];
    if (Lex_TokenKindMismatch(token, type, subtype, true, message, sizeof message))
    {
        // The message goes through "%s" because it may hold text from the script, where a percent
        // sign would be taken as a format.
        PC_ReportError(source, "%s", message);
        return 0;
    }
    return 1;
}

int PC_RequireAnyToken(pc_source_t *source, lex_token_t *token)
{
    if (!PC_NextToken(source, token))
    {
        PC_ReportError(source, "couldn't read expected token");
        return 0;
    }
    return 1;
}

// Takes the next token if its text matches and puts it back otherwise. After a mismatch the source
// still remembers that token, so a call to PC_PushBackLastToken would make it come up twice.
int PC_TakeIfString(pc_source_t *source, const char *text)
{
    lex_token_t token;
    if (!PC_NextToken(source, &token))
        return 0;
    if (!strcmp(token.string, text))
        return 1;
    PC_PushBack(source, &token);
    return 0;
}

// ---- Sources ----

static pc_source_t *PC_NewSource(lex_script_t *script)
{
    pc_source_t *source = (pc_source_t *)BotMemAllocCleared(sizeof(pc_source_t));
    if (!source)
        return nullptr;
    source->definehash = (pc_define_t **)BotMemAllocCleared(DEFINEHASHSIZE * sizeof(pc_define_t *));
    if (!source->definehash)
    {
        BotMemFree(source);
        return nullptr;
    }
    K_strncpyz(source->filename, script->filename, sizeof source->filename);
    // Later #include lines are looked up in this folder.
    K_strncpyz(source->folder, script->folder, sizeof source->folder);
    source->scriptstack = script;
    return source;
}

pc_source_t *PC_OpenSource(const char *filename)
{
    lex_script_t *script = Lex_LoadFile(filename);
    if (!script)
        return nullptr;
    pc_source_t *source = PC_NewSource(script);
    if (!source)
    {
        Lex_Free(script);
        return nullptr;
    }
    // Copies let a script undefine or redefine a global macro for itself alone, and let
    // PC_CloseSource free the whole table. The list runs through next, the table through hashnext.
    for (const pc_define_t *d = globaldefines; d; d = d->next)
    {
        pc_define_t *copy = PC_CopyDefine(d);
        if (copy)
            PC_AddDefineToHash(source->definehash, copy);
    }
    return source;
}

static void PC_FreeDefineTable(pc_define_t **table)
{
    for (int i = 0; i < DEFINEHASHSIZE; i++)
        while (table[i])
        {
            pc_define_t *d = table[i];
            table[i] = d->hashnext;
            PC_FreeDefine(d);
        }
    BotMemFree(table);
}

// Frees the scripts still on the stack, the pending tokens, the macros and the open conditions.
// The source pointer must not be used afterwards, nor macros found through PC_FindSourceDefine.
void PC_CloseSource(pc_source_t *source)
{
    while (source->scriptstack)
    {
        lex_script_t *s = source->scriptstack;
        source->scriptstack = s->next;
        Lex_Free(s);
    }
    PC_FreeTokenList(source->tokens);
    PC_FreeDefineTable(source->definehash);
    while (source->conditions)
    {
        pc_condition_t *c = source->conditions;
        source->conditions = c->next;
        BotMemFree(c);
    }
    BotMemFree(source);
}

void PC_SetScriptFolder(const char *folder)
{
    Lex_SetFolder(folder);
}

// The name is first copied to path, which must have room for 64 bytes and gives the caller the
// name that was opened. The folder is set before loading, and it is not set back afterwards.
pc_source_t *PC_OpenBotFile(const char *filename, char path[64])
{
    K_strncpyz(path, filename, 64);
    PC_SetScriptFolder("botfiles");
    pc_source_t *source = PC_OpenSource(path);
    if (!source)
        BotPrint(PRT_ERROR, "counldn't load %s\n", path);
    return source;
}

// ---- Global defines ----

static pc_define_t *PC_ParseDefineText(const char *text)
{
    // The text is what would follow "#define", such as "NAME 1", because the directive handler is
    // called directly and reads the name first.
    lex_script_t *script = Lex_LoadMemory(text, (int)strlen(text), "*extern");
    if (!script)
        return nullptr;
    pc_source_t *source = PC_NewSource(script);
    if (!source)
    {
        Lex_Free(script);
        return nullptr;
    }
    pc_define_t *define = nullptr;
    // This source was made without the global macros, so the one entry in its table is the macro
    // just parsed.
    if (PC_Directive_define(source))
        for (int i = 0; i < DEFINEHASHSIZE && !define; i++)
            if (source->definehash[i])
            {
                define = source->definehash[i];
                // Taken out of the table before the source is closed, as PC_CloseSource frees what
                // is still in it.
                source->definehash[i] = define->hashnext;
                define->hashnext = nullptr;
            }
    PC_CloseSource(source);
    return define;
}

int PC_RegisterGlobalDefine(const char *text)
{
    pc_define_t *define = PC_ParseDefineText(text);
    if (!define)
        return 0;
    define->next = globaldefines;
    globaldefines = define;
    return 1;
}

// Sources that are open keep their own copies and are not affected. The list ends up empty, so a
// second call does nothing.
void PC_DiscardGlobalDefines()
{
    while (globaldefines)
    {
        pc_define_t *next = globaldefines->next;
        PC_FreeDefine(globaldefines);
        globaldefines = next;
    }
}
