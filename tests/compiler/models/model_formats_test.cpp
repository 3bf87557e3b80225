// Format modules on fixture quads: counts, shader names, positions, coordinates, colours and normals
// worked out by hand, and each module's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "compiler/models/vemo.h"
#include "compiler/models/vemo_modules.h"
#include "tests/compiler/models/model_fixtures.h"

// The library's hooks are global, so SetUp installs the in-memory ones before a test and TearDown
// resets them even after a failed assertion. The tests then supply files with PutFile and read
// printed messages from memoryFiles.
class ModelFormats : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        InstallMemoryFiles();
    }
    void TearDown() override
    {
        VemoResetHooks();
    }
};

// Builds the expected answer through the library itself: four shared vertexes, six indexes, and
// rise added to one axis of every position. Running the result through the same ModelTriangles as
// a loaded model makes the two sides directly comparable.
static std::vector<Triangle> QuadTriangles(float rise, int zAxis = 2)
{
    vemo_model_t *model = VemoCreateModel();
    vemo_surface_t *surface = VemoCreateSurface(model);
    for (int v = 0; v < 4; v++)
    {
        vec3_t p = {quadPositions[v][0], quadPositions[v][1], quadPositions[v][2]};
        p[zAxis] += rise;
        VemoSurfaceSetPosition(surface, v, p);
    }
    // Index i belongs to triangle i / 3, corner i % 3, so i = 4 reads quadTriangles[1][1].
    for (int i = 0; i < 6; i++)
        VemoSurfaceSetIndex(surface, i, quadTriangles[i / 3][i % 3]);
    std::vector<Triangle> triangles = ModelTriangles(model);
    VemoFreeModel(model);
    return triangles;
}

// The null check comes first because the accessors can return a null pointer. An ASSERT inside a
// helper leaves only the helper, so the calling test goes on after a null vector is reported.
static void ExpectNear3(const float *v, float x, float y, float z, const char *what)
{
    ASSERT_NE(v, nullptr) << what;
    EXPECT_NEAR(v[0], x, 1e-4) << what;
    EXPECT_NEAR(v[1], y, 1e-4) << what;
    EXPECT_NEAR(v[2], z, 1e-4) << what;
}

// One row of the format table. The file is given as a function rather than as bytes, so a row's
// fixture is built only when the loop reaches it.
struct format_case_t
{
    const char *name;
    Bytes (*make)();
    int frame;
    const char *module;
    int vertexes, indexes;
    const char *shader;
    float rise; // frame height of the positions
};

// The table needs a plain function without parameters. Taking the address of a builder with
// default arguments would not give that type, so this wrapper and the ones below make the call
// with no arguments.
static Bytes Md3()
{
    return Md3Quad();
}
static Bytes Mdc()
{
    return MdcQuad();
}
static Bytes Md2()
{
    return Md2Quad();
}
static Bytes Fm()
{
    return FmQuad();
}
static Bytes Ms3d()
{
    return Ms3dQuad();
}
static Bytes Tds()
{
    return ThreeDsQuad();
}
// The text fixtures come as strings, so this wrapper and Obj also copy their characters into Bytes
// to fit the same table column.
static Bytes Ase()
{
    std::string t = AseQuad();
    return Bytes(t.begin(), t.end());
}
static Bytes Obj()
{
    std::string t = ObjQuad();
    return Bytes(t.begin(), t.end());
}
static Bytes Lwo()
{
    return Lwo2Quad();
}

