// kr3map's table of modes: the mode words and the stage entries they select, above every stage.
#pragma once
#include "compiler/bsp/bsp_main.h"
#include "compiler/core/map_modes.h"
#include "compiler/core/modes.h"
#include "compiler/light/light.h"
#include "compiler/light/vis/vis.h"

// A stage not in this build has a null entry: selecting it is a fatal error naming it.
inline constexpr compile_mode_t kr3mapModes[] = {
    {"-analyze", "The analyse mode", AnalyzeBSP, SLICE_FROM_MODE_WORD},
    {"-info", "The info mode", BSPInfoMode, SLICE_MAP_NAMES},
    {"-vis", "The vis stage", Vis, SLICE_FROM_MODE_WORD},
    {"-light", "The light stage", Light, SLICE_FROM_MODE_WORD},
    {"-vlight", "The light stage", Light, SLICE_VLIGHT},
    {"-export", "The lightmap export", LightExportMode, SLICE_FROM_MODE_WORD},
    {"-import", "The lightmap import", LightImportMode, SLICE_FROM_MODE_WORD},
    {"-scale", "The scale mode", ScaleBSP, SLICE_FROM_MODE_WORD},
    {"-convert", "The convert mode", nullptr, SLICE_FROM_MODE_WORD},
    {nullptr, "The BSP compile", BSP, SLICE_WHOLE}, // anything else
};
