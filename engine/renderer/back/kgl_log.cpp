// The logging wrappers of the KGL binding and the enumerant names they print.
#include "engine/renderer/back/kgl_local.h"

#include <type_traits>

// Driver entry of an entry point with its own pointer type.
#define KGL_DRIVER(name) reinterpret_cast<decltype(&::gl##name)>(KGL_DriverEntry(KGL_##name))

// Pairs a GL value with its printed text. KGL_EnumName compares whole values, while Log_Clear uses
// the same pair with a single mask bit as the value.
struct kgl_enum_name_t
{
    GLenum value;
    const char *name;
};

// The eight comparison functions fill 0x200 to 0x207 without a gap, so Log_DepthFunc needs no hex
// fallback for a valid argument.
static const kgl_enum_name_t kgl_depthFuncs[] = {
    {0x200, "GL_NEVER"},   {0x201, "GL_LESS"},     {0x202, "GL_EQUAL"},  {0x203, "GL_LEQUAL"},
    {0x204, "GL_GREATER"}, {0x205, "GL_NOTEQUAL"}, {0x206, "GL_GEQUAL"}, {0x207, "GL_ALWAYS"},
};
static const kgl_enum_name_t kgl_primitives[] = {
    {0, "GL_POINTS"},     {1, "GL_LINES"},          {2, "GL_LINE_LOOP"},    {3, "GL_LINE_STRIP"},
    {4, "GL_TRIANGLES"},  {5, "GL_TRIANGLE_STRIP"}, {6, "GL_TRIANGLE_FAN"}, {7, "GL_QUADS"},
    {8, "GL_QUAD_STRIP"}, {9, "GL_POLYGON"},
};
// Shared by glEnable, glDisable and the client state calls, whose values do not overlap here. A
// capability without a row is logged as hex: lighting, 0x0B50, prints as 0xb50.
static const kgl_enum_name_t kgl_capabilities[] = {
    {0x0B44, "GL_CULL_FACE"},           {0x0B71, "GL_DEPTH_TEST"},   {0x0B90, "GL_STENCIL_TEST"},
    {0x0BC0, "GL_ALPHA_TEST"},          {0x0BE2, "GL_BLEND"},        {0x0DE1, "GL_TEXTURE_2D"},
    {0x3000, "GL_CLIP_PLANE0"},         {0x8074, "GL_VERTEX_ARRAY"}, {0x8076, "GL_COLOR_ARRAY"},
    {0x8078, "GL_TEXTURE_COORD_ARRAY"},
};
static const kgl_enum_name_t kgl_dataTypes[] = {
    {0x1400, "GL_BYTE"}, {0x1401, "GL_UNSIGNED_BYTE"}, {0x1402, "GL_SHORT"}, {0x1403, "GL_UNSIGNED_SHORT"},
    {0x1404, "GL_INT"},  {0x1405, "GL_UNSIGNED_INT"},  {0x1406, "GL_FLOAT"}, {0x140A, "GL_DOUBLE"},
};
// Factors without a row, such as 0x301, are printed as hex by Log_BlendFunc.
static const kgl_enum_name_t kgl_blendFactors[] = {
    {0, "GL_ZERO"},
    {1, "GL_ONE"},
    {0x302, "GL_SRC_ALPHA"},
    {0x303, "GL_ONE_MINUS_SRC_ALPHA"},
    {0x304, "GL_DST_ALPHA"},
    {0x306, "GL_DST_COLOR"},
    {0x307, "GL_ONE_MINUS_DST_COLOR"},
};

// The name of value in the table; otherwise "!!! UNKNOWN !!!" or, with hexFallback, "0x%x".
template <size_t N>
static const char *KGL_EnumName(const kgl_enum_name_t (&table)[N], GLenum value, bool hexFallback)
{
    // The search is linear and the first match wins; the returned text is a literal that stays
    // valid.
    for (const kgl_enum_name_t &row : table)
        if (row.value == value)
            return row.name;
    if (!hexFallback)
        return "!!! UNKNOWN !!!";
    // Each thread has one buffer per table size N, and the next fallback for that size overwrites
    // it, so copy the text before a second lookup. Sixteen bytes hold the longest result,
    // "0xffffffff", with its terminator.
    static thread_local char hex[16];
    snprintf(hex, sizeof(hex), "0x%x", value);
    return hex;
}