// Every module loads the quad: one surface, its vertex and index counts, shader and the quad's triangles.
TEST_F(ModelFormats, EveryModuleLoadsTheQuad)
{
    // ASE and OBJ expect 6 vertexes because each of the 2 triangles brings its own 3 corners; the
    // other formats share the diagonal and keep 4. MD3 and MD2 are loaded at frame 1, which proves
    // that the frame number is honoured: their positions must be higher by QUAD_FRAME_RISE. MDC
    // stays at frame 0, as its frame 1 moves a vertex by compressed deltas that have their own
    // test.
    const format_case_t cases[] = {
        {"quad.md3", Md3, 1, "Kravo 3", 4, 6, "models/quad/skin", QUAD_FRAME_RISE},
        {"quad.mdc", Mdc, 0, "BRN MDC", 4, 6, "models/quad/skin", 0},
        {"quad.md2", Md2, 1, "Kravo 2 MD2", 4, 6, "models/quad/skin", QUAD_FRAME_RISE},
        {"quad.fm", Fm, 0, "Morvane 2 FM", 4, 6, "models/quad/skin", 0},
        {"quad.ms3d", Ms3d, 0, "MS3D binary", 4, 6, "metal", 0},
        {"quad.3ds", Tds, 0, "3DS binary", 4, 6, "Wood", 0},
        {"quad.ase", Ase, 0, "ASE ASCII", 6, 6, "textures/base/wall", 0},
        {"quad.obj", Obj, 0, "OBJ ASCII", 6, 6, "", 0},
        {"quad.lwo", Lwo, 0, "LWO object", 4, 6, "quad_surf", 0},
    };
    for (const format_case_t &c : cases)
    {
        vemo_model_t *model = LoadFromBytes(c.name, c.make(), c.frame);
        // A failed ASSERT ends the whole test, so the rows after it do not run. The last printed
        // message is added to show why the load was refused.
        ASSERT_NE(model, nullptr) << c.name
                                  << (memoryFiles.messages.empty() ? "" : memoryFiles.messages.back());
        EXPECT_STREQ(model->module->displayName, c.module);
        EXPECT_STREQ(VemoModelFileName(model), c.name);
        EXPECT_EQ(VemoModelFrame(model), c.frame);
        ASSERT_EQ(VemoModelSurfaceCount(model), 1) << c.name;
        const vemo_surface_t *surface = VemoModelSurfaceAt(model, 0);
        EXPECT_EQ(VemoSurfaceKind(surface), VEMO_SURFACE_TRIANGLES) << c.name;
        EXPECT_EQ(VemoSurfaceVertexCount(surface), c.vertexes) << c.name;
        EXPECT_EQ(VemoSurfaceIndexCount(surface), c.indexes) << c.name;
        EXPECT_STREQ(VemoNameOf(VemoSurfaceShader(surface)), c.shader) << c.name;
        // Triangles are compared instead of raw arrays, because a module with 6 vertexes must
        // equal the 4-vertex model that QuadTriangles builds.
        EXPECT_EQ(ModelTriangles(model), QuadTriangles(c.rise)) << c.name;
        bool white = strcmp(c.module, "LWO object") != 0; // LightWave colours come from the surface
        for (int v = 0; white && v < VemoSurfaceVertexCount(surface); v++)
        {
            const uint8_t *color = VemoSurfaceColorAt(surface, 0, v);
            // The AND of the four bytes is 255 only when each of them is 255, so one comparison
            // covers red, green, blue and alpha.
            EXPECT_EQ(color[0] & color[1] & color[2] & color[3], 255) << c.name << " vertex " << v;
        }
        VemoFreeModel(model);
    }
}

TEST_F(ModelFormats, Md3AndMdcVertexDetails)
{
    vemo_model_t *md3 = LoadFromBytes("quad.md3", Md3Quad(), 0);
    const vemo_surface_t *s = VemoModelSurfaceAt(md3, 0);
    EXPECT_STREQ(s->name, "quad_surface");
    ExpectNear3(VemoSurfaceNormalAt(s, 2), 0, 0, 1, "packed normal 0");
    EXPECT_EQ(VemoSurfaceTexCoordAt(s, 0, 2)[0], 1);
    // Counting starts at index 3, the second triangle, so element 2 is its last corner, which must
    // be vertex 3.
    EXPECT_EQ(VemoSurfaceIndexesFrom(s, 3)[2], 3);
    EXPECT_EQ(md3->numFrames, 2);
    VemoFreeModel(md3);

    // Frame 1: base (64, 0, 0) with the bytes (137, 127, 117) moves by (0.5, 0, -0.5).
    vemo_model_t *mdc = LoadFromBytes("quad.mdc", MdcQuad(), 1);
    s = VemoModelSurfaceAt(mdc, 0);
    // A delta byte is centred on 127 and one step is worth 0.05: 137 gives 10 * 0.05 = 0.5, 127
    // gives 0 and 117 gives -0.5. Added to the base (64, 0, 0), that is (64.5, 0, -0.5).
    ExpectNear3(VemoSurfacePositionAt(s, 1), 64.5f, 0, -0.5f, "compressed delta");
    ExpectNear3(VemoSurfaceNormalAt(s, 1), 0.980785f, 0.19509f, 0, "table normal 1");
    VemoFreeModel(mdc);

    vec3_t n;
    // 64 of the 256 steps in the low byte are a quarter of a full turn. The high byte is 0 here,
    // so the tilt stays in the plane of x and z.
    VemoDecodePackedNormal(64, n); // a quarter turn of the first angle: along x
    ExpectNear3(n, 1, 0, 0, "packed normal 64");
    // 255 is the last valid entry of the normal table. The index one past it must give null
    // instead of reading beyond the table.
    const double *last = VemoMdcNormal(255);
    EXPECT_NEAR(last[0], 0, 1e-9);
    EXPECT_NEAR(last[1], -0.19509, 1e-9);
    EXPECT_NEAR(last[2], 0.980785, 1e-9);
    EXPECT_EQ(VemoMdcNormal(256), nullptr);
}

