// The recording GL and the fake window host.
#include "tests/engine/support/fake_gl.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

#include "engine/renderer/back/kgl_ext_names.h"
#include "engine/renderer/back/kgl_names.h"

// Replaces the GL library and the window system with functions that log their calls and give
// answers a test can set in this one state object. FakeGL_Install resets the state and registers
// the host table; entry points are then looked up by name through FakeHost_ProcAddress, which
// prefers the hand-written fakes over the generated recorders. GL calls are logged in
// fake_gl.calls, window and context calls in fake_gl.host, which a lock guards. Answers must be
// set after FakeGL_Install, as it wipes earlier ones.
fake_gl_state_t fake_gl;

static void FakeGL_Record(const char *name)
{
    fake_gl.calls.push_back(name);
}

// Every entry point without its own recorder records its name and returns zero.
template <typename F> struct fake_gl_recorder;
// Takes the signature from the GL prototype. Output parameters are left untouched, so a caller
// that needs a value written back needs its own fake below.
template <typename R, typename... A> struct fake_gl_recorder<R (*)(A...)>
{
    template <const char *Name> static R Call(A...)
    {
        FakeGL_Record(Name);
        if constexpr (!std::is_void_v<R>)
            return R();
    }
};

// A string literal cannot be a template argument, but a static array can. Each name gets its own
// array and so its own recorder, even where signatures are equal.
#define FAKE_NAME(name) static constexpr char fakeName_##name[] = "gl" #name;
KGL_ENTRY_POINTS(FAKE_NAME)
KGL_EXTENSION_POINTS(FAKE_NAME)
#undef FAKE_NAME

static void APIENTRY Fake_GetIntegerv(GLenum name, GLint *out)
{
    // A name the test did not set reads as 0. Just one value is written, so a query that returns
    // several fills only the first.
    auto found = fake_gl.integers.find(name);
    *out = found == fake_gl.integers.end() ? 0 : found->second;
}

static void APIENTRY Fake_GetFloatv(GLenum name, GLfloat *out)
{
    auto found = fake_gl.floats.find(name);
    *out = found == fake_gl.floats.end() ? 0 : found->second;
}

static const GLubyte *APIENTRY Fake_GetString(GLenum name)
{
    // Any name but the first three gets the extension string. The pointer leads into fake_gl, so
    // changing that string or installing again can make it invalid.
    const std::string *text = name == GL_VENDOR     ? &fake_gl.vendor
                              : name == GL_RENDERER ? &fake_gl.renderer
                              : name == GL_VERSION  ? &fake_gl.version
                                                    : &fake_gl.extensions;
    return reinterpret_cast<const GLubyte *>(text->c_str());
}

static GLenum APIENTRY Fake_GetError()
{
    // Each call hands out one error in the order the test listed them, then GL_NO_ERROR, so a loop
    // that drains errors comes to an end.
    if (fake_gl.errors.empty())
        return GL_NO_ERROR;
    GLenum error = fake_gl.errors.front();
    fake_gl.errors.erase(fake_gl.errors.begin());
    return error;
}

// A format may use fewer than three values, since snprintf ignores the surplus ones.
static void FakeGL_RecordArgs(const char *format, unsigned a, unsigned b = 0, unsigned c = 0)
{
    char text[128];
    snprintf(text, sizeof(text), format, a, b, c);
    fake_gl.calls.push_back(text);
}

