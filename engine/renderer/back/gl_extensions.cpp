// The extension probe: which extensions the renderer uses, their entry points and flags.
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/core/cvar.h"

#include <cstring>

// Finds out which OpenGL features the renderer may use and records the answers in gl_config,
// gl_extensions and the kgl entry pointers. GLW_ProbeExtensions drives the work: it reads the
// driver's unit limits, stops there if a cvar turns extensions off, and otherwise goes through the
// extensions in turn, checking the name, in many cases a cvar, and then looking up the entry
// points. A name counts as present only if a space or the end of the string follows it, so one
// that runs on into a longer name does not match. A GL context must be current and
// gl_config.extensions_string filled beforehand.
bool GLW_HasExtension(const char *extensions, const char *name)
{
    const char *found = strstr(extensions, name);
    if (!found)
        return false;
    char after = found[strlen(name)];
    return after == ' ' || after == '\0';
}

static bool GLW_Has(const char *name)
{
    return GLW_HasExtension(gl_config.extensions_string, name);
}

static int GLW_CvarInt(const char *name, const char *defaultValue)
{
    return re_services.Cvar_Get(name, defaultValue, CVAR_ARCHIVE | CVAR_LATCH)->integer;
}

// Binds one extension entry point through the host's lookup; true when it answered.
#define GLW_BIND(name)                                                                                       \
    (kgl##name = reinterpret_cast<decltype(kgl##name)>(host->procAddress("gl" #name))) != nullptr,

static void GLW_ProbeCompression()
{
    // Starts from none because the test further down reads this field to decide whether the older
    // S3 extension is still worth trying.
    gl_config.textureCompression = TC_NONE;
    int wanted = GLW_CvarInt("r_ext_compressed_textures", "0");
    if (GLW_Has("GL_ARB_texture_compression") && GLW_Has("GL_EXT_texture_compression_s3tc"))
    {
        if (wanted)
        {
            gl_config.textureCompression = TC_S3TC_DXT;
            re_services.Printf(PRINT_DEVELOPER, "...using GL_EXT_texture_compression_s3tc\n");
        }
        else
            re_services.Printf(PRINT_DEVELOPER, "...ignoring GL_EXT_texture_compression_s3tc\n");
    }
    else
        re_services.Printf(PRINT_DEVELOPER, "...GL_EXT_texture_compression_s3tc not found\n");
    // This point is also passed when the first extension was present but turned off; the same cvar
    // then turns off the second one too.
    if (gl_config.textureCompression != TC_NONE)
        return;
    if (!GLW_Has("GL_S3_s3tc"))
        re_services.Printf(PRINT_DEVELOPER, "...GL_S3_s3tc not found\n");
    else if (wanted)
    {
        gl_config.textureCompression = TC_S3;
        re_services.Printf(PRINT_DEVELOPER, "...using GL_S3_s3tc\n");
    }
    else
        re_services.Printf(PRINT_DEVELOPER, "...ignoring GL_S3_s3tc\n");
}

static void GLW_ProbeMultitexture(const sys_gl_host_t *host)
{
    // Cleared before any early return, so a null kglActiveTextureARB reliably means no
    // multitexture, even after an earlier probe had bound it.
    kglMultiTexCoord2fARB = nullptr;
    kglActiveTextureARB = nullptr;
    kglClientActiveTextureARB = nullptr;
    if (!GLW_Has("GL_ARB_multitexture"))
    {
        re_services.Printf(PRINT_DEVELOPER, "...GL_ARB_multitexture not found\n");
        return;
    }
    if (!GLW_CvarInt("r_ext_multitexture", "1"))
    {
        re_services.Printf(PRINT_DEVELOPER, "...ignoring GL_ARB_multitexture\n");
        return;
    }
    // GLW_BIND expands to an assignment, a null test and a trailing comma, so a list of entry
    // points becomes an array initializer. The assignments are the purpose and the array only
    // gives them a place to stand. The macro also needs a local named host in scope.
    bool bound[] = {KGL_MULTITEXTURE(GLW_BIND)};
    (void)bound;
    if (!kglActiveTextureARB)
        return;
    GLint units = 0;
    kglGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
    // At most two units are used: a driver with 8 is recorded as 2, while one with a single unit
    // is recorded as 1 and turned away below.
    gl_config.maxActiveTextures = units > 2 ? 2 : units;
    if (gl_config.maxActiveTextures < 2)
    {
        // The pointers were bound by now, so they are cleared again to keep the null test
        // truthful.
        kglMultiTexCoord2fARB = nullptr;
        kglActiveTextureARB = nullptr;
        kglClientActiveTextureARB = nullptr;
        re_services.Printf(PRINT_DEVELOPER, "...not using GL_ARB_multitexture, < 2 texture units\n");
        return;
    }
    re_services.Printf(PRINT_DEVELOPER, "...using GL_ARB_multitexture (%d of %d units)\n",
                       gl_config.maxActiveTextures, units);
}

// The "using / ignoring / not found" pattern of an extension behind one cvar; true to use it.
static bool GLW_Wanted(const char *extension, const char *cvar, const char *defaultValue,
                       const char *absentText = nullptr)
{
    if (!GLW_Has(extension))
    {
        if (absentText)
            re_services.Printf(PRINT_DEVELOPER, "%s", absentText);
        else
            re_services.Printf(PRINT_DEVELOPER, "...%s not found\n", extension);
        return false;
    }
    // Any nonzero value means yes, so the vertex buffer cvar's default of 2 enables it just as 1
    // would.
    if (!GLW_CvarInt(cvar, defaultValue))
    {
        re_services.Printf(PRINT_DEVELOPER, "...ignoring %s\n", extension);
        return false;
    }
    return true;
}

void GLW_ProbeExtensions()
{
    const sys_gl_host_t *host = Sys_GLHost();
    // The units the driver really has, so that no call names a unit past its limit.
    GLint coords = 0, images = 0;
    // Read ahead of the r_allowExtensions test, so the limits are recorded even when extensions
    // are turned off.
    kglGetIntegerv(GL_MAX_TEXTURE_COORDS_ARB, &coords);
    kglGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS_ARB, &images);
    // A driver that does not know the newer limit leaves 0 here, and the fixed-function unit count
    // stands in.
    if (coords <= 0)
        kglGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &coords);
    gl_extensions.maxTextureCoords = coords;
    // Never lower than the coordinate count: 8 coordinates and no answer for images gives 8, while
    // 8 and 32 gives 32.
    gl_extensions.maxTextureImageUnits = images > coords ? images : coords;
    if (!re_services.Cvar_Get("r_allowExtensions", "1", CVAR_ARCHIVE | CVAR_LATCH)->integer)
    {
        re_services.Printf(PRINT_ALL, "* IGNORING OPENGL EXTENSIONS *\n");
        // Everything below is skipped, so its flags and pointers keep the values they had before
        // the call.
        return;
    }
    re_services.Printf(PRINT_DEVELOPER, "Initializing OpenGL extensions\n");

    if (GLW_Has("GL_EXT_draw_range_elements"))
    {
        bool bound[] = {KGL_RANGE_ELEMENTS(GLW_BIND)};
        (void)bound;
    }
    if (GLW_Has("GL_EXT_multi_draw_arrays"))
    {
        bool bound[] = {KGL_MULTI_DRAW(GLW_BIND)};
        (void)bound;
    }
    GLW_ProbeCompression();

    gl_config.textureEnvAddAvailable = 0;
    // The name lacks its GL_ prefix but still matches, because the search finds it inside the
    // prefixed name and tests only the character after it.
    if (!GLW_Has("EXT_texture_env_add"))
        re_services.Printf(PRINT_DEVELOPER, "...GL_EXT_texture_env_add not found\n");
    else if (GLW_CvarInt("r_ext_texture_env_add", "1"))
    {
        gl_config.textureEnvAddAvailable = 1;
        re_services.Printf(PRINT_DEVELOPER, "...using GL_EXT_texture_env_add\n");
    }
    else
        re_services.Printf(PRINT_DEVELOPER, "...ignoring GL_EXT_texture_env_add\n");

    GLW_ProbeMultitexture(host);

    // Flag and pointers are both reset first, so an absent or ignored extension leaves nothing
    // behind from an earlier probe.
    gl_extensions.vertexBufferObjects = 0;
