// kr3map's table of modes: the mode words and the stage entries they select, above every stage.
#pragma once
#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/map_convert.h"
#include "compiler/core/map_modes.h"
#include "compiler/core/modes.h"
#include "compiler/light/light.h"
#include "compiler/light/vis/vis.h"

inline constexpr compile_mode_t kr3mapModes[] = {
    {"-analyze", AnalyzeBSP, SLICE_FROM_MODE_WORD},
    {"-info", BSPInfoMode, SLICE_MAP_NAMES},
    {"-vis", Vis, SLICE_FROM_MODE_WORD},
    {"-light", Light, SLICE_FROM_MODE_WORD},
    {"-vlight", Light, SLICE_VLIGHT},
    {"-export", LightExportMode, SLICE_FROM_MODE_WORD},
    {"-import", LightImportMode, SLICE_FROM_MODE_WORD},
    {"-scale", ScaleBSP, SLICE_FROM_MODE_WORD},
    {"-convert", ConvertBSPMain, SLICE_FROM_MODE_WORD},
    {nullptr, BSP, SLICE_WHOLE}, // anything else
};
