// A level's view on llvmpipe against a minimal GL loop drawing the same level's triangles with
// one texture in one call, in one run: frames per second of each and the ratio of their frame
// times, the renderer's overhead over the driver's own cost for the geometry. Two levels: the
// bundled sample and a generated one of more than 20,000 triangles in 50 lightmapped shaders,
// with curved patches, a sky and fog. Before the timing, the view's frame must match, byte for
// byte, the one the renderer draws without its speed-ups (View_FrameChangedBySpeedUps).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "bench/engine/renderer/sample_view.h"
#include "engine/renderer/back/glsl_programs.h"
#include "common/bsp_checks.h"
#include "common/bsp_format.h"

// SDL's D-Bus connection keeps a buffer to the process exit.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

namespace
{

constexpr float MINIMAL_NEAR = 4, MINIMAL_FAR = 16384;
constexpr int MINIMAL_TEXTURE_SIZE = 64;
// Cells along each side of a patch's 3 x 3 piece: as many as the renderer refines the
// generated level's humps into, so that both draw the same triangles.
constexpr int MINIMAL_PATCH_CELLS = GENERATED_HUMP_CELLS;

// The level's triangles as one array of positions, texture coordinates and indexes.
struct minimal_mesh_t
{
    std::vector<float> xyz, st;
    std::vector<GLuint> indexes;
    GLuint texture = 0;
};

// One 3 x 3 piece of a patch's control grid (rows width apart) as a quadratic surface of
// MINIMAL_PATCH_CELLS x MINIMAL_PATCH_CELLS cells, two triangles a cell.
void Minimal_AddPatchPiece(const bsp_file_draw_vert_t *ctrl, int width, minimal_mesh_t *mesh)
{
    const int n = MINIMAL_PATCH_CELLS;
    const GLuint first = (GLuint)(mesh->xyz.size() / 3);
    for (int i = 0; i <= n; i++)
        for (int j = 0; j <= n; j++)
        {
            float u = (float)i / n, v = (float)j / n;
            const float bu[3] = {(1 - u) * (1 - u), 2 * u * (1 - u), u * u};
            const float bv[3] = {(1 - v) * (1 - v), 2 * v * (1 - v), v * v};
            float xyz[3] = {}, st[2] = {};
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 3; c++)
                {
                    const bsp_file_draw_vert_t &p = ctrl[r * width + c];
                    float w = bu[r] * bv[c];
                    for (int k = 0; k < 3; k++)
                        xyz[k] += w * p.xyz[k];
                    for (int k = 0; k < 2; k++)
                        st[k] += w * p.st[k];
                }
            mesh->xyz.insert(mesh->xyz.end(), xyz, xyz + 3);
            mesh->st.insert(mesh->st.end(), st, st + 2);
        }
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
        {
            GLuint corner = first + (GLuint)(i * (n + 1) + j), below = corner + (GLuint)(n + 1);
            const GLuint cell[6] = {corner, below, corner + 1, corner + 1, below, below + 1};
            mesh->indexes.insert(mesh->indexes.end(), cell, cell + 6);
        }
}

