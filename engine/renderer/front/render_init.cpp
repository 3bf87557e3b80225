// Renderer start-up: its cvars and commands, the GL context and default state, the GL
// error check, registration and shutdown, and the gfxinfo and glslinfo reports.
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/front/screenshot.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/models.h"
#include "engine/renderer/front/skins.h"
#include "engine/renderer/front/fonts.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/effects.h"
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/core/cvar.h"
#include "engine/renderer/shared/lookup_tables.h"
#include "engine/renderer/back/video_modes.h"

#include <cstring>
#include <strings.h>

// Brings the renderer up and down and reports on its configuration. One table ties each cvar's
// default, flags and optional range to the pointer in r_cvars that receives it, and a second ties
// command names to handlers. RE_PrepareRegistration runs R_Init, which clears the shared state,
// declares the cvars, allocates the back-end frames, opens the GL context and then starts the
// registries. The cvars come before the frames and the context because both steps read them.
// r_globals.registered is raised at the very end, and RE_Shutdown lowers it after the back end is
// drained and the textures are freed. gl_config is not cleared by R_Init, which lets a kept window
// be reused.
struct render_cvar_def_t
{
    const char *name;
    // Defaults are text even for numeric cvars; the integer and float forms are read from the
    // record after registration.
    const char *defaultValue;
    unsigned flags;
    // When false, the two limits and the integral flag are ignored, so the zeros in such rows do
    // not mean a range of 0 to 0.
    bool ranged;
    float minimum;
    float maximum;
    bool integral;
    // Address of the pointer in r_cvars that registration fills. A row that names the wrong slot
    // would leave its own slot unset and overwrite another cvar's pointer.
    cvar_record_t **record;
};

