// Texture matrices of "kr3map_tcMod" and the vertex colour modifiers of the "kr3map_colorMod" family.
#include <cmath>
#include <cstring>

#include "compiler/core/shaders.h"

// Builds 3x3 texture matrices and applies them to coordinate pairs, and separately rewrites the
// vertex colours of drawn surfaces. A matrix starts from TexMatrixIdentity, is changed in place by
// the translate, scale and rotate steps, and is then used by TransformTexCoord, which reads the
// third column as the offset. ApplyVertexColorMods walks a linked list of modifiers per vertex, so
// list order decides the result. Nothing is kept between calls.
void TransformTexCoord(const float m[3][3], const float st[2], float out[2])
{
    float s = st[0], t = st[1]; // st and out may be the same
    out[0] = m[0][0] * s + m[0][1] * t + m[0][2];
    out[1] = m[1][0] * s + m[1][1] * t + m[1][2];
}

void TexMatrixIdentity(float m[3][3])
{
    memset(m, 0, sizeof(float) * 9);
    m[0][0] = m[1][1] = m[2][2] = 1.0f;
}

void TexMatrixTranslate(float m[3][3], float s, float t)
{
    m[0][2] += s;
    m[1][2] += t;
}

void TexMatrixScale(float m[3][3], float s, float t)
{
    m[0][0] *= s;
    m[1][1] *= t;
}

void TexMatrixMultiply(const float a[3][3], const float b[3][3], float out[3][3])
{
    // The product is built in a local array so that out may be the same matrix as a or b.
    float result[3][3];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            result[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    memcpy(out, result, sizeof(result));
}

// The rotation goes on the right, so it acts on a coordinate before whatever m already did. From
// identity, 90 degrees takes (1, 0) to about (0, 1).
void TexMatrixRotate(float m[3][3], float degrees)
{
    float radians = degrees * DEG_TO_RAD;
    float c = cosf(radians), s = sinf(radians);
    const float rotation[3][3] = {{c, -s, 0.0f}, {s, c, 0.0f}, {0.0f, 0.0f, 1.0f}};
    float old[3][3];
    memcpy(old, m, sizeof(old));
    TexMatrixMultiply(old, rotation, m);
}

void ApplyVertexColorMods(const color_mod_t *mods, bsp_draw_vert_t *vertices, int count)
{
    for (int v = 0; v < count; v++)
    {
        bsp_draw_vert_t *dv = &vertices[v];
        // Each modifier starts from the clamped bytes the previous one stored. A scale of 2 turns
        // 200 into 255, and a following scale of 0.5 gives 127, not 200.
        for (const color_mod_t *cm = mods; cm; cm = cm->next)
        {
            float mult[4] = {1.0f, 1.0f, 1.0f, 1.0f};
            float add[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            float d = Vec3Dot(dv->normal, cm->data);
            switch (cm->type)
            {
            case CM_COLOR_SET:
                for (int i = 0; i < 3; i++)
                {
                    mult[i] = 0.0f;
                    add[i] = cm->data[i] * 255.0f;
                }
                break;
            case CM_ALPHA_SET:
                mult[3] = 0.0f;
                add[3] = cm->data[0] * 255.0f;
                break;
            case CM_COLOR_SCALE:
                for (int i = 0; i < 3; i++)
                    mult[i] = cm->data[i];
                break;
            case CM_ALPHA_SCALE:
                mult[3] = cm->data[0];
                break;
            case CM_COLOR_DOT_PRODUCT:
                // A normal facing away from the vector gives a negative factor, which ends as 0
                // after the clamp; the squared variants below light both sides.
                mult[0] = mult[1] = mult[2] = d;
                break;
            case CM_ALPHA_DOT_PRODUCT:
                mult[3] = d;
                break;
            case CM_COLOR_DOT_PRODUCT_2:
                mult[0] = mult[1] = mult[2] = d * d;
                break;
            case CM_ALPHA_DOT_PRODUCT_2:
                mult[3] = d * d;
                break;
            default: // none and volume change nothing
                break;
            }
            for (int set = 0; set < BSP_LIGHT_STYLES; set++)
                for (int ch = 0; ch < 4; ch++)
                {
                    float c = add[ch] + mult[ch] * dv->color[set][ch];
                    // Clamping must come before the cast, because converting a float outside the
                    // byte's range is undefined. The cast drops the fraction.
                    c = !(c > 0.0f) ? 0.0f : c > 255.0f ? 255.0f : c; // NaN counts as 0
                    dv->color[set][ch] = static_cast<uint8_t>(c);
                }
        }
    }
}