TEST_F(ModelFormats, Md2SplitsVertexesByTextureCoordinateAndComputesNormals)
{
    // Vertex 0 is used with coordinates 0 and 4: one extra vertex at (32, 32) / 64.
    vemo_model_t *model = LoadFromBytes("split.md2", Md2Quad({{0, 1, 2, 0, 1, 2}, {0, 2, 3, 4, 2, 3}}), 0);
    ASSERT_NE(model, nullptr);
    const vemo_surface_t *s = VemoModelSurfaceAt(model, 0);
    // Later lines read vertex 4, so a wrong count has to stop the test here.
    ASSERT_EQ(VemoSurfaceVertexCount(s), 5);
    // The first corner of the second triangle must point to the added vertex 4, not back to vertex
    // 0. The next check shows that the copy keeps vertex 0's position; only its coordinates
    // differ.
    EXPECT_EQ(VemoSurfaceIndexesFrom(s, 3)[0], 4);
    ExpectNear3(VemoSurfacePositionAt(s, 4), 0, 0, 0, "extra vertex position");
    EXPECT_EQ(VemoSurfaceTexCoordAt(s, 0, 4)[0], 0.5f);
    EXPECT_EQ(VemoSurfaceTexCoordAt(s, 0, 2)[1], 1.0f);
    EXPECT_STREQ(s->name, "frame0");
    // Clockwise corners are the front, so the quad's counter-clockwise triangles face down.
    for (int v = 0; v < 5; v++)
        ExpectNear3(VemoSurfaceNormalAt(s, v), 0, 0, -1, "computed normal");
    VemoFreeModel(model);
}

TEST_F(ModelFormats, Ms3dMaterialsReversedCornersAndSkippedGroups)
{
    vemo_model_t *model = LoadFromBytes("quad.ms3d", Ms3dQuad(), 0);
    const vemo_surface_t *s = VemoModelSurfaceAt(model, 0);
    // These checks look at the raw index order, which the triangle comparison in
    // EveryModuleLoadsTheQuad does not spell out corner by corner.
    EXPECT_EQ(VemoSurfaceIndexesFrom(s, 0)[0], 2); // triangle 0-1-2 stored 2-1-0
    EXPECT_EQ(VemoSurfaceIndexesFrom(s, 0)[2], 0);
    EXPECT_EQ(VemoSurfaceTexCoordAt(s, 0, 2)[1], -1.0f);
    const vemo_shader_t *shader = VemoSurfaceShader(s);
    EXPECT_STREQ(VemoShaderMapName(shader), "textures/metal.tga");
    EXPECT_EQ(shader->ambient[0], 127);
    EXPECT_EQ(shader->diffuse[1], 63);
    EXPECT_EQ(shader->shininess, 127);
    EXPECT_EQ(shader->transparency, 0.5f);
    VemoFreeModel(model);

    // A skipped group first: the quad is still the first surface with its material. Past 128 groups the
    // materials are still found.
    for (Bytes bytes : {Ms3dQuad(1), Ms3dQuad(0, 4, 140)})
    {
        model = LoadFromBytes("groups.ms3d", bytes, 0);
        ASSERT_NE(model, nullptr);
        EXPECT_STREQ(VemoModelSurfaceAt(model, 0)->name, "quad");
        EXPECT_STREQ(VemoNameOf(VemoSurfaceShader(VemoModelSurfaceAt(model, 0))), "metal");
        EXPECT_EQ(VemoSurfaceShader(VemoModelSurfaceAt(model, 1)), nullptr); // material 255
        VemoFreeModel(model);
    }
}

TEST_F(ModelFormats, ThreeDsFacesMaterialAndVersionWarning)
{
    // Version 4 is only worth a warning: the model must still load, and the checks after the
    // message run on that same model.
    vemo_model_t *model = LoadFromBytes("quad.3ds", ThreeDsQuad(4), 0);
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(HasMessage("3DS version is 4. Model might load incorrectly."));
    const vemo_surface_t *s = VemoModelSurfaceAt(model, 0);
    // The second and third corners change places, so the middle index of the first triangle is 2
    // where the file has 1.
    EXPECT_EQ(VemoSurfaceIndexesFrom(s, 0)[1], 2); // a, c, b
    EXPECT_EQ(VemoSurfaceTexCoordAt(s, 0, 3)[1], -1.0f);
    const vemo_shader_t *shader = VemoSurfaceShader(s);
    EXPECT_STREQ(VemoShaderMapName(shader), "wood.tga");
    EXPECT_EQ(shader->diffuse[0], 10);
    EXPECT_EQ(shader->diffuse[2], 30);
    // Alpha is full although the other diffuse bytes are far lower.
    EXPECT_EQ(shader->diffuse[3], 255);
    VemoFreeModel(model);
}

// Hands a text to the loader as frame 0. The copy holds exactly the characters of the string,
// without a closing zero, so the length is what marks the end.
static vemo_model_t *LoadText(const char *name, const std::string &text)
{
    return LoadFromBytes(name, Bytes(text.begin(), text.end()), 0);
}