static void APIENTRY Fake_Enable(GLenum cap)
{
    FakeGL_RecordArgs("glEnable 0x%x", cap);
}
static void APIENTRY Fake_Disable(GLenum cap)
{
    FakeGL_RecordArgs("glDisable 0x%x", cap);
}
static void APIENTRY Fake_BindTexture(GLenum target, GLuint texture)
{
    FakeGL_RecordArgs("glBindTexture 0x%x %u", target, texture);
}
static void APIENTRY Fake_ActiveTextureARB(GLenum unit)
{
    FakeGL_RecordArgs("glActiveTextureARB 0x%x", unit);
}
static void APIENTRY Fake_ClientActiveTextureARB(GLenum unit)
{
    FakeGL_RecordArgs("glClientActiveTextureARB 0x%x", unit);
}
static void APIENTRY Fake_DepthFunc(GLenum func)
{
    FakeGL_RecordArgs("glDepthFunc 0x%x", func);
}
static void APIENTRY Fake_DepthMask(GLboolean flag)
{
    FakeGL_RecordArgs("glDepthMask %u", flag);
}
static void APIENTRY Fake_BlendFunc(GLenum source, GLenum destination)
{
    FakeGL_RecordArgs("glBlendFunc 0x%x 0x%x", source, destination);
}
static void APIENTRY Fake_AlphaFunc(GLenum func, GLclampf ref)
{
    char text[64];
    // Has its own formatting because the shared helper takes unsigned values and would turn 0.5
    // into 0.
    snprintf(text, sizeof(text), "glAlphaFunc 0x%x %g", func, ref);
    fake_gl.calls.push_back(text);
}
static void APIENTRY Fake_PolygonMode(GLenum face, GLenum mode)
{
    FakeGL_RecordArgs("glPolygonMode 0x%x 0x%x", face, mode);
}
static void APIENTRY Fake_CullFace(GLenum mode)
{
    FakeGL_RecordArgs("glCullFace 0x%x", mode);
}
static void APIENTRY Fake_TexEnvf(GLenum target, GLenum name, GLfloat value)
{
    // The value is usually an enum passed as a float; cast back, GL_MODULATE (8448.0) is logged as
    // 0x2100. A fraction would be dropped.
    FakeGL_RecordArgs("glTexEnvf 0x%x 0x%x 0x%x", target, name, (unsigned)value);
}
static void APIENTRY Fake_TexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                                     GLsizei height, GLint, GLenum, GLenum, const void *)
{
    char text[96];
    // A 64 by 32 RGBA upload at level 0 is logged as "glTexImage2D 0xde1 0 0x1908 64x32". The
    // pixels are not looked at.
    snprintf(text, sizeof(text), "glTexImage2D 0x%x %d 0x%x %dx%d", target, level, internalFormat, width,
             height);
    fake_gl.calls.push_back(text);
}

// The pointer has lost its type, as in a real lookup, and the caller casts it back, so a recorder
// must have the exact GL signature.
struct fake_gl_entry_t
{
    const char *name;
    void *recorder;
};

