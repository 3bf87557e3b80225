// The shapes of non-model entities built when the back end reaches them: sprites, beams,
// rail cores, rail rings and lightning, and the axis cross of a model entity without a model.
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/back_view.h"
#include "engine/renderer/back/effects.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/shared/image_records.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/renderer/shared/scene_records.h"
#include "engine/core/cvar.h"
#include "engine/shared/k_math.h"
#include "engine/shared/ref_scene.h"

#include <cmath>

// Builds the shape of the current entity when the walk reaches an entity surface, choosing the
// builder by the entity's type. Sprites, rail cores, rail rings and lightning append textured
// quads to tess and are drawn later with the batch's shader, while beams and the axis cross go
// straight to GL with the white image and their own colours. The builders take their input from
// rb_view, so currentEntity and the view must be set first.
static const render_entity_t &RB_EffectEntity()
{
    return rb_view.currentEntity->e;
}

// The scale must lie between 0 and 1 so that the product fits a byte. Fractions are cut off: 255
// at 0.25 gives 63.
static void RB_SetVertexColor(int n, const uint8_t rgba[4], float scale)
{
    for (int k = 0; k < 3; k++)
        tess.vertexColors[n][k] = (uint8_t)(int)(rgba[k] * scale);
    // The effect's own alpha, so that blended shaders fade it as the client asks.
    tess.vertexColors[n][3] = rgba[3];
}

static void RB_SetEffectVertex(int n, const float xyz[3], float s, float t, const uint8_t rgba[4],
                               float scale)
{
    Vec3Copy(xyz, tess.xyz[n]);
    tess.texCoords[n][0][0] = s;
    tess.texCoords[n][0][1] = t;
    RB_SetVertexColor(n, rgba, scale);
}

// A quad facing the viewer, spanned by the view's left and up axes, each scaled to the radius, so
// its sides are twice the radius long.
static void RB_TessSprite()
{
    const render_entity_t &e = RB_EffectEntity();
    const view_orientation_t &view = rb_view.viewParms.orient;
    float r = e.radius;
    vec3_t left, up;
    if (e.rotation == 0)
    {
        Vec3Scale(view.axis[1], r, left);
        Vec3Scale(view.axis[2], r, up);
    }
    else
    {
        // Both axes turn together in the view plane. At 90 degrees left becomes -r times the
        // view's up axis and up becomes r times its left axis, so the quad stays square.
        float a = e.rotation * 3.1415927f / 180.0f;
        float s = sinf(a), c = cosf(a);
        Vec3Scale(view.axis[1], c * r, left);
        Vec3MA(left, -s * r, view.axis[2], left);
        Vec3Scale(view.axis[2], c * r, up);
        Vec3MA(up, s * r, view.axis[1], up);
    }
    // Mirroring reverses the winding on screen. Negating one side vector reverses the quad's own
    // winding, which cancels it out.
    if (rb_view.viewParms.mirrored)
        Vec3Negate(left, left);
    RB_PushUnitQuad(e.origin, left, up, e.shaderRGBA);
}

// Draws a six-sided red tube of radius 4 from origin to oldorigin at once, with additive blending.
// It uses neither tess nor the batch's shader.
static void RB_DrawBeam()
{
    const render_entity_t &e = RB_EffectEntity();
    vec3_t d, u, perpendicular;
    Vec3Sub(e.oldorigin, e.origin, d);
    Vec3Copy(d, u);
    // Equal end points give no direction to build the tube around, so nothing is drawn.
    if (Vec3NormalizeInPlace(u) == 0)
        return;
    Vec3AnyPerpendicular(perpendicular, u);
    Vec3Scale(perpendicular, 4, perpendicular);
    vec3_t starts[6], ends[6];
    for (int i = 0; i < 6; i++)
    {
        vec3_t offset;
        RotateAboutAxis(offset, u, perpendicular, 60.0f * i);
        Vec3Add(e.origin, offset, starts[i]);
        Vec3Add(starts[i], d, ends[i]);
    }
    GL_Bind(r_images.whiteImage);
    GL_State(GLSB_SRC_ONE | GLSB_DST_ONE);
    kglColor3f(1, 0, 0);
    kglBegin(GL_TRIANGLE_STRIP);
    // The seventh step wraps to corner 0 and closes the tube: 14 strip vertices make 12 triangles,
    // two for each side.
    for (int i = 0; i <= 6; i++)
    {
        kglVertex3fv(starts[i % 6]);
        kglVertex3fv(ends[i % 6]);
    }
    kglEnd();
}