TEST_F(ModelFormats, AseMaterialsCoordinatesAndSmoothing)
{
    vemo_model_t *model = LoadText("quad.ase", AseQuad());
    const vemo_surface_t *s = VemoModelSurfaceAt(model, 0);
    const vemo_shader_t *shader = VemoSurfaceShader(s);
    // The map name keeps the full path with its backslashes. The shader name for the same material
    // is the shortened "textures/base/wall", checked in EveryModuleLoadsTheQuad, so the two must
    // be stored separately.
    EXPECT_STREQ(VemoShaderMapName(shader), "C:\\games\\kravo3\\basekr3\\textures\\base\\wall.tga");
    // Colours are cut to whole bytes, not rounded: the 0.5 behind the alpha check on the next line
    // is 127.5 and becomes 127.
    EXPECT_EQ(shader->diffuse[1], 127);
    EXPECT_EQ(shader->diffuse[3], 127); // transparency 0.5
    EXPECT_EQ(shader->shininess, 32);
    // Face 1 (A 0, B 2, C 3) is stored C, B, A; its third corner is vertex 0 with texture vertex 0.
    ExpectNear3(VemoSurfacePositionAt(s, 3), 0, 64, 0, "first corner is C");
    EXPECT_EQ(VemoSurfaceTexCoordAt(s, 0, 3)[1], 0.75f); // tvert 3 (0.25, 0.25) stored (0.25, 0.75)
    // Both faces in smoothing group 1 and coplanar: every corner has the face normal.
    ExpectNear3(VemoSurfaceNormalAt(s, 0), 0, 0, 1, "smoothed normal"); // stored C, B, A: faces up
    VemoFreeModel(model);

    // Repeats everything from the first mesh to the end of the text. The second mesh therefore
    // refers to the same material list, which shows that surfaces are divided by mesh even when
    // nothing else differs. If the marker were absent, substr would throw instead of quietly
    // testing one mesh.
    std::string twoMeshes = AseQuad();
    size_t geom = twoMeshes.find("*GEOMOBJECT");
    twoMeshes += twoMeshes.substr(geom);
    model = LoadText("two.ase", twoMeshes);
    EXPECT_EQ(VemoModelSurfaceCount(model), 2); // one surface per mesh
    // The second mesh carries key 2, which keeps its triangles out of the first mesh's surface.
    EXPECT_EQ(VemoModelSurfaceAt(model, 1)->groupKey, 2);
    VemoFreeModel(model);
}

TEST_F(ModelFormats, AseSmoothingGroupsDecideSharedNormals)
{
    // Two faces at a right angle sharing vertexes 0 and 1: shared groups average, different ones do not.
    auto mesh = [](const char *smoothingA, const char *smoothingB)
    {
        return std::string("*3DSMAX_ASCIIEXPORT 200\n*MATERIAL 0 {\n*MATERIAL_NAME \"m\"\n}\n*MESH {\n"
                           "*MESH_NUMVERTEX 4\n*MESH_NUMFACES 2\n"
                           "*MESH_VERTEX 0 0 0 0\n*MESH_VERTEX 1 1 0 0\n*MESH_VERTEX 2 0 1 0\n"
                           "*MESH_VERTEX 3 0 0 1\n*MESH_FACE 0: A: 0 B: 1 C: 2 *MESH_SMOOTHING ") +
               smoothingA + "\n*MESH_FACE 1: A: 1 B: 0 C: 3 *MESH_SMOOTHING " + smoothingB + "\n}\n";
    };
    // "1,3" and "3" have group 3 in common, which is enough to smooth the edge; the lists need not
    // be equal. "1" and "2" share nothing.
    vemo_model_t *shared = LoadText("a.ase", mesh("1,3", "3"));
    vemo_model_t *split = LoadText("b.ase", mesh("1", "2"));
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(split, nullptr);
    // Corners are stored C, B, A, so face 0's corner A is at position 2.
    const float *s = VemoSurfaceNormalAt(VemoModelSurfaceAt(shared, 0), 2); // face 0's vertex 0
    const float *p = VemoSurfaceNormalAt(VemoModelSurfaceAt(split, 0), 2);
    // The average of a unit y and a unit z has length 0.7071 on both axes once normalised. Without
    // sharing, the normal stays entirely on z. fabsf leaves the facing direction out of this test.
    EXPECT_NEAR(fabsf(s[1]), 0.7071f, 1e-3);
    EXPECT_NEAR(fabsf(s[2]), 0.7071f, 1e-3);
    EXPECT_NEAR(fabsf(p[2]), 1, 1e-4);
    VemoFreeModel(shared);
    VemoFreeModel(split);
}