// The compiled map's drawable triangles: planar faces and triangle soups by their own indexes,
// patches as quadratic surfaces (Minimal_AddPatchPiece). "" or why the file is unreadable.
std::string Minimal_ReadMesh(const std::string &path, minimal_mesh_t *mesh)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bsp_header_t header;
    char why[256];
    if (!BSP_ReadHeader(file.data(), file.size(), BSP_XBSP_LUMPS, &header, why, sizeof(why)))
        return path + ": " + why;
    int numVerts = 0, numIndexes = 0, numSurfaces = 0;
    if (!BSP_LumpRecordCount(&header, LUMP_DRAWVERTS, BSP_FILE_DRAWVERT_SIZE, &numVerts) ||
        !BSP_LumpRecordCount(&header, LUMP_DRAWINDEXES, BSP_INT_SIZE, &numIndexes) ||
        !BSP_LumpRecordCount(&header, LUMP_DRAWSURFS, BSP_FILE_DRAWSURF_SIZE, &numSurfaces))
        return path + ": a draw lump's length is not a whole number of records";
    std::vector<bsp_file_draw_vert_t> verts(numVerts);
    std::vector<int32_t> indexes(numIndexes);
    std::vector<bsp_file_draw_surface_t> surfaces(numSurfaces);
    BSP_DecodeFileDrawVerts(file.data() + header.lumps[LUMP_DRAWVERTS].offset, numVerts, verts.data());
    BSP_DecodeInts(file.data() + header.lumps[LUMP_DRAWINDEXES].offset, numIndexes, indexes.data());
    BSP_DecodeFileDrawSurfaces(file.data() + header.lumps[LUMP_DRAWSURFS].offset, numSurfaces,
                               surfaces.data());

    for (const bsp_file_draw_vert_t &v : verts)
    {
        mesh->xyz.insert(mesh->xyz.end(), v.xyz, v.xyz + 3);
        mesh->st.insert(mesh->st.end(), v.st, v.st + 2);
    }
    for (const bsp_file_draw_surface_t &s : surfaces)
    {
        if (!BSP_RangeInside(s.firstVert, s.numVerts, numVerts))
            continue;
        if (s.surfaceType == MST_PLANAR || s.surfaceType == MST_TRIANGLE_SOUP)
        {
            if (!BSP_RangeInside(s.firstIndex, s.numIndexes, numIndexes))
                continue;
            for (int i = 0; i + 2 < s.numIndexes; i += 3)
            {
                const int32_t *tri = &indexes[s.firstIndex + i];
                if (BSP_RangeInside(tri[0], 1, s.numVerts) && BSP_RangeInside(tri[1], 1, s.numVerts) &&
                    BSP_RangeInside(tri[2], 1, s.numVerts))
                    for (int k = 0; k < 3; k++)
                        mesh->indexes.push_back((GLuint)(s.firstVert + tri[k]));
            }
        }
        else if (s.surfaceType == MST_PATCH && s.patchWidth >= 3 && s.patchHeight >= 3 &&
                 (s.patchWidth & 1) && (s.patchHeight & 1) &&
                 (int64_t)s.patchWidth * s.patchHeight <= s.numVerts)
            for (int row = 0; row + 2 < s.patchHeight; row += 2)
                for (int column = 0; column + 2 < s.patchWidth; column += 2)
                    Minimal_AddPatchPiece(&verts[s.firstVert + row * s.patchWidth + column], s.patchWidth,
                                          mesh);
    }
    if (mesh->indexes.empty())
        return path + ": no triangles";
    return "";
}

// One grey checked texture, nearest filtering, no mipmaps.
GLuint Minimal_MakeTexture()
{
    std::vector<uint8_t> texels(MINIMAL_TEXTURE_SIZE * MINIMAL_TEXTURE_SIZE * 4);
    for (int y = 0; y < MINIMAL_TEXTURE_SIZE; y++)
        for (int x = 0; x < MINIMAL_TEXTURE_SIZE; x++)
        {
            uint8_t shade = ((x / 8 + y / 8) & 1) ? 160 : 96;
            uint8_t *texel = &texels[(y * MINIMAL_TEXTURE_SIZE + x) * 4];
            texel[0] = texel[1] = texel[2] = shade;
            texel[3] = 255;
        }
    GLuint texture = 0;
    kglGenTextures(1, &texture);
    kglBindTexture(GL_TEXTURE_2D, texture);
    kglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    kglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    kglTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, MINIMAL_TEXTURE_SIZE, MINIMAL_TEXTURE_SIZE, 0, GL_RGBA,
                  GL_UNSIGNED_BYTE, texels.data());
    return texture;
}