// In registration order.
static const render_cvar_def_t r_cvarDefs[RENDER_CVAR_COUNT] = {
    {"r_allowExtensions", "1", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.allowExtensions},
    {"r_ext_compressed_textures", "0", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false,
     &r_cvars.ext_compressed_textures},
    {"r_ext_multitexture", "1", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.ext_multitexture},
    {"r_ext_compiled_vertex_array", "1", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false,
     &r_cvars.ext_compiled_vertex_array},
    {"r_ext_texture_env_add", "1", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false,
     &r_cvars.ext_texture_env_add},
    {"r_ext_vertex_buffer_object", "2", CVAR_ARCHIVE | CVAR_LATCH, true, 0, 2, true,
     &r_cvars.ext_vertex_buffer_object},
    {"r_ext_framebuffer_object", "1", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false,
     &r_cvars.ext_framebuffer_object},
    {"r_ext_vertex_shader", "1", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.ext_vertex_shader},
    {"r_picmip", "0", CVAR_ARCHIVE | CVAR_LATCH, true, 0, 1, true, &r_cvars.picmip},
    {"r_ext_texture_filter_anisotropic", "0", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false,
     &r_cvars.ext_texture_filter_anisotropic},
    {"r_ext_max_anisotropy", "2", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.ext_max_anisotropy},
    {"r_roundImagesDown", "1", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.roundImagesDown},
    {"r_colorMipLevels", "0", CVAR_LATCH, false, 0, 0, false, &r_cvars.colorMipLevels},
    {"r_detailtextures", "1", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.detailtextures},
    {"r_texturebits", "0", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.texturebits},
    {"r_colorbits", "0", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.colorbits},
    {"r_stencilbits", "8", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.stencilbits},
    {"r_depthbits", "0", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.depthbits},
    {"r_overBrightBits", "0", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.overBrightBits},
    {"r_ignorehwgamma", "0", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.ignorehwgamma},
    {"r_mode", "3", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.mode},
    {"r_fullscreen", "1", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.fullscreen},
    {"r_minimize", "0", 0, false, 0, 0, false, &r_cvars.minimize},
    {"r_customwidth", "0", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.customwidth},
    {"r_customheight", "0", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.customheight},
    {"r_custompixelAspect", "1", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.custompixelAspect},
    {"r_simpleMipMaps", "0", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.simpleMipMaps},
    {"r_vertexLight", "0", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.vertexLight},
    {"r_uifullscreen", "0", 0, false, 0, 0, false, &r_cvars.uifullscreen},
    {"r_subdivisions", "4", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.subdivisions},
    {"r_smp", "0", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.smp},
    {"r_stereoEnabled", "0", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.stereoEnabled},
    {"r_greyscale", "0", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.greyscale},
    {"r_displayRefresh", "0", CVAR_LATCH, true, 0, 200, true, &r_cvars.displayRefresh},
    {"r_fullbright", "0", CVAR_LATCH | CVAR_CHEAT, false, 0, 0, false, &r_cvars.fullbright},
    {"r_mapOverBrightBits", "0", CVAR_LATCH, false, 0, 0, false, &r_cvars.mapOverBrightBits},
    {"r_intensity", "1", CVAR_LATCH, false, 0, 0, false, &r_cvars.intensity},
    {"r_singleShader", "0", CVAR_LATCH | CVAR_CHEAT, false, 0, 0, false, &r_cvars.singleShader},
    {"r_lodCurveError", "250", CVAR_ARCHIVE | CVAR_CHEAT, false, 0, 0, false, &r_cvars.lodCurveError},
    {"r_lodbias", "0", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.lodbias},
    {"r_flares", "0", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.flares},
    {"r_znear", "1", CVAR_CHEAT, true, 0.001f, 200, false, &r_cvars.znear},
    {"r_zproj", "64", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.zproj},
    {"r_stereoSeparation", "64", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.stereoSeparation},
    {"r_ignoreGLErrors", "1", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.ignoreGLErrors},
    {"r_fastsky", "0", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.fastsky},
    {"r_inGameVideo", "1", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.inGameVideo},
    {"r_drawSun", "0", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.drawSun},
    {"r_dynamiclight", "1", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.dynamiclight},
    {"r_dlightBacks", "1", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.dlightBacks},
    {"r_finish", "0", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.finish},
    {"r_textureMode", "GL_LINEAR_MIPMAP_LINEAR", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.textureMode},
    {"r_swapInterval", "0", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.swapInterval},
    {"r_gamma", "1.0", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.gamma},
    {"r_facePlaneCull", "1", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.facePlaneCull},
    {"r_railWidth", "16", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.railWidth},
    {"r_railCoreWidth", "6", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.railCoreWidth},
    {"r_railSegmentLength", "32", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.railSegmentLength},
    {"r_primitives", "0", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.primitives},
    {"r_ambientScale", "0.6", CVAR_CHEAT, false, 0, 0, false, &r_cvars.ambientScale},
    {"r_directedScale", "1", CVAR_CHEAT, false, 0, 0, false, &r_cvars.directedScale},
    {"r_anaglyphMode", "0", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.anaglyphMode},
    {"r_minEntityLight", "1.5", CVAR_ARCHIVE, true, 0, 2, false, &r_cvars.minEntityLight},
    {"r_bloom", "1", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.bloom},
    {"r_autobump", "1", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.autobump},
    {"r_dof", "0", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.dof},
    {"r_dofscale", "2", CVAR_ARCHIVE, true, 0, 10, false, &r_cvars.dofscale},
    {"r_dofblend", "0.5", CVAR_ARCHIVE, true, 0.001f, 1, false, &r_cvars.dofblend},
    {"r_simpleshaders", "0", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.simpleshaders},
    {"r_glsl_debug", "0", CVAR_ARCHIVE | CVAR_LATCH | CVAR_CHEAT, false, 0, 0, false, &r_cvars.glsl_debug},
    {"r_maxstaticverts", "1500000", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.maxstaticverts},
    {"r_decals", "1", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.decals},
    {"r_fancywater", "1", CVAR_ARCHIVE | CVAR_LATCH, false, 0, 0, false, &r_cvars.fancywater},
    {"r_fogdensity", "0.0", CVAR_ARCHIVE | CVAR_CHEAT, false, 0, 0, false, &r_cvars.fogdensity},
    {"r_fog_r", "0.25", CVAR_ARCHIVE | CVAR_CHEAT, false, 0, 0, false, &r_cvars.fog_r},
    {"r_fog_g", "0.25", CVAR_ARCHIVE | CVAR_CHEAT, false, 0, 0, false, &r_cvars.fog_g},
    {"r_fog_b", "0.25", CVAR_ARCHIVE | CVAR_CHEAT, false, 0, 0, false, &r_cvars.fog_b},
    {"r_showImages", "0", CVAR_TEMP, false, 0, 0, false, &r_cvars.showImages},
    {"r_debuglight", "0", CVAR_TEMP, false, 0, 0, false, &r_cvars.debuglight},
    {"r_debugSort", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.debugSort},
    {"r_printShaders", "0", 0, false, 0, 0, false, &r_cvars.printShaders},
    {"r_saveFontData", "0", 0, false, 0, 0, false, &r_cvars.saveFontData},
    {"r_nocurves", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.nocurves},
    {"r_drawworld", "1", CVAR_CHEAT, false, 0, 0, false, &r_cvars.drawworld},
    {"r_lightmap", "0", 0, false, 0, 0, false, &r_cvars.lightmap},
    {"r_portalOnly", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.portalOnly},
    {"r_flareSize", "40", CVAR_CHEAT, false, 0, 0, false, &r_cvars.flareSize},
    {"r_flareFade", "7", CVAR_CHEAT, false, 0, 0, false, &r_cvars.flareFade},
    {"r_flareCoeff", "150", CVAR_CHEAT, false, 0, 0, false, &r_cvars.flareCoeff},
    {"r_showSmp", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.showSmp},
    {"r_skipBackEnd", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.skipBackEnd},
    {"r_measureOverdraw", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.measureOverdraw},
    {"r_lodscale", "5", CVAR_CHEAT, false, 0, 0, false, &r_cvars.lodscale},
    {"r_norefresh", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.norefresh},
    {"r_drawentities", "1", CVAR_CHEAT, false, 0, 0, false, &r_cvars.drawentities},
    {"r_ignore", "1", CVAR_CHEAT, false, 0, 0, false, &r_cvars.ignore},
    {"r_nocull", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.nocull},
    {"r_novis", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.novis},
    {"r_showcluster", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.showcluster},
    {"r_speeds", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.speeds},
    {"r_verbose", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.verbose},
    {"r_logFile", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.logFile},
    {"r_debugSurface", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.debugSurface},
    {"r_nobind", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.nobind},
    {"r_showtris", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.showtris},
    {"r_showsky", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.showsky},
    {"r_shownormals", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.shownormals},
    {"r_clear", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.clear},
    {"r_offsetfactor", "-1", CVAR_CHEAT, false, 0, 0, false, &r_cvars.offsetfactor},
    {"r_offsetunits", "-2", CVAR_CHEAT, false, 0, 0, false, &r_cvars.offsetunits},
    {"r_drawBuffer", "GL_BACK", CVAR_CHEAT, false, 0, 0, false, &r_cvars.drawBuffer},
    {"r_lockpvs", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.lockpvs},
    {"r_noportals", "0", CVAR_CHEAT, false, 0, 0, false, &r_cvars.noportals},
    {"cg_shadows", "1", 0, false, 0, 0, false, &r_cvars.cgshadows},
    {"r_maxpolys", "600", 0, false, 0, 0, false, &r_cvars.maxpolys},
    {"r_maxpolyverts", "3000", 0, false, 0, 0, false, &r_cvars.maxpolyverts},
    {"r_GLlibCoolDownMsec", "0", CVAR_ARCHIVE, false, 0, 0, false, &r_cvars.GLlibCoolDownMsec},
};