TEST_F(ModelFormats, AseErrorsNameTheirLine)
{
    // Each body breaks one rule: a value is missing, an element comes before its count, or a
    // number is outside the count. A vertex given before MESH_NUMVERTEX fails just like vertex 5
    // of 2, because no index is valid while the count is still zero. The two colour messages
    // differ only in the capital V: one is for an index without a count, the other for missing
    // components.
    struct
    {
        const char *body, *message;
    } cases[] = {
        {"*NODE_NAME\n", "Node name parse error in ASE, line 2."},
        {"*MESH_NUMVERTEX\n", "Missing MESH_NUMVERTEX value"},
        {"*MESH_VERTEX 0 1 2 3\n", "Vertex parse error"},
        {"*MESH_NUMVERTEX 2\n*MESH_VERTEX 5 1 2 3\n", "Vertex parse error in ASE, line 3."},
        {"*MESH_NUMVERTEX 2\n*MESH_NUMFACES 1\n*MESH_FACE 0: A: 0 B: 1 C: 9\n", "Face parse error"},
        {"*MESH_NUMTVERTEX 1\n*MESH_NUMFACES 1\n*MESH_TFACE 0 0 0 3\n", "Texture face parse error"},
        {"*MESH_NUMTVERTEX 1\n*MESH_TVERT 1 0 0\n", "UV vertex parse error"},
        {"*MESH_VERTCOL 0 1 1 1\n", "Color Vertex parse error"},
        {"*MESH_NUMCVERTEX 1\n*MESH_VERTCOL 0 1\n", "Color vertex parse error"},
        {"*MATERIAL 0\n*MATERIAL_NAME x\n", "Material missing opening brace"},
        {"*MATERIAL 0 {\n*MATERIAL_SHINE\n}\n", "Material shine parse error"},
    };
    for (const auto &c : cases)
    {
        // Messages pile up over loads, so without clearing them a row could pass on the text
        // printed for an earlier row.
        memoryFiles.messages.clear();
        std::string text = std::string("*3DSMAX_ASCIIEXPORT 200 padding to eighty bytes of text ........\n") +
                           c.body + std::string(80, ' ');
        EXPECT_EQ(LoadText("bad.ase", text), nullptr) << c.body;
        EXPECT_TRUE(HasMessage(c.message))
            << c.body << " gave " << (memoryFiles.messages.empty() ? "" : memoryFiles.messages.back());
    }
}

TEST_F(ModelFormats, ObjFacesIndexFormsAndErrors)
{
    vemo_model_t *model = LoadText("quad.obj", ObjQuad());
    const vemo_surface_t *s = VemoModelSurfaceAt(model, 0);
    EXPECT_STREQ(s->name, "quad");
    // Corners are stored in reverse within each face: the first face reads 2, 1, 0 and the second
    // 5, 4, 3, since each corner has its own vertex.
    EXPECT_EQ(VemoSurfaceIndexesFrom(s, 0)[0], 2); // (c2, c1, c0)
    EXPECT_EQ(VemoSurfaceIndexesFrom(s, 3)[0], 5);
    EXPECT_EQ(VemoSurfaceTexCoordAt(s, 0, 5)[1], -0.75f);
    ExpectNear3(VemoSurfaceNormalAt(s, 4), 0, 0, 1, "obj normal");
    VemoFreeModel(model);

    const std::string head = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\n";
    // Negative numbers count back from the newest vertex: with four vertexes, -3 -2 -1 means 2, 3
    // and 4. A face with four corners gives 4 - 2 = 2 triangles. The refused rows each go just
    // past a limit: vertex 5 of 4, coordinate 2 of 1, a normal when there is none, and 0 in a
    // numbering that starts at 1.
    struct
    {
        std::string text;
        int triangles;
        const char *message;
    } cases[] = {
        {head + "g a\nf -3 -2 -1\n", 1, nullptr},
        {head + "g a\nf 1/1 2/1 3/1 4/1\n", 2, nullptr},
        {head + "g a\nf 1//1 2//1 3//1\n", 0, "Normal index out of range in OBJ, line 7."},
        {head + "f 1 2 3\n", 0, "No group defined for faces"},
        {head + "g a\nf 1 2\n", 0, "Face parse error"},
        {head + "g a\nf 1 2 5\n", 0, "Vertex index out of range"},
        {head + "g a\nf 1/2 2/1 3/1\n", 0, "UV coord index out of range"},
        {head + "g a\nf 0 1 2\n", 0, "Invalid face format"},
        {head + "vt 1\n", 0, "UV coord parse error"},
    };
    for (const auto &c : cases)
    {
        memoryFiles.messages.clear();
        model = LoadText("case.obj", c.text);
        if (c.message)
        {
            EXPECT_EQ(model, nullptr) << c.text;
            EXPECT_TRUE(HasMessage(c.message)) << c.text;
            continue;
        }
        ASSERT_NE(model, nullptr) << c.text;
        EXPECT_EQ(ModelTriangleCount(model), c.triangles) << c.text;
        VemoFreeModel(model);
    }
    // Accepted by name alone, or by content under another name.
    const vemo_module_t *obj = VemoModuleList(nullptr)[9];
    // This text, the next one and the binary one are each exactly 40 bytes long, which is the size
    // passed to canLoad.
    std::string text = "v 0 0 0\n# some comment padding the file\n";
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text.data());
    EXPECT_EQ(obj->canLoad("rock.OBJ", bytes, 40), VEMO_CAN_LOAD);
    EXPECT_EQ(obj->canLoad("rock.txt", bytes, 40), VEMO_CAN_LOAD);
    std::string other = "nothing that looks like geometry at all\n";
    EXPECT_EQ(obj->canLoad("rock.txt", reinterpret_cast<const unsigned char *>(other.data()), 40),
              VEMO_NO_TELLTALE);
    // A zero byte makes a binary file, whatever its name and the words in it.
    std::string binary = std::string("v 0 0 0\ng quad\n\0", 17) + std::string(23, 'x');
    for (const char *name : {"rock.obj", "rock.md3"})
        EXPECT_EQ(obj->canLoad(name, reinterpret_cast<const unsigned char *>(binary.data()), 40),
                  VEMO_NO_TELLTALE)
            << name;
}

