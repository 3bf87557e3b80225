// The system calls the cgame and ui modules share: the same call with the same arguments at
// the same places and the same effect in both. Each module's table names these calls,
// handler and argument column together, under its own numbers; what a dispatcher checks
// around a call (the cgame's empty renderer slots, the bot library for the script calls)
// stays in its table's row.
// Argument errors name the current module, as the dispatchers resolve with no caller name.
#pragma once
#include <cstdint>

#include "engine/core/cvar.h"
#include "engine/core/sys_helpers.h"
#include "engine/shared/botlib_api.h"
#include "engine/shared/cgame_api.h"
#include "engine/shared/ref_api.h"
#include "engine/shared/ref_scene.h"
#include "engine/shared/syscall_table.h"

intptr_t CL_ModulePrint(const syscall_args_t &args);
intptr_t CL_ModuleError(const syscall_args_t &args); // a drop error with the module's text
intptr_t CL_ModuleMilliseconds(const syscall_args_t &args);
intptr_t CL_ModuleRealTime(const syscall_args_t &args);

intptr_t CL_ModuleCvarRegister(const syscall_args_t &args);
intptr_t CL_ModuleCvarUpdate(const syscall_args_t &args);
intptr_t CL_ModuleCvarSet(const syscall_args_t &args);
intptr_t CL_ModuleArgc(const syscall_args_t &args);

intptr_t CL_ModuleFsOpen(const syscall_args_t &args);
intptr_t CL_ModuleFsRead(const syscall_args_t &args);
intptr_t CL_ModuleFsWrite(const syscall_args_t &args);
intptr_t CL_ModuleFsClose(const syscall_args_t &args);
intptr_t CL_ModuleFsSeek(const syscall_args_t &args);
intptr_t CL_ModuleMemoryRemaining(const syscall_args_t &args);

intptr_t CL_ModuleUpdateScreen(const syscall_args_t &args);
intptr_t CL_ModuleGetGlConfig(const syscall_args_t &args);
intptr_t CL_ModuleRenderRegisterModel(const syscall_args_t &args);
intptr_t CL_ModuleRenderRegisterSkin(const syscall_args_t &args);
intptr_t CL_ModuleRenderRegisterShaderNomip(const syscall_args_t &args);
intptr_t CL_ModuleRenderRegisterFont(const syscall_args_t &args);
intptr_t CL_ModuleRenderClearScene(const syscall_args_t &args);
intptr_t CL_ModuleRenderAddEntity(const syscall_args_t &args);
intptr_t CL_ModuleRenderRenderScene(const syscall_args_t &args);
intptr_t CL_ModuleRenderSetColor(const syscall_args_t &args);
intptr_t CL_ModuleRenderStretchPic(const syscall_args_t &args);
intptr_t CL_ModuleRenderModelBounds(const syscall_args_t &args);
intptr_t CL_ModuleRenderLerpTag(const syscall_args_t &args);
intptr_t CL_ModuleRenderRemapShader(const syscall_args_t &args);

intptr_t CL_ModuleSoundRegisterSound(const syscall_args_t &args);
intptr_t CL_ModuleSoundStartLocalSound(const syscall_args_t &args);
intptr_t CL_ModuleSoundBackgroundTrack(const syscall_args_t &args);
intptr_t CL_ModuleSoundStopMusic(const syscall_args_t &args);

intptr_t CL_ModuleKeyGetCatcher(const syscall_args_t &args);
intptr_t CL_ModuleKeySetCatcher(const syscall_args_t &args);

// The script calls the bot library parses: the dispatcher has checked the library is there.
intptr_t CL_ModulePcAddGlobalDefine(const syscall_args_t &args);
intptr_t CL_ModulePcLoadSource(const syscall_args_t &args);
intptr_t CL_ModulePcFreeSource(const syscall_args_t &args);
intptr_t CL_ModulePcReadToken(const syscall_args_t &args);
intptr_t CL_ModulePcSourceFileAndLine(const syscall_args_t &args);

intptr_t CL_ModuleCinStop(const syscall_args_t &args);
intptr_t CL_ModuleCinRun(const syscall_args_t &args);
intptr_t CL_ModuleCinDraw(const syscall_args_t &args);
intptr_t CL_ModuleCinSetExtents(const syscall_args_t &args);

