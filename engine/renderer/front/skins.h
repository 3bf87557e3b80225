// Skins: surface names of a model mapped to shaders, from ".skin" files or one shader.
#pragma once

struct render_shader_t;

constexpr int MAX_SKINS = 1024;
constexpr int MAX_SKIN_SURFACES = 32;
constexpr int SKIN_NAME_LENGTH = 64;
constexpr int SKIN_TOKEN_LENGTH = 1024;

struct skin_part_t
{
    char name[SKIN_NAME_LENGTH]; // lower case
    render_shader_t *shader;
};

struct skin_def_t
{
    char name[SKIN_NAME_LENGTH];
    int numSurfaces;
    skin_part_t *surfaces[MAX_SKIN_SURFACES];
};

struct skin_registry_t
{
    skin_def_t *skins[MAX_SKINS];
    int numSkins;
};
extern skin_registry_t r_skins;

// Empties the registry and makes skin 0, the default skin.
void R_StartSkins();
int RE_RegisterSkin(const char *name);
// The handle's skin, or skin 0 outside the registry.
skin_def_t *R_SkinForHandle(int handle);
void R_SkinList_f();

// One word of skin text: blanks and comments skipped, a quoted word whole, otherwise up
// to a ',' (left for the caller). "" at the end of the text or for a null cursor.
const char *R_ReadSkinToken(const char **cursor);
