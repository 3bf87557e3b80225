// The renderer's global state both halves read: its settings (the cvars), the registered flag,
// the frame and view counters, the back-end frames and the view and scene being rendered.
#pragma once
#include <cstdint>

#include "engine/renderer/shared/view_records.h"

struct backend_frame_t;
struct cvar_record_t;
struct model_def_t;

// The 117 renderer cvars, in registration order.
struct render_cvars_t
{
    cvar_record_t *allowExtensions;
    cvar_record_t *ext_compressed_textures;
    cvar_record_t *ext_multitexture;
    cvar_record_t *ext_compiled_vertex_array;
    cvar_record_t *ext_texture_env_add;
    cvar_record_t *ext_vertex_buffer_object;
    cvar_record_t *ext_framebuffer_object;
    cvar_record_t *ext_vertex_shader;
    cvar_record_t *picmip;
    cvar_record_t *ext_texture_filter_anisotropic;
    cvar_record_t *ext_max_anisotropy;
    cvar_record_t *roundImagesDown;
    cvar_record_t *colorMipLevels;
    cvar_record_t *detailtextures;
    cvar_record_t *texturebits;
    cvar_record_t *colorbits;
    cvar_record_t *stencilbits;
    cvar_record_t *depthbits;
    cvar_record_t *overBrightBits;
    cvar_record_t *ignorehwgamma;
    cvar_record_t *mode;
    cvar_record_t *fullscreen;
    cvar_record_t *minimize;
    cvar_record_t *customwidth;
    cvar_record_t *customheight;
    cvar_record_t *custompixelAspect;
    cvar_record_t *simpleMipMaps;
    cvar_record_t *vertexLight;
    cvar_record_t *uifullscreen;
    cvar_record_t *subdivisions;
    cvar_record_t *smp;
    cvar_record_t *stereoEnabled;
    cvar_record_t *greyscale;
    cvar_record_t *displayRefresh;
    cvar_record_t *fullbright;
    cvar_record_t *mapOverBrightBits;
    cvar_record_t *intensity;
    cvar_record_t *singleShader;
    cvar_record_t *lodCurveError;
    cvar_record_t *lodbias;
    cvar_record_t *flares;
    cvar_record_t *znear;
    cvar_record_t *zproj;
    cvar_record_t *stereoSeparation;
    cvar_record_t *ignoreGLErrors;
    cvar_record_t *fastsky;
    cvar_record_t *inGameVideo;
    cvar_record_t *drawSun;
    cvar_record_t *dynamiclight;
    cvar_record_t *dlightBacks;
    cvar_record_t *finish;
    cvar_record_t *textureMode;
    cvar_record_t *swapInterval;
    cvar_record_t *gamma;
    cvar_record_t *facePlaneCull;
    cvar_record_t *railWidth;
    cvar_record_t *railCoreWidth;
    cvar_record_t *railSegmentLength;
    cvar_record_t *primitives;
    cvar_record_t *ambientScale;
    cvar_record_t *directedScale;
    cvar_record_t *anaglyphMode;
    cvar_record_t *minEntityLight;
    cvar_record_t *bloom;
    cvar_record_t *autobump;
    cvar_record_t *dof;
    cvar_record_t *dofscale;
    cvar_record_t *dofblend;
    cvar_record_t *simpleshaders;
    cvar_record_t *glsl_debug;
    cvar_record_t *maxstaticverts;
    cvar_record_t *decals;
    cvar_record_t *fancywater;
    cvar_record_t *fogdensity;
    cvar_record_t *fog_r;
    cvar_record_t *fog_g;
    cvar_record_t *fog_b;
    cvar_record_t *showImages;
    cvar_record_t *debuglight;
    cvar_record_t *debugSort;
    cvar_record_t *printShaders;
    cvar_record_t *saveFontData;
    cvar_record_t *nocurves;
    cvar_record_t *drawworld;
    cvar_record_t *lightmap;
    cvar_record_t *portalOnly;
    cvar_record_t *flareSize;
    cvar_record_t *flareFade;
    cvar_record_t *flareCoeff;
    cvar_record_t *showSmp;
    cvar_record_t *skipBackEnd;
    cvar_record_t *measureOverdraw;
    cvar_record_t *lodscale;
    cvar_record_t *norefresh;
    cvar_record_t *drawentities;
    cvar_record_t *ignore;
    cvar_record_t *nocull;
    cvar_record_t *novis;
    cvar_record_t *showcluster;
    cvar_record_t *speeds;
    cvar_record_t *verbose;
    cvar_record_t *logFile;
    cvar_record_t *debugSurface;
    cvar_record_t *nobind;
    cvar_record_t *showtris;
    cvar_record_t *showsky;
    cvar_record_t *shownormals;
    cvar_record_t *clear;
    cvar_record_t *offsetfactor;
    cvar_record_t *offsetunits;
    cvar_record_t *drawBuffer;
    cvar_record_t *lockpvs;
    cvar_record_t *noportals;
    cvar_record_t *cgshadows;
    cvar_record_t *maxpolys;
    cvar_record_t *maxpolyverts;
    cvar_record_t *GLlibCoolDownMsec;
};
extern render_cvars_t r_cvars;
constexpr int RENDER_CVAR_COUNT = 117;
static_assert(sizeof(render_cvars_t) == RENDER_CVAR_COUNT * sizeof(void *), "one pointer per cvar");

// The front end's culling and walk counters.
struct frontend_counters_t
{
    int32_t sphereCullPatchIn, sphereCullPatchClip, sphereCullPatchOut;
    int32_t boxCullPatchIn, boxCullPatchClip, boxCullPatchOut;
    int32_t sphereCullMd3In, sphereCullMd3Clip, sphereCullMd3Out;
    int32_t boxCullMd3In, boxCullMd3Clip, boxCullMd3Out;
    int32_t leafs, dlightSurfaces, dlightSurfacesCulled;
};

struct render_globals_t
{
    int registered;
    int frameCount;
    int frameSceneNum;
    int smpFrame; // the back-end frame the front end fills
    backend_frame_t *backEndFrames[2];
    int maxPolys;
    int maxPolyVerts;
    frontend_counters_t pc;
    int frontEndMsec;
    // Of the current scene definition until the view records exist.
    int refdefStereoFrame;
    int viewCluster;

    // Views: every view advances the view count; the vis count advances with the leaf marks.
    int viewCount;
    int visCount;
    // The entity whose surfaces are being added and its number shifted into key position.
    int currentEntityNum;
    uint32_t shiftedEntityNum;
    scene_entity_t *currentEntity;
    model_def_t *currentModel;
    view_orientation_t orient;  // of the current entity, or the world's
    view_setup_t viewParms;     // the view being set up
    scene_refdef_t refdef;      // the scene being rendered
    scene_counters_t scene;     // what the scenes of the current frame have added
    sorted_surf_t *sortScratch; // MAX_DRAW_SURFS entries for the radix sort
};
extern render_globals_t r_globals;