#define GLW_CLEAR(name) kgl##name = nullptr;
    KGL_VERTEX_BUFFER(GLW_CLEAR)
    if (GLW_Wanted("GL_ARB_vertex_buffer_object", "r_ext_vertex_buffer_object", "2"))
    {
        bool bound[] = {KGL_VERTEX_BUFFER(GLW_BIND)};
        (void)bound;
        gl_extensions.vertexBufferObjects = 1;
        re_services.Printf(PRINT_DEVELOPER, "...using GL_ARB_vertex_buffer_object\n");
    }

    // Swap control is the host's; it is looked up without an extension string.
    if (host->setSwapInterval(0))
    {
        re_services.Printf(PRINT_ALL, "...using WGL_EXT_swap_control\n");
        // The test call has just set the interval to 0 whatever the cvar holds, so the cvar is
        // marked as changed for the code that applies it.
        re_services.Cvar_Get("r_swapInterval", "0", CVAR_ARCHIVE | CVAR_LATCH)->modified = true;
    }
    else
        re_services.Printf(PRINT_ALL, "...WGL_EXT_swap_control not found\n");

    if (GLW_Wanted("GL_EXT_compiled_vertex_array", "r_ext_compiled_vertex_array", "1"))
    {
        re_services.Printf(PRINT_DEVELOPER, "...using GL_EXT_compiled_vertex_array\n");
        bool bound[] = {KGL_COMPILED_ARRAYS(GLW_BIND)};
        // These results are checked, unlike those of the other lists: a missing entry point among
        // the first two is an error rather than a silent null.
        if (!bound[0] || !bound[1])
            re_services.Error(0, "bad getprocaddress");
    }

    gl_extensions.anisotropicFiltering = 0;
    if (GLW_Wanted("GL_EXT_texture_filter_anisotropic", "r_ext_texture_filter_anisotropic", "0"))
    {
        // Starts at 0 so that a query that writes nothing counts as unsupported.
        GLfloat maximum = 0;
        kglGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maximum);
        gl_extensions.maxAnisotropy = maximum;
        if (maximum > 0)
        {
            gl_extensions.anisotropicFiltering = 1;
            re_services.Printf(PRINT_DEVELOPER, "...using GL_EXT_texture_filter_anisotropic (max: %i)\n",
                               (int)maximum);
        }
        else
        {
            gl_extensions.maxAnisotropy = 0;
            re_services.Printf(PRINT_DEVELOPER,
                               "...GL_EXT_texture_filter_anisotropic not properly supported!\n");
        }
    }

    // Stays 0 unless all four extensions are present and the cvar allows them; vertex and fragment
    // programs are of use only together with the objects and the language.
    gl_extensions.shaderObjects = 0;
    if (GLW_Has("GL_ARB_shader_objects") && GLW_Has("GL_ARB_fragment_shader") &&
        GLW_Has("GL_ARB_vertex_shader") && GLW_Has("GL_ARB_shading_language_100"))
    {
        if (GLW_CvarInt("r_ext_vertex_shader", "1"))
        {
            re_services.Printf(PRINT_DEVELOPER, "...using GL_ARB_vertex_shader\n");
            bool objects[] = {KGL_SHADER_OBJECTS(GLW_BIND)};
            bool vertex[] = {KGL_VERTEX_SHADER(GLW_BIND)};
            (void)objects;
            (void)vertex;
            gl_extensions.shaderObjects = 1;
        }
        else
            re_services.Printf(PRINT_DEVELOPER, "...ignoring GL_ARB_vertex_shader\n");
    }
    else
        re_services.Printf(PRINT_DEVELOPER, "...GL_ARB_vertex_shader\n");

    if (GLW_Wanted("GL_EXT_framebuffer_object", "r_ext_framebuffer_object", "1",
                   "...GL_EXT_framebuffer_object\n"))
    {
        re_services.Printf(PRINT_DEVELOPER, "...using GL_EXT_framebuffer_object\n");
        // No flag is kept for these. R_CreatePostProcessTargets tests kglGenFramebuffersEXT
        // itself.
        bool bound[] = {KGL_FRAMEBUFFER(GLW_BIND)};
        (void)bound;
    }

    // Looked up without a name or cvar test. One missing entry point is enough for the message,
    // and the break keeps it to a single line.
    bool queries[] = {KGL_OCCLUSION_QUERY(GLW_BIND)};
    for (bool found : queries)
        if (!found)
        {
            re_services.Printf(PRINT_DEVELOPER, "Ignoring GL_ARB_occlusion_query\n");
            break;
        }
}