// Overwrites four bytes with the value, lowest byte first, whatever the byte order of the machine.
// The caller must keep at + 4 within the buffer; nothing here makes it grow.
static void PutWord(Bytes *bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        (*bytes)[at + i] = (unsigned char)(value >> (8 * i));
}

// Files other tools wrote with their own magic: read as MD3 by version and layout, refused (and by no other
// module) when either does not hold.
TEST_F(ModelFormats, Md3WithAnotherMagicIsReadByVersionAndLayout)
{
    // The surface starts after the 108-byte header and two frames of 56 bytes, at byte 220. This
    // holds only for the two-frame fixture, so giving Md3Quad() another number of frames would
    // move the patched words.
    const size_t surface = 108 + 2 * 56;
    // 0x7FFFFF00 is still positive as a signed 32-bit number but only 256 below the overflow
    // point. It gets past a test for negative offsets and puts sums of offset and size at risk of
    // wrapping. The last row sets the third corner of the first triangle to 4, one more than the
    // highest of the four vertexes.
    struct
    {
        const char *what;
        size_t at; // a word changed after the magic, or 0
        uint32_t value;
        bool loads;
    } cases[] = {
        {"magic alone", 0, 0, true},
        {"version 16", 4, 16, false},
        {"no surfaces", 84, 0, false},
        {"frames past the end", 92, 0x7FFFFF00, false},
        {"surface past the end", 100, 0x7FFFFF00, false},
        {"vertexes past the end", surface + 100, 0x7FFFFF00, false},
        {"triangle corner past the vertexes", surface + 108 + 8, 4, false},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        memoryFiles.messages.clear();
        Bytes bytes = Md3Quad();
        // R is not a hexadecimal digit, so the escape ends at 01 and the magic is four bytes. The
        // 01 byte is unprintable and appears as "?" in the message checked below.
        memcpy(bytes.data(), "OT\x01R", 4);
        // Offset 0 can stand for "no change" because the word there is the magic, which every row
        // has already replaced.
        if (c.at)
            PutWord(&bytes, c.at, c.value);
        // Frame 1 is asked for, so the row that loads also proves that the frame data is found
        // under the foreign magic.
        vemo_model_t *model = LoadFromBytes("other.md3", bytes, 1);
        if (!c.loads)
        {
            EXPECT_EQ(model, nullptr);
            // A refused file is still offered to the later modules, so this makes sure that the
            // text reader at the end of the list did not take it for its own and complain.
            EXPECT_FALSE(HasMessage("OBJ")) << memoryFiles.messages.back();
            VemoFreeModel(model);
            continue;
        }
        ASSERT_NE(model, nullptr);
        EXPECT_STREQ(model->module->displayName, "Kravo 3");
        EXPECT_EQ(ModelTriangles(model), QuadTriangles(QUAD_FRAME_RISE));
        EXPECT_TRUE(HasMessage("MD3 file other.md3 has magic \"OT?R\", read by its version and layout"));
        VemoFreeModel(model);
    }
}

// Smallest terrain description: the type word, a shader and a height image. The shader is written
// with backslashes and an extension so that a test can see both normalised; extra adds further
// lines at the end.
static std::string TerrainText(const char *extra = "")
{
    return std::string("vemoterrain\nshader textures\\terrain\\grass.tga\nheightmap h.tga\n") + extra;
}

TEST_F(ModelFormats, TerrainGridCellsAndColourMap)
{
    // The image has to be in place before the load, because the terrain text refers to it by name.
    PutFile("h.tga", TerrainTga(2, 2, 255));
    vemo_model_t *model = LoadText("t.vemoterrain", TerrainText());
    ASSERT_NE(model, nullptr);
    const vemo_surface_t *s = VemoModelSurfaceAt(model, 0);
    EXPECT_STREQ(VemoNameOf(VemoSurfaceShader(s)), "textures/terrain/grass");
    EXPECT_EQ(VemoSurfaceVertexCount(s), 4);
    ASSERT_EQ(VemoSurfaceIndexCount(s), 6);
    // Vertexes run row by row, so in a 2 by 2 image pixel (x, y) is vertex 2 * y + x. The cell is
    // cut along the diagonal from 0 to 3, which both triangles share.
    const int expected[6] = {0, 2, 3, 0, 3, 1};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(VemoSurfaceIndexesFrom(s, 0)[i], expected[i]);
    // Origin (-512, -512, -4096); vertex 3 is pixel (1, 1) with red 20.
    ExpectNear3(VemoSurfacePositionAt(s, 3), 0, 0, 20 * 32 - 4096, "terrain vertex");
    // Without a colour map the vertex colour stays at full brightness.
    EXPECT_EQ(VemoSurfaceColorAt(s, 0, 3)[0], 255);
    EXPECT_FALSE(HasMessage("mismatch"));
    VemoFreeModel(model);

    // A 3 by 2 image would have two cells. Alpha 127 removes both, yet the load is not treated as
    // an error.
    PutFile("h.tga", TerrainTga(3, 2, 127));
    model = LoadText("t.vemoterrain", TerrainText());
    EXPECT_EQ(ModelTriangleCount(model), 0); // alpha 127: no cell
    VemoFreeModel(model);

    // The height image is put back to a usable 2 by 2 first, so that the colour map's size is the
    // only thing left to complain about.
    PutFile("h.tga", TerrainTga(2, 2, 255));
    PutFile("c.tga", TerrainTga(3, 3, 255));
    model = LoadText("t.vemoterrain", TerrainText("colormap c.tga\n"));
    EXPECT_TRUE(HasMessage("VemoTerrain colormap/heightmap size mismatch"));
    VemoFreeModel(model);

    // An image one pixel wide has (1 - 1) * (4 - 1) = 0 cells, so the model is refused, unlike one
    // whose cells are merely transparent.
    PutFile("h.tga", TerrainTga(1, 4, 255));
    EXPECT_EQ(LoadText("t.vemoterrain", TerrainText()), nullptr);
    EXPECT_TRUE(HasMessage("VemoTerrain model with invalid heightmap"));
}