// Entry points without their own text log their name.
template <int I, typename F> struct kgl_plain_wrapper;
template <int I, typename R, typename... A> struct kgl_plain_wrapper<I, R (*)(A...)>
{
    static R Call(A... args)
    {
        // The log must be open here. KGL_ApplyCallLogging opens it before it installs a wrapper.
        fprintf(kgl_logFile, "%s\n", KGL_EntryName(static_cast<kgl_entry_t>(I)));
        // The driver's address comes from the binding table and not from the kgl pointer, which
        // now holds this wrapper and would recurse without end. It is not null, because wrappers
        // are installed only where the driver has an entry. Returning the call directly also works
        // when R is void.
        return reinterpret_cast<R (*)(A...)>(KGL_DriverEntry(static_cast<kgl_entry_t>(I)))(args...);
    }
};

// The trailing comma separates the array elements as the list expands.
#define KGL_PLAIN(name) reinterpret_cast<void *>(&kgl_plain_wrapper<KGL_##name, decltype(&::gl##name)>::Call),
// Built from the same list as kgl_entry_t, so an entry's value is its index here.
static void *const kgl_plainWrappers[KGL_ENTRY_COUNT] = {KGL_ENTRY_POINTS(KGL_PLAIN)};
#undef KGL_PLAIN

// This and the following Log_ functions log first and then pass their arguments on unchanged.
// Their signatures must match GL's exactly: the address is stored as void *, so the compiler
// cannot catch a difference.
static void APIENTRY Log_AlphaFunc(GLenum func, GLclampf ref)
{
    fprintf(kgl_logFile, "glAlphaFunc( 0x%x, %f )\n", func, ref);
    KGL_DRIVER(AlphaFunc)(func, ref);
}

static void APIENTRY Log_Begin(GLenum mode)
{
    fprintf(kgl_logFile, "glBegin( %s )\n", KGL_EnumName(kgl_primitives, mode, true));
    KGL_DRIVER(Begin)(mode);
}

static void APIENTRY Log_BindTexture(GLenum target, GLuint texture)
{
    fprintf(kgl_logFile, "glBindTexture( 0x%x, %u )\n", target, texture);
    KGL_DRIVER(BindTexture)(target, texture);
}

// Both names may come from the same fallback buffer. For 0x301 and 0x305 the copy keeps the first
// text; without it the line would show 0x305 twice.
static void APIENTRY Log_BlendFunc(GLenum source, GLenum destination)
{
    const char *sourceName = KGL_EnumName(kgl_blendFactors, source, true);
    char sourceText[32];
    snprintf(sourceText, sizeof(sourceText), "%s", sourceName); // the hex fallback buffer is reused
    fprintf(kgl_logFile, "glBlendFunc( %s, %s )\n", sourceText,
            KGL_EnumName(kgl_blendFactors, destination, true));
    KGL_DRIVER(BlendFunc)(source, destination);
}

static void APIENTRY Log_CallList(GLuint list)
{
    fprintf(kgl_logFile, "glCallList( %u )\n", list);
    KGL_DRIVER(CallList)(list);
}

// A mask can hold several bits, so each is tested in turn: 0x4100 logs "glClear( 0x4100 =
// GL_COLOR_BUFFER_BIT GL_DEPTH_BUFFER_BIT )". The names carry their own trailing space, and a bit
// without a row shows only in the hex value.
static void APIENTRY Log_Clear(GLbitfield mask)
{
    static const kgl_enum_name_t bits[] = {
        {0x4000, "GL_COLOR_BUFFER_BIT "},
        {0x100, "GL_DEPTH_BUFFER_BIT "},
        {0x400, "GL_STENCIL_BUFFER_BIT "},
        {0x200, "GL_ACCUM_BUFFER_BIT "},
    };
    fprintf(kgl_logFile, "glClear( 0x%x = ", mask);
    for (const kgl_enum_name_t &bit : bits)
        if (mask & bit.value)
            fputs(bit.name, kgl_logFile);
    fputs(")\n", kgl_logFile);
    KGL_DRIVER(Clear)(mask);
}

static void APIENTRY Log_ClearDepth(GLclampd depth)
{
    fprintf(kgl_logFile, "glClearDepth( %f )\n", depth);
    KGL_DRIVER(ClearDepth)(depth);
}

static void APIENTRY Log_ClearStencil(GLint s)
{
    fprintf(kgl_logFile, "glClearStencil( %d )\n", s);
    KGL_DRIVER(ClearStencil)(s);
}

static void APIENTRY Log_Color4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a)
{
    fprintf(kgl_logFile, "glColor4f( %f,%f,%f,%f )\n", r, g, b, a);
    KGL_DRIVER(Color4f)(r, g, b, a);
}

// Reads four floats from v for the log, as the driver does, so v must point to at least four.
static void APIENTRY Log_Color4fv(const GLfloat *v)
{
    fprintf(kgl_logFile, "glColor4fv( %f,%f,%f,%f )\n", v[0], v[1], v[2], v[3]);
    KGL_DRIVER(Color4fv)(v);
}