// Pairs a console command with its handler. RE_Shutdown walks the same rows to remove the commands
// by name, so a command added here is also taken away without further code.
struct render_command_def_t
{
    const char *name;
    void (*handler)();
};

// Any nonzero flag reads as enabled, so callers can pass comparisons and stored capability fields
// alike.
static const char *R_Enabled(int flag)
{
    return flag ? "enabled" : "disabled";
}

// Prints from gl_config, the r_cvars pointers and the loaded GL entry points, and asks GL for
// nothing itself. It therefore needs the cvars declared and the window created first. Besides
// being a console command it is called by R_InitGLContext when the developer cvar is set.
static void R_GfxInfo_f()
{
    re_services.Printf(PRINT_ALL, "\nGL_VENDOR: %s\n", gl_config.vendor_string);
    re_services.Printf(PRINT_ALL, "GL_RENDERER: %s\n", gl_config.renderer_string);
    re_services.Printf(PRINT_ALL, "GL_VERSION: %s\n", gl_config.version_string);
    re_services.Printf(PRINT_ALL, "GL_EXTENSIONS: %s\n", gl_config.extensions_string);
    re_services.Printf(PRINT_ALL, "GL_MAX_TEXTURE_SIZE: %d\n", gl_config.maxTextureSize);
    re_services.Printf(PRINT_ALL, "GL_MAX_TEXTURE_UNITS_ARB: %d\n", gl_config.maxActiveTextures);
    re_services.Printf(PRINT_ALL, "\nPIXELFORMAT: color(%d-bits) Z(%d-bit) stencil(%d-bits)\n",
                       gl_config.colorBits, gl_config.depthBits, gl_config.stencilBits);
    re_services.Printf(PRINT_ALL, "MODE: %d, %d x %d %s hz:", r_cvars.mode->integer, gl_config.vidWidth,
                       gl_config.vidHeight, r_cvars.fullscreen->integer == 1 ? "fullscreen" : "windowed");
    // A zero frequency means that no refresh rate is known, so N/A is printed in its place. Either
    // branch ends the line begun by the MODE print above.
    if (gl_config.displayFrequency)
        re_services.Printf(PRINT_ALL, "%d\n", gl_config.displayFrequency);
    else
        re_services.Printf(PRINT_ALL, "N/A\n");
    // The overbright bits in use come with the colour tables of the image registry.
    re_services.Printf(PRINT_ALL,
                       gl_config.deviceSupportsGamma ? "GAMMA: hardware w/ %d overbright bits\n"
                                                     : "GAMMA: software w/ %d overbright bits\n",
                       0);
    re_services.Printf(PRINT_ALL, "CPU: %s\n", re_services.Cvar_Get("sys_cpustring", "", 0)->string);
    re_services.Printf(PRINT_ALL, "rendering primitives: ");
    // A null entry point means the compiled vertex array extension is not in use, so the pointer
    // itself serves as the capability flag.
    bool compiledArrays = kglLockArraysEXT != nullptr;
    // Value 0 leaves the choice to the renderer, and the answer then depends on compiled arrays:
    // with them the report says single glDrawElements, without them multiple glArrayElement. The
    // values 1, 2, 3 and -1 name a fixed path whatever the hardware offers.
    switch (r_cvars.primitives->integer)
    {
    case 0:
        re_services.Printf(PRINT_ALL,
                           compiledArrays ? "single glDrawElements\n" : "multiple glArrayElement\n");
        break;
    case 1:
        re_services.Printf(PRINT_ALL, "multiple glArrayElement\n");
        break;
    case 2:
        re_services.Printf(PRINT_ALL, "single glDrawElements\n");
        break;
    case 3:
        re_services.Printf(PRINT_ALL, "multiple glColor4ubv + glTexCoord2fv + glVertex3fv\n");
        break;
    case -1:
        re_services.Printf(PRINT_ALL, "none\n");
        break;
    default:
        break;
    }
    re_services.Printf(PRINT_ALL, "texturemode: %s\n", r_cvars.textureMode->string);
    re_services.Printf(PRINT_ALL, "picmip: %d\n", r_cvars.picmip->integer);
    re_services.Printf(PRINT_ALL, "texture bits: %d\n", r_cvars.texturebits->integer);
    // Multitexture is judged by the loaded entry point and not by r_ext_multitexture, so the
    // report shows what is available and not what was asked for.
    re_services.Printf(PRINT_ALL, "multitexture: %s\n", R_Enabled(kglActiveTextureARB != nullptr));
    re_services.Printf(PRINT_ALL, "compiled vertex arrays: %s\n", R_Enabled(compiledArrays));
    re_services.Printf(PRINT_ALL, "texenv add: %s\n", R_Enabled(gl_config.textureEnvAddAvailable));
    re_services.Printf(PRINT_ALL, "compressed textures: %s\n",
                       R_Enabled(gl_config.textureCompression != TC_NONE));
    // Hardware type 4 gets this notice even when r_vertexLight is 0.
    if (r_cvars.vertexLight->integer || gl_config.hardwareType == 4)
        re_services.Printf(PRINT_ALL, "HACK: using vertex lightmap approximation\n");
    if (gl_config.hardwareType == 3)
        re_services.Printf(PRINT_ALL, "HACK: hardware type 3 approximations\n");
    if (gl_config.hardwareType == 2)
        re_services.Printf(PRINT_ALL, "HACK: hardware type 2 approximations\n");
    if (gl_config.smpActive)
        re_services.Printf(PRINT_ALL, "Using dual processor acceleration\n");
    if (r_cvars.finish->integer)
        re_services.Printf(PRINT_ALL, "Forcing glFinish\n");
}