TEST_F(ModelFormats, TerrainImageOriginsAndRunLengthDecodeTheSame)
{
    std::vector<std::vector<float>> heights;
    // The same picture is stored three ways, with the plain form first as the reference. Swapped
    // rows or a broken run would change at least one of the six heights.
    for (Bytes tga : {TerrainTga(3, 2, 255), TerrainTga(3, 2, 255, true), TerrainTga(3, 2, 255, false, true)})
    {
        PutFile("h.tga", tga);
        vemo_model_t *model = LoadText("t.vemoterrain", TerrainText());
        ASSERT_NE(model, nullptr);
        std::vector<float> z;
        for (int v = 0; v < 6; v++)
            z.push_back(VemoSurfacePositionAt(VemoModelSurfaceAt(model, 0), v)[2]);
        heights.push_back(z);
        VemoFreeModel(model);
    }
    EXPECT_EQ(heights[0], heights[1]);
    EXPECT_EQ(heights[0], heights[2]);
    // Pixel (2, 1) of a picture 3 wide is vertex 1 * 3 + 2 = 5. Its absolute height is checked
    // too, since three equally wrong decodings would still agree with each other.
    EXPECT_EQ(heights[0][5], 30 * 32 - 4096); // pixel (2, 1)
}

TEST_F(ModelFormats, LwoMergesVertexesAndProjects)
{
    vemo_model_t *model = LoadFromBytes("quad.lwo", Lwo2Quad(), 0);
    const vemo_surface_t *s = VemoModelSurfaceAt(model, 0);
    EXPECT_EQ(VemoSurfaceVertexCount(s), 4); // the shared edge's two vertexes merge
    const uint8_t *color = VemoSurfaceColorAt(s, 0, 0);
    // The vertex colour is scaled by the surface's 0.8 before it becomes a byte, so 102 and 51 are
    // 0.4 and 0.2 of 255.
    EXPECT_EQ(color[0], 204); // 1 * 0.8 * 255
    EXPECT_EQ(color[1], 102);
    EXPECT_EQ(color[2], 51);
    EXPECT_EQ(VemoSurfaceTexCoordAt(s, 0, 2)[1], 0.0f); // TXUV (1, 1) stored (1, 1 - 1)
    VemoFreeModel(model);

    // With the second argument false, the colour is the surface's own and alpha is full.
    model = LoadFromBytes("plain.lwo", Lwo2Quad(false, false), 0);
    color = VemoSurfaceColorAt(VemoModelSurfaceAt(model, 0), 0, 0);
    EXPECT_EQ(color[0], 200);
    EXPECT_EQ(color[3], 255);
    VemoFreeModel(model);

    model = LoadFromBytes("quads.lwo", Lwo2Quad(true), 0);
    ASSERT_NE(model, nullptr);
    // A polygon with four corners is dropped whole instead of being cut in two. The model is still
    // returned, only without triangles.
    EXPECT_EQ(ModelTriangleCount(model), 0);
    EXPECT_TRUE(HasMessage("LWO loader discarded a polygon because it has != 3 verts (4)"));
    VemoFreeModel(model);

    EXPECT_EQ(LoadFromBytes("quad.lwo", Lwo2Quad(), 1), nullptr);
    EXPECT_TRUE(HasMessage("Invalid or out-of-range LWO frame specified"));
}