// The textured quad of rail cores and lightning from start to end, half width along axis.
static void RB_PushRailSpan(const float start[3], const float end[3], const float axis[3], int length,
                            float halfWidth)
{
    // Room is made before numVertexes is read, because making it may draw the batch and start
    // again from an empty one.
    RB_MakeRoom(4, 6);
    const uint8_t *rgba = RB_EffectEntity().shaderRGBA;
    int n = tess.numVertexes;
    // The texture repeats every 256 units along the span, so a length of 640 gives s = 2.5.
    float s = length / 256.0f;
    vec3_t point;
    Vec3MA(start, halfWidth, axis, point);
    // One corner at the start gets a quarter of the colour and the other three get all of it, so
    // brightness varies across the quad near its start.
    RB_SetEffectVertex(n, point, 0, 0, rgba, 0.25f);
    Vec3MA(start, -halfWidth, axis, point);
    RB_SetEffectVertex(n + 1, point, 0, 1, rgba, 1);
    Vec3MA(end, halfWidth, axis, point);
    RB_SetEffectVertex(n + 2, point, s, 0, rgba, 1);
    Vec3MA(end, -halfWidth, axis, point);
    RB_SetEffectVertex(n + 3, point, s, 1, rgba, 1);
    const int32_t order[6] = {0, 1, 2, 2, 1, 3};
    for (int i = 0; i < 6; i++)
        tess.indexes[tess.numIndexes + i] = n + order[i];
    tess.numVertexes += 4;
    tess.numIndexes += 6;
}

// The axis across the line of sight: normalise(normalise(start - eye) x normalise(end - eye)).
static void RB_SpanAxisFacingView(const float start[3], const float end[3], vec3_t axis)
{
    const float *eye = rb_view.viewParms.orient.origin;
    vec3_t toStart, toEnd;
    Vec3Sub(start, eye, toStart);
    Vec3NormalizeInPlace(toStart);
    Vec3Sub(end, eye, toEnd);
    Vec3NormalizeInPlace(toEnd);
    // The cross product is at right angles to both sight lines, so a quad widened along it turns
    // its flat side to the eye. Its length shrinks with the angle between them, hence the last
    // normalise.
    Vec3Cross(toStart, toEnd, axis);
    Vec3NormalizeInPlace(axis);
}

static void RB_TessRailCore()
{
    const render_entity_t &e = RB_EffectEntity();
    int length = (int)Vec3Distance(e.oldorigin, e.origin);
    vec3_t axis;
    RB_SpanAxisFacingView(e.oldorigin, e.origin, axis);
    // The cvar is used as the half width, so a value of 6 makes a core 12 units wide. The
    // whole-number length affects the texture repeat, not the end points.
    RB_PushRailSpan(e.oldorigin, e.origin, axis, length, (float)r_cvars.railCoreWidth->integer);
}

// Four quads, each 16 units wide, share the line from origin to oldorigin and are turned 45
// degrees apart. Since a quad reaches to both sides of the line, 0, 45, 90 and 135 degrees make a
// full star, visible from the side at any angle.
static void RB_TessLightning()
{
    const render_entity_t &e = RB_EffectEntity();
    vec3_t dir, axis;
    Vec3Sub(e.oldorigin, e.origin, dir);
    // Normalising returns the old length and leaves dir as the unit vector that the rotations
    // below need.
    int length = (int)Vec3NormalizeInPlace(dir);
    RB_SpanAxisFacingView(e.origin, e.oldorigin, axis);
    for (int i = 0; i < 4; i++)
    {
        RB_PushRailSpan(e.origin, e.oldorigin, axis, length, 8);
        vec3_t turned;
        RotateAboutAxis(turned, dir, axis, 45);
        Vec3Copy(turned, axis);
    }
}