constexpr int CL_SCRIPT_FILE_NAME = 64; // the bot library copies a source's name into 64 bytes

// text
constexpr syscall_call_t CL_MODULE_PRINT = {CL_ModulePrint, {ARG_STRING}};
constexpr syscall_call_t CL_MODULE_ERROR = {CL_ModuleError, {ARG_STRING}};
constexpr syscall_call_t CL_MODULE_MILLISECONDS = {CL_ModuleMilliseconds, {}};
// the clock record
constexpr syscall_call_t CL_MODULE_REAL_TIME = {CL_ModuleRealTime, {ARG_Record(sizeof(wall_clock_t))}};

// the module's record (or none), name, default text, flags; the record; name, value
constexpr syscall_call_t CL_MODULE_CVAR_REGISTER = {
    CL_ModuleCvarRegister, {ARG_OptRecord(sizeof(module_cvar_t)), ARG_STRING, ARG_STRING, ARG_INT}};
constexpr syscall_call_t CL_MODULE_CVAR_UPDATE = {CL_ModuleCvarUpdate, {ARG_Record(sizeof(module_cvar_t))}};
constexpr syscall_call_t CL_MODULE_CVAR_SET = {CL_ModuleCvarSet, {ARG_STRING, ARG_STRING}};
constexpr syscall_call_t CL_MODULE_ARGC = {CL_ModuleArgc, {}};

// path, handle record (or none, checked first), mode; buffer, length, handle (read and
// write); handle; handle, offset, origin
constexpr syscall_call_t CL_MODULE_FS_OPEN = {CL_ModuleFsOpen,
                                              {ARG_STRING, ARG_First(ARG_OptRecord(sizeof(int))), ARG_INT}};
constexpr syscall_call_t CL_MODULE_FS_READ = {CL_ModuleFsRead, {ARG_Buffer(2), ARG_INT, ARG_INT}};
constexpr syscall_call_t CL_MODULE_FS_WRITE = {CL_ModuleFsWrite, {ARG_Buffer(2), ARG_INT, ARG_INT}};
constexpr syscall_call_t CL_MODULE_FS_CLOSE = {CL_ModuleFsClose, {ARG_INT}};
constexpr syscall_call_t CL_MODULE_FS_SEEK = {CL_ModuleFsSeek, {ARG_INT, ARG_INT, ARG_INT}};
constexpr syscall_call_t CL_MODULE_MEMORY_REMAINING = {CL_ModuleMemoryRemaining, {}};

constexpr syscall_call_t CL_MODULE_UPDATE_SCREEN = {CL_ModuleUpdateScreen, {}};
constexpr syscall_call_t CL_MODULE_GET_GL_CONFIG = {CL_ModuleGetGlConfig,
                                                    {ARG_Range(sizeof(gl_context_info_t))}};
constexpr syscall_call_t CL_MODULE_R_REGISTER_MODEL = {CL_ModuleRenderRegisterModel, {ARG_STRING}};
constexpr syscall_call_t CL_MODULE_R_REGISTER_SKIN = {CL_ModuleRenderRegisterSkin, {ARG_STRING}};
constexpr syscall_call_t CL_MODULE_R_REGISTER_SHADER_NOMIP = {CL_ModuleRenderRegisterShaderNomip,
                                                              {ARG_STRING}};
// name, point size, the font record
constexpr syscall_call_t CL_MODULE_R_REGISTER_FONT = {CL_ModuleRenderRegisterFont,
                                                      {ARG_STRING, ARG_INT, ARG_Record(CG_FONT_INFO_BYTES)}};
constexpr syscall_call_t CL_MODULE_R_CLEAR_SCENE = {CL_ModuleRenderClearScene, {}};
constexpr syscall_call_t CL_MODULE_R_ADD_ENTITY = {CL_ModuleRenderAddEntity,
                                                   {ARG_Record(sizeof(render_entity_t))}};
constexpr syscall_call_t CL_MODULE_R_RENDER_SCENE = {CL_ModuleRenderRenderScene,
                                                     {ARG_Record(sizeof(scene_view_t))}};