// The report commands; the list commands of the registries and the screenshot commands
// join this table with their registries.
static const render_command_def_t r_commandDefs[] = {
    {"imagelist", R_ImageList_f}, {"shaderlist", R_ShaderList_f}, {"modelist", R_ModeList_f},
    {"modellist", R_ModelList_f}, {"skinlist", R_SkinList_f},     {"gfxinfo", R_GfxInfo_f},
    {"glslinfo", R_GlslInfo_f},   {"screenshot", R_ScreenShot_f}, {"screenshotJPEG", R_ScreenShotJPEG_f},
};

// Fills r_cvars from the table and then adds the commands. Until it has run on a first start the
// r_cvars pointers are not set, so code that reads them has to come later in R_Init.
void R_DeclareCvarsAndCommands()
{
    // The table is walked front to back, so its row order is the registration order.
    for (const render_cvar_def_t &def : r_cvarDefs)
    {
        *def.record = re_services.Cvar_Get(def.name, def.defaultValue, def.flags);
        // The range is applied to the record just returned, so it has to follow Cvar_Get. For
        // example, r_picmip is held to whole numbers from 0 to 1, while r_znear may take fractions
        // from 0.001 to 200.
        if (def.ranged)
            re_services.Cvar_SetRange(*def.record, def.minimum, def.maximum, def.integral);
    }
    for (const render_command_def_t &def : r_commandDefs)
        re_services.Cmd_AddCommand(def.name, def.handler);
}