// Places square discs across the rail at even spacing from oldorigin towards origin, each lying in
// the plane of right and up.
static void RB_TessRailRings()
{
    const render_entity_t &e = RB_EffectEntity();
    vec3_t dir, right, up;
    Vec3Sub(e.origin, e.oldorigin, dir);
    int len = (int)Vec3NormalizeInPlace(dir);
    Vec3OrthoBasis(dir, right, up);
    // Below 1 the spacing would divide by zero or ask for unbounded discs in one frame.
    float spacing = r_cvars.railSegmentLength->value;
    // Written as a negated comparison so that a value that is not a number also falls back to 1.
    if (!(spacing >= 1))
        spacing = 1;
    int segments = (int)(len / spacing);
    if (segments < 1)
        segments = 1;
    vec3_t step;
    Vec3Scale(dir, spacing, step);
    // The distance from the centre to a corner, since the points lie at 45, 135, 225 and 315
    // degrees. A railWidth of 16 gives 4.
    float radius = 0.25f * r_cvars.railWidth->integer;
    vec3_t points[4];
    for (int i = 0; i < 4; i++)
    {
        float a = (45.0f + 90.0f * i) * 3.1415927f / 180.0f;
        Vec3MA(e.oldorigin, cosf(a) * radius, right, points[i]);
        Vec3MA(points[i], sinf(a) * radius, up, points[i]);
    }
    int discs = 1;
    if (segments > 1)
    {
        // The discs skip both ends of the rail. A length of 100 with spacing 32 gives 3 segments
        // and 2 discs, at 32 and 64 units. With a single segment one disc is drawn at oldorigin
        // itself.
        discs = segments - 1;
        for (int i = 0; i < 4; i++)
            Vec3Add(points[i], step, points[i]);
    }
    const float st[4][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const int32_t order[6] = {0, 1, 3, 3, 1, 2};
    for (int disc = 0; disc < discs; disc++)
    {
        // Asked for per disc, because a long rail can need more vertices than one batch holds. The
        // index base is read afterwards for the same reason.
        RB_MakeRoom(4, 6);
        int n = tess.numVertexes;
        for (int i = 0; i < 4; i++)
        {
            RB_SetEffectVertex(n + i, points[i], st[i][0], st[i][1], e.shaderRGBA, 1);
            Vec3Add(points[i], step, points[i]);
        }
        for (int i = 0; i < 6; i++)
            tess.indexes[tess.numIndexes + i] = n + order[i];
        tess.numVertexes += 4;
        tess.numIndexes += 6;
    }
}

// Three lines of 16 units in red, green and blue along x, y and z of the matrix now loaded, so
// they show the entity's place and orientation. The white image lets the line colours through
// unchanged.
static void RB_DrawAxisCross()
{
    GL_Bind(r_images.whiteImage);
    kglLineWidth(3);
    kglBegin(GL_LINES);
    const float colors[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; i++)
    {
        vec3_t tip = {0, 0, 0};
        tip[i] = 16;
        kglColor3fv(colors[i]);
        kglVertex3f(0, 0, 0);
        kglVertex3fv(tip);
    }
    kglEnd();
    // The width is GL state shared with later line drawing, so it goes back to 1.
    kglLineWidth(1);
}

typedef void (*rb_entity_shape_t)();
// Indexed by reType, so the rows must keep the order of the entity type constants.
static const rb_entity_shape_t rb_entityShapes[RT_MAX_REF_ENTITY_TYPE] = {
    RB_DrawAxisCross, // RT_MODEL
    RB_DrawAxisCross, // RT_POLY
    RB_TessSprite,    // RT_SPRITE
    RB_DrawBeam,      // RT_BEAM
    RB_TessRailCore,  // RT_RAIL_CORE
    RB_TessRailRings, // RT_RAIL_RINGS
    RB_TessLightning, // RT_LIGHTNING
    RB_DrawAxisCross, // RT_PORTALSURFACE
};

// The surface argument is ignored, because the shape depends on the current entity alone. A type
// outside the table gets the axis cross.
void RB_TessEntity(const void *)
{
    int type = RB_EffectEntity().reType;
    if (type >= 0 && type < RT_MAX_REF_ENTITY_TYPE)
        rb_entityShapes[type]();
    else
        RB_DrawAxisCross();
}
