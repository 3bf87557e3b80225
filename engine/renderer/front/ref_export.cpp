// The binding exchange: the engine's services for the renderer's entry-point table.
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/frame_capture.h"
#include "engine/renderer/front/jpeg_glue.h"
#include "engine/renderer/front/raw_frames.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"
#include "engine/renderer/front/models.h"
#include "engine/renderer/front/skins.h"
#include "engine/renderer/front/fonts.h"
#include "engine/renderer/front/entity_light.h"
#include "engine/renderer/front/decals.h"

#include <cstring>

// Binds the renderer to the engine in one call: R_FillExportTable keeps a copy of the engine's
// services, connects the JPEG writers to the frame capture code and fills this static table with
// the renderer's entry points.
static ref_api_t re_api;

ref_api_t *R_FillExportTable(int version, const ref_services_t *services)
{
    // Copied before the version check because the mismatch message is printed through re_services;
    // services must therefore not be null even for a wrong version.
    re_services = *services;
    // The capture code reaches the JPEG writers through these pointers.
    rb_frameEncoders.jpegToFile = R_SaveJPEGToFile;
    rb_frameEncoders.jpegToBuffer = R_SaveJPEGToBuffer;
    // Clears what an earlier call filled in, so after a version mismatch a table handed out before
    // is empty too.
    memset(&re_api, 0, sizeof(re_api));
    if (version != REF_API_VERSION)
    {
        re_services.Printf(PRINT_ALL, "Mismatched REF_API_VERSION: expected %i, got %i\n", REF_API_VERSION,
                           version);
        return nullptr;
    }
    re_api.Shutdown = RE_Shutdown;
    re_api.PrepareRegistration = RE_PrepareRegistration;
    re_api.RegisterModel = RE_RegisterModel;
    re_api.RegisterSkin = RE_RegisterSkin;
    re_api.RegisterShader = RE_RegisterShaderMipmapped;
    re_api.RegisterShaderNoMip = RE_RegisterShaderUnmipped;
    re_api.LoadWorld = RE_LoadWorldMap;
    re_api.SetWorldVisData = RE_SetExternalVisData;
    re_api.FinishRegistration = RE_FinishRegistration;
    re_api.ClearScene = RE_ResetScene;
    re_api.AddRefEntityToScene = RE_AddRefEntityToScene;
    re_api.AddPolyToScene = RE_AddPolyToScene;
    re_api.LightForPoint = R_SampleLightAt;
    re_api.AddLightToScene = RE_AddDynamicLight;
    re_api.AddAdditiveLightToScene = RE_AddAdditiveDynamicLight;
    re_api.RenderScene = RE_RenderScene;
    re_api.SetColor = RE_SetDrawColor;
    re_api.DrawStretchPic = RE_QueueStretchPic;
    re_api.DrawStretchRaw = RE_DrawStretchRaw;
    re_api.UploadCinematic = RE_UploadRawFrame;
    re_api.BeginFrame = RE_BeginFrame;
    re_api.EndFrame = RE_FinishFrame;
    re_api.LerpTag = R_InterpolateTag;
    re_api.ModelBounds = R_ModelExtents;
    re_api.RegisterFont = RE_RegisterFont;
    re_api.RemapShader = R_RemapShader;
    re_api.TakeVideoFrame = RE_QueueVideoFrame;
    re_api.GetEntityToken = R_NextEntityToken;
    re_api.inPVS = R_PointVisibleFromPoint;
    re_api.MarkFragments = R_ClipDecalFragments;
    // Points to static storage: each successful call returns the same address, and the caller must
    // not free it.
    return &re_api;
}