// A layer whose box is flat in its second-largest extent gives coordinate 0 on that axis, not infinity or
// NaN. The box comes from a BBOX chunk appended to the layer; the TXUV map is renamed away so the default
// projection stays.
TEST_F(ModelFormats, LwoFlatBoxGivesFiniteCoordinates)
{
    Bytes bytes = Lwo2Quad();
    // Only the four letters of the chunk name change, so every length and offset in the file stays
    // valid and a reader can step over the unknown chunk.
    for (size_t i = 0; i + 4 < bytes.size(); i++)
        if (!memcmp(&bytes[i], "VMAP", 4))
            memcpy(&bytes[i], "XMAP", 4);
    ByteWriter box;
    box.bigEndian = true;
    box.Text("BBOX", 4);
    // Two corners of three 4-byte floats make 24 bytes. The box runs from (0, 0, 0) to (64, 0, 0),
    // so its only extent is along x.
    box.U32(24);
    for (float v : {0.0f, 0.0f, 0.0f, 64.0f, 0.0f, 0.0f})
        box.F32(v);
    bytes.insert(bytes.end(), box.bytes.begin(), box.bytes.end());
    // The size in the file header leaves out the first 8 bytes and must grow with the added chunk,
    // otherwise the box would lie outside the declared form. It is written highest byte first into
    // bytes 4 to 7.
    uint32_t form = static_cast<uint32_t>(bytes.size() - 8);
    for (int i = 0; i < 4; i++)
        bytes[4 + i] = static_cast<unsigned char>(form >> (24 - 8 * i));
    vemo_model_t *model = LoadFromBytes("flat.lwo", bytes, 0);
    ASSERT_NE(model, nullptr) << memoryFiles.messages.back();
    const vemo_surface_t *s = VemoModelSurfaceAt(model, 0);
    for (int v = 0; v < VemoSurfaceVertexCount(s); v++)
    {
        const float *st = VemoSurfaceTexCoordAt(s, 0, v);
        EXPECT_FLOAT_EQ(st[0], VemoSurfacePositionAt(s, v)[0] / 16) << v; // x * 4 / 64
        // The quad has a corner at y = 64, so dividing by the flat extent would give 64 / 0,
        // infinity, and 0 / 0, NaN, at the corners on the axis. NaN equals nothing, so this
        // comparison catches that as well.
        EXPECT_EQ(st[1], 0.0f) << v;
    }
    VemoFreeModel(model);
}

TEST_F(ModelFormats, RefusalCodes)
{
    // The numbers used below are places in the module table: 0 MD3, 1 3DS, 3 MS3D, 5 MD2, 6 FM, 7
    // LWO.
    const vemo_module_t *const *modules = VemoModuleList(nullptr);
    // The name "x" has no extension, so the answer can depend only on the bytes.
    auto canLoad = [&](int module, const Bytes &bytes)
    { return modules[module]->canLoad("x", bytes.data(), static_cast<int>(bytes.size())); };
    Bytes md3 = Md3Quad();
    EXPECT_EQ(canLoad(0, Bytes(md3.begin(), md3.begin() + 215)), VEMO_TOO_SMALL);
    EXPECT_EQ(canLoad(0, Md3Quad(2, 16)), VEMO_WRONG_VERSION);
    EXPECT_EQ(canLoad(0, Md2Quad()), VEMO_WRONG_IDENT);
    Bytes md2 = Md2Quad();
    EXPECT_EQ(canLoad(5, Bytes(md2.begin(), md2.begin() + 135)), VEMO_TOO_SMALL);
    // "skins" begins with the accepted "skin", so a comparison of the first letters alone would
    // let it through.
    EXPECT_EQ(canLoad(6, FmQuad("skins")), VEMO_WRONG_IDENT);
    EXPECT_EQ(canLoad(6, FmQuad("skin", 1)), VEMO_WRONG_VERSION);
    EXPECT_EQ(canLoad(3, Ms3dQuad(0, 2)), VEMO_WRONG_VERSION);
    EXPECT_TRUE(HasMessage("MS3D file ignored. Only MS3D 1.3 and 1.4 is supported."));
    Bytes tds = ThreeDsQuad();
    // One missing byte is enough, because the length declared inside the file no longer fits the
    // data.
    EXPECT_EQ(canLoad(1, Bytes(tds.begin(), tds.end() - 1)), VEMO_TOO_SMALL);
    Bytes lwo = Lwo2Quad();
    // The form type ends at byte 11, so 11 bytes stop just before its last letter. Changing that
    // letter in a complete file gives the other refusal, a wrong ident.
    EXPECT_EQ(canLoad(7, Bytes(lwo.begin(), lwo.begin() + 11)), VEMO_TOO_SMALL);
    lwo[11] = 'X';
    EXPECT_EQ(canLoad(7, lwo), VEMO_WRONG_IDENT);

    // Frames count from 0, so 3 is the first invalid frame of three, and 2 the first invalid one
    // of the two in the MD2 file.
    EXPECT_EQ(LoadFromBytes("three.md3", Md3Quad(3), 3), nullptr);
    EXPECT_TRUE(HasMessage("Invalid or out-of-range MD3 frame specified"));
    EXPECT_EQ(LoadFromBytes("quad.md2", Md2Quad(), 2), nullptr);
    EXPECT_TRUE(HasMessage("Invalid or out-of-range MD2 frame specified"));
}
