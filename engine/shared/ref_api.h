// The renderer's interface: its entry-point table, the engine services it is given, and the
// GL configuration record shared with the client and the modules.
#pragma once
#include <cstdint>

constexpr int REF_API_VERSION = 8;

// Print levels and error kinds of the renderer's services.
enum
{
    PRINT_ALL = 0,
    PRINT_DEVELOPER = 1,
    PRINT_WARNING = 2,
};

// Texture compression kinds of gl_context_info_t.
enum
{
    TC_NONE = 0,
    TC_S3 = 1,      // the older compression extension
    TC_S3TC_DXT = 2 // the ARB extension with DXT1
};

// Driver and hardware kinds of gl_context_info_t.
enum
{
    GLDRV_SYSTEM = 0,
    GLDRV_STANDALONE = 1,
};

// What the GL window found out about the context. Copied into module memory, so it holds
// no pointers and has a fixed layout.
struct gl_context_info_t
{
    char renderer_string[1024];
    char vendor_string[1024];
    char version_string[1024];
    char extensions_string[8192];
    int32_t maxTextureSize;    // GL_MAX_TEXTURE_SIZE, 0 when GL reports none
    int32_t maxActiveTextures; // texture units the multitexture path uses
    int32_t colorBits;
    int32_t depthBits;
    int32_t stencilBits;
    int32_t driverType;   // GLDRV_*
    int32_t hardwareType; // 0 generic, 1-4 legacy boards
    int32_t deviceSupportsGamma;
    int32_t textureCompression; // TC_*
    int32_t textureEnvAddAvailable;
    int32_t vidWidth;
    int32_t vidHeight;
    float windowAspect;
    int32_t displayFrequency;
    int32_t isFullscreen;
    int32_t stereoEnabled;
    int32_t smpActive; // the render thread runs; always the last word
};
static_assert(sizeof(gl_context_info_t) == 11264 + 17 * 4, "shared with modules");

struct cvar_record_t;
struct render_entity_t;
struct scene_view_t;
struct scene_poly_vert_t;
struct font_info_t;
struct orientation_t;

typedef void (*ref_command_fn)();
typedef void (*ref_debug_poly_fn)(int color, int numPoints, float *points);

// The engine services, in the order the client fills them.
struct ref_services_t
{
    void (*Printf)(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
    void (*Error)(int kind, const char *format, ...) __attribute__((noreturn, format(printf, 2, 3)));
    int (*Milliseconds)();
    void *(*Hunk_Alloc)(int size, int preference);
    void *(*Hunk_AllocateTempMemory)(int size);
    void (*Hunk_FreeTempMemory)(void *block);
    void *(*Malloc)(int size);
    void (*Free)(void *block);
    cvar_record_t *(*Cvar_Get)(const char *name, const char *value, unsigned flags);
    cvar_record_t *(*Cvar_GetTagged)(int tag, const char *name);
    cvar_record_t *(*Cvar_Set)(const char *name, const char *value);
    void (*Cvar_SetRange)(cvar_record_t *record, float minimum, float maximum, bool integral);
    void (*Cmd_AddCommand)(const char *name, ref_command_fn handler);
    void (*Cmd_RemoveCommand)(const char *name);
    int (*Cmd_Argc)();
    const char *(*Cmd_Argv)(int index);
    void (*Cmd_ExecuteText)(int when, const char *text);
    void (*CM_DrawDebugSurface)(void (*drawPoly)(int color, int numPoints, float *points));
    int (*FS_FileIsInPAK)(const char *name, int *pureChecksum);
    int (*FS_ReadFile)(const char *name, void **buffer);
    void (*FS_FreeFile)(void *buffer);
    char **(*FS_ListFiles)(const char *path, const char *extension, int *count);
    void (*FS_FreeFileList)(char **list);
    bool (*FS_WriteFile)(const char *name, const void *buffer, int length);
    bool (*FS_FileExists)(const char *name);
    void (*CIN_UploadCinematic)(int handle);
    int (*CIN_PlayCinematic)(const char *name, int x, int y, int w, int h, int bits);
    int (*CIN_RunCinematic)(int handle);
    void (*CL_WriteAVIVideoFrame)(const uint8_t *buffer, int size);
    // The collision map's point queries (inPVS, the cube probes' placement).
    int (*CM_LeafAtPoint)(const float *point);
    int (*CM_LeafCluster)(int leaf);
    const uint8_t *(*CM_ClusterVisRow)(int cluster);
    int (*CM_ContentsAtPoint)(const float *point, int32_t model);
    // Sets a cvar to a number and makes that its default (the world's fog settings).
    void (*Cvar_SetNumberAsDefault)(const char *name, float value);
    bool (*Sys_IsMemoryLow)();
};
static_assert(sizeof(ref_services_t) == 35 * sizeof(void *), "35 slots");

// The renderer's entry points, in slot order.
struct ref_api_t
{
    void (*Shutdown)(int destroyWindow);
    void (*PrepareRegistration)(gl_context_info_t *config);
    int (*RegisterModel)(const char *name);
    int (*RegisterSkin)(const char *name);
    int (*RegisterShader)(const char *name);
    int (*RegisterShaderNoMip)(const char *name);
    void (*LoadWorld)(const char *name);
    void (*SetWorldVisData)(const uint8_t *vis);
    void (*FinishRegistration)();
    void (*ClearScene)();
    void (*AddRefEntityToScene)(const render_entity_t *entity);
    void (*AddPolyToScene)(int shader, int numVerts, const scene_poly_vert_t *verts, int numPolys);
    int (*LightForPoint)(float *point, float *ambient, float *directed, float *direction);
    void (*AddLightToScene)(const float *origin, float intensity, float r, float g, float b);
    void (*AddAdditiveLightToScene)(const float *origin, float intensity, float r, float g, float b);
    void (*RenderScene)(const scene_view_t *view);
    void (*SetColor)(const float *rgba);
    void (*DrawStretchPic)(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                           int shader);
    void (*DrawStretchRaw)(int x, int y, int w, int h, int cols, int rows, const uint8_t *data, int client,
                           bool dirty);
    void (*UploadCinematic)(int w, int h, int cols, int rows, const uint8_t *data, int client, bool dirty);
    void (*BeginFrame)(int stereoFrame);
    void (*EndFrame)(int *frontEndMsec, int *backEndMsec);
    int (*MarkFragments)(int numPoints, const float (*points)[3], const float *projection, int maxPoints,
                         float *pointBuffer, int maxFragments, void *fragmentBuffer);
    int (*LerpTag)(orientation_t *tag, int model, int startFrame, int endFrame, float frac,
                   const char *tagName);
    void (*ModelBounds)(int model, float *mins, float *maxs);
    void (*RegisterFont)(const char *fontName, int pointSize, font_info_t *font);
    void (*RemapShader)(const char *oldShader, const char *newShader, const char *timeOffset);
    bool (*GetEntityToken)(char *buffer, int size);
    bool (*inPVS)(const float *p1, const float *p2);
    void (*TakeVideoFrame)(int width, int height, uint8_t *captureBuffer, uint8_t *encodeBuffer,
                           bool motionJpeg);
};
static_assert(sizeof(ref_api_t) == 30 * sizeof(void *), "30 slots");
