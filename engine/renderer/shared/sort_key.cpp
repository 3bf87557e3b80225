// Unpacking a draw surface's sort key: the shader comes from the registry's sorted list.
#include "engine/renderer/shared/sort_key.h"
#include "engine/renderer/shared/shader_records.h"

sort_key_fields_t R_UnpackSortKey(uint32_t sort)
{
    sort_key_fields_t fields;
    fields.entityNum = (int)((sort >> SORT_ENTITY_SHIFT) & SORT_ENTITY_MASK);
    fields.shader = r_shaders.sorted[(sort >> SORT_SHADER_SHIFT) & SORT_SHADER_MASK];
    fields.fogNum = (int)((sort >> SORT_FOG_SHIFT) & SORT_FOG_MASK);
    fields.dlight = (int)(sort & SORT_DLIGHT_MASK);
    return fields;
}