// Maps a GL filter name to its pair of filters. The two differ because GL accepts mipmap modes for
// minification only; magnification takes plain GL_NEAREST or GL_LINEAR.
struct texture_filter_mode_t
{
    const char *name;
    GLint minimize;
    GLint maximize;
};

// The magnifying filter follows the first part of the name: GL_LINEAR_MIPMAP_NEAREST magnifies
// with GL_LINEAR, and GL_NEAREST_MIPMAP_LINEAR with GL_NEAREST.
static const texture_filter_mode_t r_filterModes[] = {
    {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
    {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
};

// Looks the name up without regard to case, stores the pair in r_images, brings the anisotropy
// cvar within the hardware's limits and then applies the filters to the images. It is used at
// start-up and again by RE_BeginFrame when r_textureMode changes; the latter syncs the back end
// first.
void GL_SetTextureFilterMode(const char *name)
{
    const texture_filter_mode_t *mode = nullptr;
    for (const texture_filter_mode_t &row : r_filterModes)
        if (!strcasecmp(row.name, name))
            mode = &row;
    // An unknown name returns before anything is stored, so the filters in force stay. During
    // start-up these are the defaults that R_Init sets.
    if (!mode)
    {
        re_services.Printf(PRINT_ALL, "bad filter name\n");
        return;
    }
    r_images.filterMin = mode->minimize;
    r_images.filterMax = mode->maximize;
    // Hardware type 1 is stepped down from trilinear to GL_LINEAR_MIPMAP_NEAREST. Only the
    // minifying filter changes; the cvar keeps the name that was asked for.
    if (r_images.filterMin == GL_LINEAR_MIPMAP_LINEAR && gl_config.hardwareType == 1)
    {
        re_services.Printf(PRINT_ALL, "Refusing to set trilinear on this hardware.\n");
        r_images.filterMin = GL_LINEAR_MIPMAP_NEAREST;
    }
    // Keeps the cvar between 1 and the hardware maximum. With a maximum of 16, a value of 32 is
    // set to "16", a value of 0 is set to "1.0", and 8 is left alone.
    if (gl_extensions.anisotropicFiltering)
    {
        cvar_record_t *anisotropy = r_cvars.ext_texture_filter_anisotropic;
        char text[32];
        if (anisotropy->value > gl_extensions.maxAnisotropy)
        {
            // The cast drops any fraction, so the text written never exceeds the real maximum.
            snprintf(text, sizeof(text), "%d", (int)gl_extensions.maxAnisotropy);
            re_services.Cvar_Set(anisotropy->name, text);
        }
        else if (anisotropy->value < 1)
            re_services.Cvar_Set(anisotropy->name, "1.0");
    }
    R_ApplyFilterToImages(r_images.filterMin, r_images.filterMax);
}

// Puts a fresh or reused context into a known state. It calls GL directly, so the context must be
// current on the calling thread, and it reads r_textureMode, so the cvars must already be
// declared.
static void GL_ApplyDefaultState()
{
    kglClearDepth(1.0);
    kglCullFace(GL_FRONT);
    kglColor4f(1, 1, 1, 1);
    // Without multitexture there is no second unit to set up, and the whole block is skipped.
    if (kglActiveTextureARB)
    {
        GL_SelectTexture(1);
        GL_SetTextureFilterMode(r_cvars.textureMode->string);
        GL_TexEnv(GL_MODULATE);
        // Texturing on the second unit starts switched off, while the first unit has it switched
        // on below.
        GL_EnableTextureTarget(TEXTURE_TARGET_2D, false);
        // The first unit has to be selected again before going on, because the target and
        // environment calls that follow act on whichever unit is active.
        GL_SelectTexture(0);
    }
    GL_EnableTextureTarget(TEXTURE_TARGET_2D, true);
    GL_SetTextureFilterMode(r_cvars.textureMode->string);
    GL_TexEnv(GL_MODULATE);
    kglShadeModel(GL_SMOOTH);
    // Less-or-equal lets a later pass over the same geometry draw at the depth that an earlier
    // pass wrote.
    kglDepthFunc(GL_LEQUAL);
    kglEnableClientState(GL_VERTEX_ARRAY);
    // The cached bits are assigned directly while the calls below set GL itself. The two must be
    // changed together, or the cache would describe a state that GL is not in.
    gl_state.stateBits = GLSB_DEFAULT;
    kglPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // Depth writes are allowed here, but GL writes no depth while the depth test is disabled, as
    // it is on the next line.
    kglDepthMask(GL_TRUE);
    kglDisable(GL_DEPTH_TEST);
    kglEnable(GL_SCISSOR_TEST);
    // Culling is off at first, so the GL_FRONT choice made above takes effect only once something
    // enables it.
    kglDisable(GL_CULL_FACE);
    kglDisable(GL_BLEND);
}

// Creates the window if there is none, then starts the render thread, loads the GLSL programs and
// sets the default state. The steps after the window run on every start, also when an existing
// window is reused.
static void R_InitGLContext()
{
    // A nonzero width means that a window already exists, as after RE_Shutdown with destroyWindow
    // 0. The window and the limits stored in gl_config are then kept.
    if (gl_config.vidWidth == 0)
    {
        GLimp_Init();
        // Starting from 0 means that a query which writes nothing yields 0 and not stack garbage;
        // a negative answer is also stored as 0.
        GLint size = 0;
        kglGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
        gl_config.maxTextureSize = size > 0 ? size : 0;
    }
    R_StartRenderThread();
    R_LoadGLSLPrograms();
    // The report comes after the render thread's start, so that its dual processor line reflects
    // whether the thread really started.
    if (re_services.Cvar_Get("developer", "0", 0)->integer)
        R_GfxInfo_f();
    GL_ApplyDefaultState();
}

// A back-end frame from the hunk, with the arrays its scenes fill.
static backend_frame_t *R_AllocateBackEndFrame()
{
    backend_frame_t *frame =
        static_cast<backend_frame_t *>(re_services.Hunk_Alloc(sizeof(backend_frame_t), 1));
    // The list must begin empty, because commands are appended at this offset.
    frame->commands.used = 0;
    R_AllocateSceneArrays(&frame->scene);
    return frame;
}

// The full start-up sequence, run from RE_PrepareRegistration. It leaves r_globals.registered at
// 0, so the frame and drawing calls still return at once when it ends; the caller raises the flag.
static void R_Init()
{
    re_services.Printf(PRINT_ALL, "----- R_Init -----\n");
    // Clearing this also sets registered and smpFrame to 0 and drops the frame pointers of an
    // earlier run. Anything that has to survive a restart cannot live in here.
    memset(&r_globals, 0, sizeof(r_globals));
    memset(&backEnd, 0, sizeof(backEnd));
    // A fallback pair for the case that r_textureMode holds an unknown name; a valid name replaces
    // it when the default GL state is applied.
    r_images.filterMin = GL_LINEAR_MIPMAP_NEAREST;
    r_images.filterMax = GL_LINEAR;
    R_InitLookupTables();
    R_SeedNoiseTables();
    RB_InitTess();
    R_DeclareCvarsAndCommands();
    // The cvars can raise these limits but not lower them: r_maxpolys 200 gives 600, and 1000
    // stays 1000. Both are settled before the back-end frames and their scene arrays are
    // allocated.
    r_globals.maxPolys = r_cvars.maxpolys->integer < 600 ? 600 : r_cvars.maxpolys->integer;
    r_globals.maxPolyVerts = r_cvars.maxpolyverts->integer < 3000 ? 3000 : r_cvars.maxpolyverts->integer;
    r_globals.backEndFrames[0] = R_AllocateBackEndFrame();
    // The second frame lets the front end fill one list while the render thread reads the other. A
    // null here is what tells R_AdvanceBackEndFrame to stay on frame 0.
    r_globals.backEndFrames[1] = r_cvars.smp->integer ? R_AllocateBackEndFrame() : nullptr;
    // Selects and empties the first list to be filled. With two frames the index goes from 0 to 1,
    // so frame 1 is used first.
    R_AdvanceBackEndFrame();
    R_InitGLContext();
    // The registries start after the context, since textures can be created only while one exists.
    R_StartImages();
    R_StartShaders();
    R_StartSkins();
    R_StartModels();
    R_ResetFonts();
    // One call returns a single recorded error, so this names one problem and not necessarily all
    // of them. It is printed and start-up continues.
    GLenum error = kglGetError();
    if (error != GL_NO_ERROR)
        re_services.Printf(PRINT_ALL, "glGetError() = 0x%x\n", error);
    re_services.Printf(PRINT_ALL, "----- finished R_Init -----\n");
}

// Starts the renderer and hands the caller a copy of gl_config. The copy is taken after R_Init,
// when the window size and GL limits are filled in; later changes to gl_config do not reach it.
void RE_PrepareRegistration(gl_context_info_t *config)
{
    R_Init();
    *config = gl_config;
    R_SyncBackEnd();
    R_ResetFlarePool();
    // -1 stands for no cluster, since 0 could be a real one and is what the clearing in R_Init
    // left behind.
    r_globals.viewCluster = -1;
    // Set last: the drawing and frame calls test this flag and do nothing until start-up is
    // complete.
    r_globals.registered = 1;
}

void RE_FinishRegistration()
{
    // Queued commands have to finish before the image grid is drawn directly from this thread.
    R_SyncBackEnd();
    if (!re_services.Sys_IsMemoryLow())
        RB_DrawImageGrid();
}

// Undoes R_Init. With destroyWindow 0 the window, context and gl_config remain for the next start,
// while the textures are freed in either case.
void RE_Shutdown(int destroyWindow)
{
    re_services.Printf(PRINT_ALL, "RE_Shutdown( %i )\n", destroyWindow);
    for (const render_command_def_t &def : r_commandDefs)
        re_services.Cmd_RemoveCommand(def.name);
    // If registration was never completed, no list is drained and the thread and texture steps are
    // skipped.
    if (r_globals.registered)
    {
        // The order matters: pending commands may still use the textures, and the render thread
        // must have given up the context before this thread can delete them.
        R_SyncBackEnd();
        R_StopRenderThread();
        R_FreeAllTextures();
    }
    if (destroyWindow)
    {
        GLimp_Teardown();
        R_ReleaseGLSLObjects(); // they went with the context
    }
    r_globals.registered = 0;
    R_ResetFonts();
    R_ClearWorld(); // the next renderer may load a map again
}

// Prints the GLSL settings and the program details. The first line asks R_GLSLPathOn for the path
// in use, while the lines after it show raw cvar values.
void R_GlslInfo_f()
{
    re_services.Printf(PRINT_ALL, "------GLSL INFO------\n");
    re_services.Printf(PRINT_ALL, R_GLSLPathOn() ? "GLSL Enabled\n" : "GLSL Disabled\n");
    // The label is shorter than the cvar's name: the value is that of r_ext_vertex_buffer_object.
    re_services.Printf(PRINT_ALL, "r_vbo %d\n", r_cvars.ext_vertex_buffer_object->integer);
    re_services.Printf(PRINT_ALL, "r_simpleshaders %d\n", r_cvars.simpleshaders->integer);
    re_services.Printf(PRINT_ALL, "r_dof %d\n", r_cvars.dof->integer);
    re_services.Printf(PRINT_ALL, "r_bloom %d\n", r_cvars.bloom->integer);
    R_PrintGLSLProgramInfo();
    re_services.Printf(PRINT_ALL, "------END GLSL INFO------\n");
}