// The view's camera as GL matrices: the renderer's axes (forward, left, up) turned into eye space
// (right, up, backward).
void Minimal_LoadCamera(const scene_view_t &view)
{
    kglMatrixMode(GL_PROJECTION);
    kglLoadIdentity();
    double xmax = MINIMAL_NEAR * tan(view.fov_x * M_PI / 360),
           ymax = MINIMAL_NEAR * tan(view.fov_y * M_PI / 360);
    kglFrustum(-xmax, xmax, -ymax, ymax, MINIMAL_NEAR, MINIMAL_FAR);
    const float *rows[3] = {view.viewaxis[1], view.viewaxis[2], view.viewaxis[0]};
    const float signs[3] = {-1, 1, -1};
    float m[16] = {};
    for (int r = 0; r < 3; r++)
    {
        float translate = 0;
        for (int c = 0; c < 3; c++)
        {
            m[c * 4 + r] = signs[r] * rows[r][c];
            translate -= m[c * 4 + r] * view.vieworg[c];
        }
        m[12 + r] = translate;
    }
    m[15] = 1;
    kglMatrixMode(GL_MODELVIEW);
    kglLoadMatrixf(m);
}

// One frame of the level's triangles with one texture in one glDrawElements; the share of the
// view's pixels it covered when asked (read back before the swap); then the swap. The
// renderer's own state (attributes, client arrays, program, buffer bindings, matrices) is put
// back afterwards, since its state cache still believes in it.
void Minimal_DrawFrame(const minimal_mesh_t &mesh, const scene_view_t &view, double *covered = nullptr)
{
    kglPushAttrib(GL_ALL_ATTRIB_BITS);
    kglPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    GLhandleARB program = kglGetHandleARB ? kglGetHandleARB(GL_PROGRAM_OBJECT_ARB) : 0;
    if (kglUseProgramObjectARB)
        kglUseProgramObjectARB(0);
    if (kglBindBufferARB)
    {
        kglBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        kglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }
    for (int unit = 7; unit >= 0 && kglActiveTextureARB; unit--)
    {
        kglActiveTextureARB(GL_TEXTURE0_ARB + unit);
        kglClientActiveTextureARB(GL_TEXTURE0_ARB + unit);
        kglDisable(GL_TEXTURE_2D);
        kglDisableClientState(GL_TEXTURE_COORD_ARRAY);
        kglMatrixMode(GL_TEXTURE);
        kglPushMatrix();
        kglLoadIdentity();
    }
    kglMatrixMode(GL_PROJECTION);
    kglPushMatrix();
    kglMatrixMode(GL_MODELVIEW);
    kglPushMatrix();

    kglViewport(0, 0, SAMPLE_VIEW_WIDTH, SAMPLE_VIEW_HEIGHT);
    const GLenum off[] = {GL_BLEND,        GL_ALPHA_TEST,   GL_CULL_FACE, GL_FOG,
                          GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_LIGHTING,  GL_POLYGON_OFFSET_FILL};
    for (GLenum capability : off)
        kglDisable(capability);
    kglEnable(GL_DEPTH_TEST);
    kglDepthFunc(GL_LEQUAL);
    kglDepthMask(GL_TRUE);
    kglColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    kglPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    kglTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    kglClearColor(0, 0, 0, 1);
    kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Minimal_LoadCamera(view);
    kglEnable(GL_TEXTURE_2D);
    kglBindTexture(GL_TEXTURE_2D, mesh.texture);
    kglDisableClientState(GL_COLOR_ARRAY);
    kglDisableClientState(GL_NORMAL_ARRAY);
    kglEnableClientState(GL_VERTEX_ARRAY);
    kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    kglVertexPointer(3, GL_FLOAT, 0, mesh.xyz.data());
    kglTexCoordPointer(2, GL_FLOAT, 0, mesh.st.data());
    kglDrawElements(GL_TRIANGLES, (GLsizei)mesh.indexes.size(), GL_UNSIGNED_INT, mesh.indexes.data());
    kglFinish();
    if (covered)
    {
        std::vector<uint8_t> pixels(SAMPLE_VIEW_WIDTH * SAMPLE_VIEW_HEIGHT * 3);
        kglPixelStorei(GL_PACK_ALIGNMENT, 1);
        kglReadPixels(0, 0, SAMPLE_VIEW_WIDTH, SAMPLE_VIEW_HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        int lit = 0;
        for (size_t i = 0; i < pixels.size(); i += 3)
            lit += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0;
        *covered = (double)lit / (SAMPLE_VIEW_WIDTH * SAMPLE_VIEW_HEIGHT);
    }

    kglMatrixMode(GL_MODELVIEW);
    kglPopMatrix();
    kglMatrixMode(GL_PROJECTION);
    kglPopMatrix();
    for (int unit = 7; unit >= 0 && kglActiveTextureARB; unit--)
    {
        kglActiveTextureARB(GL_TEXTURE0_ARB + unit);
        kglMatrixMode(GL_TEXTURE);
        kglPopMatrix();
    }
    kglPopClientAttrib();
    kglPopAttrib();
    if (kglUseProgramObjectARB)
        kglUseProgramObjectARB(program);
    GLimp_EndFrame();
}

// Draw calls and triangles the renderer hands the driver in one frame, and its switches to another
// texture unit (each makes Mesa revalidate every unit's texture state at the next draw),
// counted by wrapping the binding's entry points for that frame.
struct draw_count_t
{
    int draws = 0;
    double triangles = 0; // of triangle lists; the other primitives count as draws alone
    int unitSelects = 0;
};
draw_count_t drawCount;
decltype(kglDrawElements) countedDrawElements;
decltype(kglDrawArrays) countedDrawArrays;
decltype(kglDrawRangeElementsEXT) countedDrawRangeElements;
decltype(kglMultiDrawElementsEXT) countedMultiDrawElements;
decltype(kglCallList) countedCallList;
decltype(kglBegin) countedBegin;
decltype(kglActiveTextureARB) countedActiveTexture;

void Count_Primitives(GLenum mode, GLsizei count)
{
    drawCount.draws++;
    if (mode == GL_TRIANGLES)
        drawCount.triangles += count / 3;
}
void APIENTRY Count_DrawElements(GLenum mode, GLsizei count, GLenum type, const void *indexes)
{
    Count_Primitives(mode, count);
    countedDrawElements(mode, count, type, indexes);
}
void APIENTRY Count_DrawArrays(GLenum mode, GLint first, GLsizei count)
{
    Count_Primitives(mode, count);
    countedDrawArrays(mode, first, count);
}
void APIENTRY Count_DrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                      const void *indexes)
{
    Count_Primitives(mode, count);
    countedDrawRangeElements(mode, start, end, count, type, indexes);
}
// One call however many ranges it draws.
void APIENTRY Count_MultiDrawElements(GLenum mode, const GLsizei *counts, GLenum type,
                                      const void *const *indexes, GLsizei ranges)
{
    drawCount.draws++;
    for (GLsizei r = 0; r < ranges; r++)
        if (mode == GL_TRIANGLES)
            drawCount.triangles += counts[r] / 3;
    countedMultiDrawElements(mode, counts, type, indexes, ranges);
}
void APIENTRY Count_CallList(GLuint list)
{
    drawCount.draws++;
    countedCallList(list);
}
void APIENTRY Count_Begin(GLenum mode)
{
    drawCount.draws++;
    countedBegin(mode);
}
void APIENTRY Count_ActiveTexture(GLenum unit)
{
    drawCount.unitSelects++;
    countedActiveTexture(unit);
}

