// The same fixture bytes read by the model library and by an independent reader (Debian's assimp, a
// test-only dependency) give the same triangles and positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "compiler/models/vemo.h"
#include "tests/compiler/models/model_fixtures.h"

#ifdef KR_HAVE_ASSIMP
#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

// The independent reader's triangles, node transforms applied; axes mapped by the case's table (it turns
// some formats to a y-up frame: its (x, y, z) is the file's (x, z, -y)).
static std::vector<Triangle> ReferenceTriangles(const Bytes &bytes, const char *hint, const int axis[3],
                                                const float sign[3])
{
    // Triangulating splits larger faces, and pre-transforming bakes the node transforms into the
    // vertices, so the meshes can be read without walking the node tree. The hint gives the
    // format, since data in memory has no file extension.
    const aiScene *scene = aiImportFileFromMemory(
        reinterpret_cast<const char *>(bytes.data()), static_cast<unsigned>(bytes.size()),
        aiProcess_Triangulate | aiProcess_PreTransformVertices, hint);
    std::vector<Triangle> triangles;
    if (!scene)
    {
        // The failure is recorded with the reader's own message, and the empty list then also
        // fails the size check in ExpectSameTriangles.
        ADD_FAILURE() << hint << ": " << aiGetErrorString();
        return triangles;
    }
    for (unsigned m = 0; m < scene->mNumMeshes; m++)
    {
        const aiMesh *mesh = scene->mMeshes[m];
        for (unsigned f = 0; f < mesh->mNumFaces; f++)
        {
            const aiFace &face = mesh->mFaces[f];
            // Points and lines are left as faces with fewer than three indices.
            if (face.mNumIndices != 3)
                continue;
            Triangle t;
            for (int k = 0; k < 3; k++)
            {
                const aiVector3D &v = mesh->mVertices[face.mIndices[k]];
                const float xyz[3] = {v.x, v.y, v.z};
                // For each file axis the table names the component to read and its sign. With {0,
                // 2, 1} and {1, -1, 1}, file point (1, 2, 3) arrives as (1, 3, -2) and is turned
                // back into (1, 2, 3).
                for (int a = 0; a < 3; a++)
                    t[k][a] = sign[a] * xyz[axis[a]] + 0.0f; // + 0 turns -0 into 0
            }
            // Corners are sorted within a triangle and triangles within the list, so readers that
            // emit them in another order still compare equal. The winding direction is lost by
            // this and is not compared.
            std::sort(t.begin(), t.end());
            triangles.push_back(t);
        }
    }
    aiReleaseImport(scene);
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

// Compares the lists by position, so both must be sorted the same way. The size check comes first
// because the loop indexes both by the length of one.
static void ExpectSameTriangles(const std::vector<Triangle> &a, const std::vector<Triangle> &b,
                                const char *name)
{
    ASSERT_EQ(a.size(), b.size()) << name;
    for (size_t i = 0; i < a.size(); i++)
        for (int k = 0; k < 3; k++)
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(a[i][k][c], b[i][k][c], 1e-3) << name << " triangle " << i;
}

// The independent reader knows these two formats by other magic bytes.
static Bytes WithMagic(Bytes bytes, const unsigned char magic[4])
{
    // The bytes are passed by value, so the caller's own data keeps its magic.
    std::copy(magic, magic + 4, bytes.begin());
    return bytes;
}

static Bytes Text(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

TEST(ModelCrossCheck, SameTrianglesAsAnIndependentReader)
{
    // The model library reads through hooks that are pointed at memory here; VemoResetHooks at the
    // end puts them back for later tests.
    InstallMemoryFiles();
    static const unsigned char md3Magic[4] = {0x49, 0x44, 0x50, 0x33}, md2Magic[4] = {0x49, 0x44, 0x50, 0x32};
    // bytes go to the model library and referenceBytes to the independent reader. They differ just
    // where the two expect different magic. axis and sign undo the turn to y-up; {0, 1, 2} with
    // {1, 1, 1} leaves the points as they are.
    struct
    {
        const char *name, *hint;
        Bytes bytes, referenceBytes;
        int axis[3];
        float sign[3];
    } cases[] = {
        {"quad.obj", "obj", Text(ObjQuad()), Text(ObjQuad()), {0, 1, 2}, {1, 1, 1}},
        {"quad.3ds", "3ds", ThreeDsQuad(), ThreeDsQuad(), {0, 2, 1}, {1, -1, 1}},
        {"quad.ase", "ase", Text(AseQuad()), Text(AseQuad()), {0, 2, 1}, {1, -1, 1}},
        {"quad.ms3d", "ms3d", Ms3dQuad(), Ms3dQuad(), {0, 1, 2}, {1, 1, 1}},
        {"quad.md3", "md3", Md3Quad(1), WithMagic(Md3Quad(1), md3Magic), {0, 2, 1}, {1, -1, 1}},
        {"quad.md2", "md2", Md2Quad(), WithMagic(Md2Quad(), md2Magic), {0, 2, 1}, {1, -1, 1}},
        {"quad.lwo", "lwo", Lwo2Quad(), Lwo2Quad(), {0, 2, 1}, {1, -1, 1}},
    };
    for (auto &c : cases)
    {
        vemo_model_t *model = LoadFromBytes(c.name, c.bytes, 0);
        ASSERT_NE(model, nullptr) << c.name;
        ExpectSameTriangles(ModelTriangles(model),
                            ReferenceTriangles(c.referenceBytes, c.hint, c.axis, c.sign), c.name);
        VemoFreeModel(model);
    }
    VemoResetHooks();
}
#else
// Keeps the same test name in builds without the other reader, so the run lists it as skipped with
// the reason and does not silently lack it.
TEST(ModelCrossCheck, SameTrianglesAsAnIndependentReader)
{
    GTEST_SKIP() << "the independent model reader (libassimp-dev) is not installed";
}
#endif