// The address is logged as the word MEM, which keeps logs of different runs comparable. The stride
// is printed as given, and 0 means tightly packed.
static void APIENTRY Log_ColorPointer(GLint size, GLenum type, GLsizei stride, const void *pointer)
{
    fprintf(kgl_logFile, "glColorPointer( %d, %s, %d, MEM )\n", size,
            KGL_EnumName(kgl_dataTypes, type, false), stride);
    KGL_DRIVER(ColorPointer)(size, type, stride, pointer);
}

static void APIENTRY Log_TexCoordPointer(GLint size, GLenum type, GLsizei stride, const void *pointer)
{
    fprintf(kgl_logFile, "glTexCoordPointer( %d, %s, %d, MEM )\n", size,
            KGL_EnumName(kgl_dataTypes, type, false), stride);
    KGL_DRIVER(TexCoordPointer)(size, type, stride, pointer);
}

static void APIENTRY Log_VertexPointer(GLint size, GLenum type, GLsizei stride, const void *pointer)
{
    fprintf(kgl_logFile, "glVertexPointer( %d, %s, %d, MEM )\n", size,
            KGL_EnumName(kgl_dataTypes, type, false), stride);
    KGL_DRIVER(VertexPointer)(size, type, stride, pointer);
}

static void APIENTRY Log_CullFace(GLenum mode)
{
    fprintf(kgl_logFile, "glCullFace( %s )\n", mode == GL_FRONT ? "GL_FRONT" : "GL_BACK");
    KGL_DRIVER(CullFace)(mode);
}

static void APIENTRY Log_DepthFunc(GLenum func)
{
    fprintf(kgl_logFile, "glDepthFunc( %s )\n", KGL_EnumName(kgl_depthFuncs, func, false));
    KGL_DRIVER(DepthFunc)(func);
}

// GLboolean is a byte, so values from 2 to 255 can arrive; they are named as out of range and
// still passed on.
static void APIENTRY Log_DepthMask(GLboolean flag)
{
    const char *text = flag == 0 ? "GL_FALSE" : flag == 1 ? "GL_TRUE" : "OUT OF RANGE FOR BOOLEAN";
    fprintf(kgl_logFile, "glDepthMask( %s )\n", text);
    KGL_DRIVER(DepthMask)(flag);
}

static void APIENTRY Log_DepthRange(GLclampd zNear, GLclampd zFar)
{
    fprintf(kgl_logFile, "glDepthRange( %f, %f )\n", zNear, zFar);
    KGL_DRIVER(DepthRange)(zNear, zFar);
}

static void APIENTRY Log_Disable(GLenum cap)
{
    fprintf(kgl_logFile, "glDisable( %s )\n", KGL_EnumName(kgl_capabilities, cap, true));
    KGL_DRIVER(Disable)(cap);
}

static void APIENTRY Log_Enable(GLenum cap)
{
    fprintf(kgl_logFile, "glEnable( %s )\n", KGL_EnumName(kgl_capabilities, cap, true));
    KGL_DRIVER(Enable)(cap);
}

static void APIENTRY Log_DisableClientState(GLenum cap)
{
    fprintf(kgl_logFile, "glDisableClientState( %s )\n", KGL_EnumName(kgl_capabilities, cap, true));
    KGL_DRIVER(DisableClientState)(cap);
}

static void APIENTRY Log_EnableClientState(GLenum cap)
{
    fprintf(kgl_logFile, "glEnableClientState( %s )\n", KGL_EnumName(kgl_capabilities, cap, true));
    KGL_DRIVER(EnableClientState)(cap);
}

// The count is the number of indices, not of primitives: 12 triangles log as "glDrawElements(
// GL_TRIANGLES, 36, GL_UNSIGNED_INT, MEM )".
static void APIENTRY Log_DrawElements(GLenum mode, GLsizei count, GLenum type, const void *indices)
{
    const char *modeName = KGL_EnumName(kgl_primitives, mode, true);
    char modeText[32];
    snprintf(modeText, sizeof(modeText), "%s", modeName);
    fprintf(kgl_logFile, "glDrawElements( %s, %d, %s, MEM )\n", modeText, count,
            KGL_EnumName(kgl_dataTypes, type, false));
    KGL_DRIVER(DrawElements)(mode, count, type, indices);
}

static void APIENTRY Log_Hint(GLenum target, GLenum mode)
{
    fprintf(kgl_logFile, "glHint( 0x%x, 0x%x )\n", target, mode);
    KGL_DRIVER(Hint)(target, mode);
}