// What one frame of the renderer draws.
draw_count_t Count_Frame(sample_view_t *s)
{
    countedDrawElements = kglDrawElements;
    countedDrawArrays = kglDrawArrays;
    countedDrawRangeElements = kglDrawRangeElementsEXT;
    countedMultiDrawElements = kglMultiDrawElementsEXT;
    countedCallList = kglCallList;
    countedBegin = kglBegin;
    countedActiveTexture = kglActiveTextureARB;
    kglDrawElements = Count_DrawElements;
    kglDrawArrays = Count_DrawArrays;
    if (kglDrawRangeElementsEXT)
        kglDrawRangeElementsEXT = Count_DrawRangeElements;
    if (kglMultiDrawElementsEXT)
        kglMultiDrawElementsEXT = Count_MultiDrawElements;
    kglCallList = Count_CallList;
    kglBegin = Count_Begin;
    if (kglActiveTextureARB)
        kglActiveTextureARB = Count_ActiveTexture;
    drawCount = {};
    SampleView_DrawFrame(s);
    kglDrawElements = countedDrawElements;
    kglDrawArrays = countedDrawArrays;
    kglDrawRangeElementsEXT = countedDrawRangeElements;
    kglMultiDrawElementsEXT = countedMultiDrawElements;
    kglCallList = countedCallList;
    kglBegin = countedBegin;
    kglActiveTextureARB = countedActiveTexture;
    return drawCount;
}

