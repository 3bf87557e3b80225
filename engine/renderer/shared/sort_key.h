// The sort key of a draw surface: its fields, packed and unpacked.
#pragma once
#include <cstdint>

// Sort key: bits 17-30 shader sorted index, 7-16 entity number, 2-6 fog, 0-1 dynamic light.
constexpr int SORT_SHADER_SHIFT = 17;
constexpr uint32_t SORT_SHADER_MASK = 0x3FFF;
constexpr int SORT_ENTITY_SHIFT = 7;
constexpr uint32_t SORT_ENTITY_MASK = 0x3FF;
constexpr int SORT_FOG_SHIFT = 2;
constexpr uint32_t SORT_FOG_MASK = 31;
constexpr uint32_t SORT_DLIGHT_MASK = 3;

constexpr int REFENTITYNUM_WORLD = 1022; // the world (and world polygons) in a sort key

struct render_shader_t;

// The unpacked fields of a sort key.
struct sort_key_fields_t
{
    render_shader_t *shader;
    int entityNum;
    int fogNum;
    int dlight;
};

constexpr uint32_t R_PackSortKey(int sortedIndex, int entityNum, int fogNum, int dlight)
{
    return ((uint32_t)sortedIndex << SORT_SHADER_SHIFT) | ((uint32_t)entityNum << SORT_ENTITY_SHIFT) |
           ((uint32_t)fogNum << SORT_FOG_SHIFT) | (uint32_t)dlight;
}
sort_key_fields_t R_UnpackSortKey(uint32_t sort);