static void APIENTRY Log_PolygonMode(GLenum face, GLenum mode)
{
    fprintf(kgl_logFile, "glPolygonMode( 0x%x, 0x%x )\n", face, mode);
    KGL_DRIVER(PolygonMode)(face, mode);
}

static void APIENTRY Log_Scissor(GLint x, GLint y, GLsizei width, GLsizei height)
{
    fprintf(kgl_logFile, "glScissor( %d, %d, %d, %d )\n", x, y, width, height);
    KGL_DRIVER(Scissor)(x, y, width, height);
}

static void APIENTRY Log_Viewport(GLint x, GLint y, GLsizei width, GLsizei height)
{
    fprintf(kgl_logFile, "glViewport( %d, %d, %d, %d )\n", x, y, width, height);
    KGL_DRIVER(Viewport)(x, y, width, height);
}

// An enumerant passed as a float is logged in decimal: GL_MODULATE, 0x2100, appears as
// 8448.000000.
static void APIENTRY Log_TexEnvf(GLenum target, GLenum pname, GLfloat param)
{
    fprintf(kgl_logFile, "glTexEnvf( 0x%x, 0x%x, %f )\n", target, pname, param);
    KGL_DRIVER(TexEnvf)(target, pname, param);
}

static void APIENTRY Log_TexParameterf(GLenum target, GLenum pname, GLfloat param)
{
    fprintf(kgl_logFile, "glTexParameterf( 0x%x, 0x%x, %f )\n", target, pname, param);
    KGL_DRIVER(TexParameterf)(target, pname, param);
}

// The integer form prints hex, so the same GL_MODULATE appears as 0x2100 and can be looked up
// directly.
static void APIENTRY Log_TexEnvi(GLenum target, GLenum pname, GLint param)
{
    fprintf(kgl_logFile, "glTexEnvi( 0x%x, 0x%x, 0x%x )\n", target, pname, param);
    KGL_DRIVER(TexEnvi)(target, pname, param);
}

static void APIENTRY Log_TexParameteri(GLenum target, GLenum pname, GLint param)
{
    fprintf(kgl_logFile, "glTexParameteri( 0x%x, 0x%x, 0x%x )\n", target, pname, param);
    KGL_DRIVER(TexParameteri)(target, pname, param);
}

// Entry points whose line shows their arguments.
#define KGL_WORDY(name)                                                                                      \
    {                                                                                                        \
        KGL_##name, reinterpret_cast<void *>(&Log_##name)                                                    \
    }
// Rows are found by their entry field, not by position, so their order is free.
static const struct
{
    kgl_entry_t entry;
    void *wrapper;
} kgl_wordyWrappers[] = {
    KGL_WORDY(AlphaFunc),
    KGL_WORDY(Begin),
    KGL_WORDY(BindTexture),
    KGL_WORDY(BlendFunc),
    KGL_WORDY(CallList),
    KGL_WORDY(Clear),
    KGL_WORDY(ClearDepth),
    KGL_WORDY(ClearStencil),
    KGL_WORDY(Color4f),
    KGL_WORDY(Color4fv),
    KGL_WORDY(ColorPointer),
    KGL_WORDY(TexCoordPointer),
    KGL_WORDY(VertexPointer),
    KGL_WORDY(CullFace),
    KGL_WORDY(DepthFunc),
    KGL_WORDY(DepthMask),
    KGL_WORDY(DepthRange),
    KGL_WORDY(Disable),
    KGL_WORDY(Enable),
    KGL_WORDY(DisableClientState),
    KGL_WORDY(EnableClientState),
    KGL_WORDY(DrawElements),
    KGL_WORDY(Hint),
    KGL_WORDY(PolygonMode),
    KGL_WORDY(Scissor),
    KGL_WORDY(Viewport),
    KGL_WORDY(TexEnvf),
    KGL_WORDY(TexParameterf),
    KGL_WORDY(TexEnvi),
    KGL_WORDY(TexParameteri),
};
#undef KGL_WORDY

// Runs once per entry point with a driver address when logging is switched on, not on each GL
// call, so a linear search is enough. KGL_Begin finds Log_Begin, while KGL_End has no row and gets
// the plain wrapper.
void *KGL_LoggingWrapper(kgl_entry_t entry)
{
    for (const auto &row : kgl_wordyWrappers)
        if (row.entry == entry)
            return row.wrapper;
    // The plain table covers all entries, including those with a row above, so removing a row
    // reduces that call's log line to its name. The entry must be below KGL_ENTRY_COUNT.
    return kgl_plainWrappers[entry];
}
