// The front end's command producers, its frame calls and the renderer's start-up and
// shutdown (the state itself is shared with the back end).
#pragma once
#include <cstdint>

#include "engine/renderer/back/render_commands.h"
#include "engine/renderer/front/view.h"
#include "engine/renderer/shared/render_state.h"

// bytes reserved in the current list, or null when they do not fit.
void *R_GetCommandBuffer(int bytes);
// A shader stored at sorted position p moved every shader from p on one place up: the sort
// keys already queued in the list being filled follow them.
void R_RenumberQueuedSurfaces(int position);
void R_SyncBackEnd();
void R_StartRenderThread();
void R_StopRenderThread();
// Switches to the other back-end frame (with r_smp) and empties its list.
void R_AdvanceBackEndFrame();
// The colour mask of an anaglyph eye.
void R_AnaglyphColorMask(int stereoFrame, int mode, uint8_t *rgba);

void RE_SetDrawColor(const float *rgba);
void RE_QueueStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                        int shader);
void RE_BeginFrame(int stereoFrame);
void RE_FinishFrame(int *frontEndMsec, int *backEndMsec);
void RE_QueueVideoFrame(int width, int height, uint8_t *captureBuffer, uint8_t *encodeBuffer,
                        bool motionJpeg);

// Start-up and shutdown.
void R_DeclareCvarsAndCommands();
void GL_SetTextureFilterMode(const char *name);
void RE_PrepareRegistration(struct gl_context_info_t *config);
void RE_FinishRegistration();
void RE_Shutdown(int destroyWindow);
void R_GlslInfo_f();