// "" when the view's frame is the same byte for byte with the renderer's speed-ups as without
// them (each batch its own draw, no plain twins of the world programs); otherwise what differs.
std::string View_FrameChangedBySpeedUps(sample_view_t *s)
{
    std::vector<uint8_t> fast = SampleView_ReadFrame(s);
    decltype(kglMultiDrawElementsEXT) multiDraw = kglMultiDrawElementsEXT;
    uint32_t plain[GLSL_WORLD_PROGRAM_COUNT];
    kglMultiDrawElementsEXT = nullptr;
    for (int p = 0; p < GLSL_WORLD_PROGRAM_COUNT; p++)
    {
        plain[p] = rb_plainPrograms[p].program;
        rb_plainPrograms[p].program = 0;
    }
    std::vector<uint8_t> slow = SampleView_ReadFrame(s);
    kglMultiDrawElementsEXT = multiDraw;
    for (int p = 0; p < GLSL_WORLD_PROGRAM_COUNT; p++)
        rb_plainPrograms[p].program = plain[p];
    size_t differing = 0;
    for (size_t i = 0; i < fast.size(); i++)
        differing += fast[i] != slow[i];
    if (!differing)
        return "";
    return std::to_string(differing) + " bytes of the frame differ without the renderer's speed-ups";
}

void BM_ViewAgainstMinimalLoop(benchmark::State &state, const view_level_t *level)
{
    sample_view_t *s = SampleView_Start(*level);
    if (!s->error.empty())
    {
        state.SkipWithError(s->error.c_str());
        return;
    }
    static minimal_mesh_t mesh; // of the level up, its texture in the level's window
    static const view_level_t *meshLevel = nullptr;
    if (meshLevel != level)
    {
        mesh = {};
        meshLevel = level;
        std::string error = Minimal_ReadMesh(s->bspPath, &mesh);
        if (!error.empty())
        {
            meshLevel = nullptr;
            state.SkipWithError(error.c_str());
            return;
        }
        kglPushAttrib(GL_TEXTURE_BIT); // the renderer's binding stays as its cache has it
        mesh.texture = Minimal_MakeTexture();
        kglPopAttrib();
    }
    SampleView_DrawFrame(s); // the first frame uploads what the level still needs
    std::string changed = View_FrameChangedBySpeedUps(s);
    if (!changed.empty())
    {
        state.SkipWithError(changed.c_str());
        return;
    }
    draw_count_t drawn = Count_Frame(s);
    double covered = 0; // shows that the loop draws the level, not an empty screen
    Minimal_DrawFrame(mesh, s->view, &covered);
    state.counters["triangles"] = benchmark::Counter((double)mesh.indexes.size() / 3);
    state.counters["view_triangles"] = benchmark::Counter(drawn.triangles);
    state.counters["view_draws"] = benchmark::Counter(drawn.draws);
    state.counters["view_unit_selects"] = benchmark::Counter(drawn.unitSelects);
    state.counters["minimal_covered"] = benchmark::Counter(covered);
    SampleView_CompareFrames(
        state, [s] { SampleView_DrawFrame(s); }, [s] { Minimal_DrawFrame(mesh, s->view); }, "view_fps",
        "minimal_loop_fps");
    double load[1] = {
        0}; // the machine's load during the run: the frame rates are only as good as the free cores
    if (getloadavg(load, 1) == 1)
        state.counters["load_1min"] = load[0];
}
BENCHMARK_CAPTURE(BM_ViewAgainstMinimalLoop, sample, &SAMPLE_LEVEL)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewAgainstMinimalLoop, generated, &GENERATED_LEVEL)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