// Needs the prototypes that GL_GLEXT_PROTOTYPES switches on. They are used only inside decltype,
// so these entries do not need the real GL functions at link time.
#define FAKE_ENTRY(name)                                                                                     \
    {"gl" #name, reinterpret_cast<void *>(&fake_gl_recorder<decltype(&::gl##name)>::Call<fakeName_##name>)},
static const fake_gl_entry_t fake_gl_entries[] = {KGL_ENTRY_POINTS(FAKE_ENTRY)
                                                      KGL_EXTENSION_POINTS(FAKE_ENTRY)};
#undef FAKE_ENTRY

#define FAKE_OWN(name)                                                                                       \
    {                                                                                                        \
        "gl" #name, reinterpret_cast<void *>(&Fake_##name)                                                   \
    }
// A fake written above takes effect only once it is listed here; otherwise a name in the entry
// lists gets the generated recorder, which logs no arguments.
static const fake_gl_entry_t fake_gl_own[] = {
    FAKE_OWN(GetIntegerv),
    FAKE_OWN(GetFloatv),
    FAKE_OWN(GetString),
    FAKE_OWN(GetError),
    FAKE_OWN(Enable),
    FAKE_OWN(Disable),
    FAKE_OWN(BindTexture),
    FAKE_OWN(ActiveTextureARB),
    FAKE_OWN(DepthFunc),
    FAKE_OWN(DepthMask),
    FAKE_OWN(BlendFunc),
    FAKE_OWN(AlphaFunc),
    FAKE_OWN(PolygonMode),
    FAKE_OWN(CullFace),
    FAKE_OWN(TexEnvf),
    FAKE_OWN(TexImage2D),
    FAKE_OWN(ClientActiveTextureARB),
};
#undef FAKE_OWN

// Calls from another thread than the installing one carry " (render thread)".
// The render thread notes its calls while the main thread works.
static std::mutex fake_hostLock;

static void FakeHost_Note(const std::string &text)
{
    // Held over the comparison and the append, so notes from two threads cannot disturb the list.
    std::lock_guard<std::mutex> hold(fake_hostLock);
    bool main = std::this_thread::get_id() == fake_gl.mainThread;
    fake_gl.host.push_back(main ? text : text + " (render thread)");
}

static bool FakeHost_LoadLibrary()
{
    FakeHost_Note("loadLibrary");
    return true;
}

// This table is searched first because its names can also stand in the generated one. An unknown
// name gives null. What is found does not depend on the extension string, so an extension left out
// of it still has its functions.
static void *FakeHost_ProcAddress(const char *name)
{
    for (const fake_gl_entry_t &entry : fake_gl_own)
        if (!strcmp(entry.name, name))
            return entry.recorder;
    for (const fake_gl_entry_t &entry : fake_gl_entries)
        if (!strcmp(entry.name, name))
            return entry.recorder;
    return nullptr;
}

static void FakeHost_UnloadLibrary()
{
    FakeHost_Note("unloadLibrary");
}

static void FakeHost_DesktopMode(sys_display_mode_t *mode)
{
    *mode = fake_gl.desktop;
}

static bool FakeHost_ListedMode(int index, sys_display_mode_t *mode)
{
    // False past the end tells a caller that counts upwards that the list is finished; mode is
    // then left unchanged.
    if (index < 0 || index >= (int)fake_gl.listedModes.size())
        return false;
    *mode = fake_gl.listedModes[index];
    return true;
}

static int FakeHost_ChangeDisplayMode(const sys_display_mode_t *mode)
{
    // Null means going back to the desktop mode, and that uses up none of the scripted results.
    if (!mode)
    {
        FakeHost_Note("restoreDisplay");
        return 0;
    }
    FakeHost_Note("changeDisplay " + std::to_string(mode->width) + "x" + std::to_string(mode->height));
    // With results 1, 0 the first change returns 1 and the second 0; after the list runs out each
    // change returns 0. The attempt is logged whatever the result.
    if (fake_gl.modeChangeResults.empty())
        return 0;
    int result = fake_gl.modeChangeResults.front();
    fake_gl.modeChangeResults.erase(fake_gl.modeChangeResults.begin());
    return result;
}

static int FakeHost_DisplayRefresh()
{
    return 60;
}

static bool FakeHost_CreateWindow(int x, int y, int width, int height, bool fullscreen)
{
    FakeHost_Note("createWindow " + std::to_string(x) + "," + std::to_string(y) + " " +
                  std::to_string(width) + "x" + std::to_string(height) + (fullscreen ? " FS" : " W"));
    return true;
}

static void FakeHost_DestroyWindow()
{
    FakeHost_Note("destroyWindow");
}

static void FakeHost_Minimise()
{
    FakeHost_Note("minimise");
}

// The wanted format is ignored. At most max entries are copied, and the count returned is that of
// the copied ones, not of all formats.
static int FakeHost_DescribeFormats(const sys_pixel_format_t *, sys_pixel_format_t *formats, int max)
{
    int count = (int)fake_gl.formats.size() < max ? (int)fake_gl.formats.size() : max;
    for (int i = 0; i < count; i++)
        formats[i] = fake_gl.formats[i];
    return count;
}

static bool FakeHost_SetFormat(int number)
{
    FakeHost_Note("setFormat " + std::to_string(number));
    return true;
}

static bool FakeHost_CreateContext()
{
    FakeHost_Note("createContext");
    return true;
}

static bool FakeHost_MakeCurrent(bool take)
{
    FakeHost_Note(take ? "makeCurrent" : "release");
    return true;
}

static void FakeHost_DeleteContext()
{
    FakeHost_Note("deleteContext");
}

static void FakeHost_Swap()
{
    FakeHost_Note("swap");
}

static bool FakeHost_SwapInterval(int interval)
{
    // Logged before the answer, so a test sees the attempt even when swapControl is false.
    FakeHost_Note("swapInterval " + std::to_string(interval));
    return fake_gl.swapControl;
}

static bool FakeHost_GetGamma(uint16_t *ramp)
{
    if (!fake_gl.gammaWorks)
        return false;
    // 768 is three channels of 256 entries. When gamma is off, the function has returned already
    // and ramp is untouched.
    memcpy(ramp, fake_gl.gammaRamp.data(), 768 * sizeof(uint16_t));
    return true;
}

static bool FakeHost_SetGamma(const uint16_t *ramp)
{
    // The ramp is kept even when the call reports failure. It does not replace gammaRamp, so
    // FakeHost_GetGamma goes on returning the test's ramp.
    fake_gl.lastSetRamp.assign(ramp, ramp + 768);
    return fake_gl.gammaWorks;
}

// Filled by position, so the order must follow sys_gl_host_t. Neighbours with the same signature
// could be swapped without an error from the compiler.
static const sys_gl_host_t fake_gl_host = {
    "fake",
    FakeHost_LoadLibrary,
    FakeHost_ProcAddress,
    FakeHost_UnloadLibrary,
    FakeHost_DesktopMode,
    FakeHost_ListedMode,
    FakeHost_ChangeDisplayMode,
    FakeHost_DisplayRefresh,
    FakeHost_CreateWindow,
    FakeHost_DestroyWindow,
    FakeHost_Minimise,
    FakeHost_DescribeFormats,
    FakeHost_SetFormat,
    FakeHost_CreateContext,
    FakeHost_MakeCurrent,
    FakeHost_DeleteContext,
    FakeHost_Swap,
    FakeHost_SwapInterval,
    FakeHost_GetGamma,
    FakeHost_SetGamma,
};

void FakeGL_Install()
{
    fake_gl = fake_gl_state_t();
    // Set after the reset, which would clear it. The thread that installs counts as the main one
    // in the host log.
    fake_gl.mainThread = std::this_thread::get_id();
    fake_gl.formats.push_back({0x1 | 0x4 | 0x20, 0, 32, 24, 8});
    fake_gl.integers[GL_MAX_TEXTURE_UNITS_ARB] = 8;
    fake_gl.integers[GL_MAX_TEXTURE_COORDS_ARB] = 8;
    fake_gl.integers[GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS_ARB] = 32;
    fake_gl.integers[GL_MAX_TEXTURE_SIZE] = 4096;
    // A straight ramp: i * 257 spreads 0 to 255 over the full 16 bits, so 128 gives 32896 and 255
    // gives 65535. The channels lie one after another, the third from index 512.
    for (int channel = 0; channel < 3; channel++)
        for (int i = 0; i < 256; i++)
            fake_gl.gammaRamp[channel * 256 + i] = (uint16_t)(i * 257);
    Sys_SetGLHost(&fake_gl_host);
}

void FakeGL_Remove()
{
    // The state stays as it is, so the recorded calls can still be read afterwards.
    Sys_SetGLHost(nullptr);
}

// Matches plain text, so "glEnable" also finds "glEnableClientState"; "glEnable " with the space
// does not. The calls keep their order, and an empty prefix returns them all.
std::vector<std::string> FakeGL_CallsStartingWith(const std::string &prefix)
{
    std::vector<std::string> found;
    for (const std::string &call : fake_gl.calls)
        if (call.compare(0, prefix.size(), prefix) == 0)
            found.push_back(call);
    return found;
}

bool RealGL_Prepare()
{
    // Without a display nothing is changed, and the caller can skip its test.
    if (!getenv("DISPLAY"))
        return false;
    // These select Mesa's software renderer with one worker thread. They must be set before the GL
    // library starts up, and they stay set for the rest of the process.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    setenv("LP_NUM_THREADS", "1", 1);
    Sys_SetGLHost(nullptr);
    return true;
}

// Empties the host log only, under the lock FakeHost_Note takes; the GL calls and the scripted
// answers stay.
void FakeGL_ClearHostCalls()
{
    std::lock_guard<std::mutex> hold(fake_hostLock);
    fake_gl.host.clear();
}