// the colour, or none to reset it
constexpr syscall_call_t CL_MODULE_R_SET_COLOR = {CL_ModuleRenderSetColor,
                                                  {ARG_OptRecord(4 * sizeof(float))}};
// x, y, width, height, s1, t1, s2, t2, shader
constexpr syscall_call_t CL_MODULE_R_STRETCH_PIC = {
    CL_ModuleRenderStretchPic,
    {ARG_FLOAT, ARG_FLOAT, ARG_FLOAT, ARG_FLOAT, ARG_FLOAT, ARG_FLOAT, ARG_FLOAT, ARG_FLOAT, ARG_INT}};
constexpr syscall_call_t CL_MODULE_R_MODEL_BOUNDS = {CL_ModuleRenderModelBounds,
                                                     {ARG_INT, ARG_VECTOR, ARG_VECTOR}};
// the orientation record, model, start frame, end frame, fraction, tag name
constexpr syscall_call_t CL_MODULE_R_LERP_TAG = {
    CL_ModuleRenderLerpTag,
    {ARG_Record(CG_ORIENTATION_BYTES), ARG_INT, ARG_INT, ARG_INT, ARG_FLOAT, ARG_STRING}};
constexpr syscall_call_t CL_MODULE_R_REMAP_SHADER = {CL_ModuleRenderRemapShader,
                                                     {ARG_STRING, ARG_STRING, ARG_STRING}};

constexpr syscall_call_t CL_MODULE_S_REGISTER_SOUND = {CL_ModuleSoundRegisterSound, {ARG_STRING, ARG_INT}};
constexpr syscall_call_t CL_MODULE_S_START_LOCAL_SOUND = {CL_ModuleSoundStartLocalSound, {ARG_INT, ARG_INT}};
// intro, loop
constexpr syscall_call_t CL_MODULE_S_BACKGROUND_TRACK = {CL_ModuleSoundBackgroundTrack,
                                                         {ARG_STRING, ARG_STRING}};
constexpr syscall_call_t CL_MODULE_S_STOP_MUSIC = {CL_ModuleSoundStopMusic, {}};

constexpr syscall_call_t CL_MODULE_KEY_GET_CATCHER = {CL_ModuleKeyGetCatcher, {}};
constexpr syscall_call_t CL_MODULE_KEY_SET_CATCHER = {CL_ModuleKeySetCatcher, {ARG_INT}};

// define; path; handle; handle, token record; handle, name buffer, line record
constexpr syscall_call_t CL_MODULE_PC_ADD_GLOBAL_DEFINE = {CL_ModulePcAddGlobalDefine, {ARG_STRING}};
constexpr syscall_call_t CL_MODULE_PC_LOAD_SOURCE = {CL_ModulePcLoadSource, {ARG_STRING}};
constexpr syscall_call_t CL_MODULE_PC_FREE_SOURCE = {CL_ModulePcFreeSource, {ARG_INT}};
constexpr syscall_call_t CL_MODULE_PC_READ_TOKEN = {CL_ModulePcReadToken,
                                                    {ARG_INT, ARG_Record(sizeof(pc_handle_token_t))}};
constexpr syscall_call_t CL_MODULE_PC_SOURCE_FILE_AND_LINE = {
    CL_ModulePcSourceFileAndLine, {ARG_INT, ARG_Range(CL_SCRIPT_FILE_NAME), ARG_Record(sizeof(int))}};

// handle; handle; handle; handle, x, y, width, height
constexpr syscall_call_t CL_MODULE_CIN_STOP = {CL_ModuleCinStop, {ARG_INT}};
constexpr syscall_call_t CL_MODULE_CIN_RUN = {CL_ModuleCinRun, {ARG_INT}};
constexpr syscall_call_t CL_MODULE_CIN_DRAW = {CL_ModuleCinDraw, {ARG_INT}};
constexpr syscall_call_t CL_MODULE_CIN_SET_EXTENTS = {CL_ModuleCinSetExtents,
                                                      {ARG_INT, ARG_INT, ARG_INT, ARG_INT, ARG_INT}};
