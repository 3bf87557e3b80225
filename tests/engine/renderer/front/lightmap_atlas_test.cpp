// Lightmap atlases: tile placement, atlas size by lightmap count and its cap, the vertex-light
// stop, and the ".rad" companion's planes with their fallbacks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/renderer/front/world_test_env.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{

// The pixels of every texture upload, by the uploaded width.
std::vector<std::vector<uint8_t>> uploads;
// The upload function that the recorder forwards to, and which TearDown puts back.
decltype(kglTexImage2D) realTexImage2D;

void RecordTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                      GLint border, GLenum format, GLenum type, const void *pixels)
{
    // The vector copies the pixels, so they can be examined after the packer has returned. It
    // takes four bytes a pixel, which relies on RGBA uploads.
    if (pixels && level == 0)
        uploads.emplace_back((const uint8_t *)pixels, (const uint8_t *)pixels + (size_t)width * height * 4);
    realTexImage2D(target, level, internalFormat, width, height, border, format, type, pixels);
}

// Each test runs with an empty world and with the recorder in place of kglTexImage2D; TearDown
// undoes both before the base fixture goes.
class AtlasTest : public RendererWorldTest
{
  protected:
    void SetUp() override
    {
        RendererWorldTest::SetUp();
        R_ClearWorld();
        // Saved after the base SetUp, so that the function restored later is the one in use when
        // the test began.
        realTexImage2D = kglTexImage2D;
        kglTexImage2D = RecordTexImage2D;
        uploads.clear();
    }
    void TearDown() override
    {
        kglTexImage2D = realTexImage2D;
        uploads.clear();
        R_ClearWorld();
        RendererWorldTest::TearDown();
    }
    // count lightmaps, lightmap n filled with (n, 2n, 3n).
    static std::vector<uint8_t> Lightmaps(int count)
    {
        // Lightmaps are stored one after another as RGB. Values wrap at 256, so lightmap 100 holds
        // (100, 200, 44); the checks below apply the same casts.
        std::vector<uint8_t> bytes((size_t)count * LIGHTMAP_BYTES);
        for (int n = 0; n < count; n++)
            for (int t = 0; t < LIGHTMAP_EDGE * LIGHTMAP_EDGE; t++)
                for (int c = 0; c < 3; c++)
                    bytes[((size_t)n * LIGHTMAP_EDGE * LIGHTMAP_EDGE + t) * 3 + c] = (uint8_t)(n * (c + 1));
        return bytes;
    }
    // Texel (x, y) of an uploaded atlas of that size.
    static std::vector<uint8_t> Texel(const std::vector<uint8_t> &atlas, int size, int x, int y)
    {
        // Atlases are stored row by row with four bytes a texel, and the caller must pass the true
        // edge length for the row offset to be right.
        const uint8_t *p = atlas.data() + ((size_t)y * size + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

TEST_F(AtlasTest, SizeTilesAndCapFollowTheCount)
{
    // 64 lightmaps fill 8 × 8 tiles of 128 texels, a 1024 atlas; one more needs 16 × 16 tiles and
    // 2048. The warning already comes at exactly 256, although all of those are stored, and 300
    // keeps only the first 256.
    struct
    {
        int count;
        int size, tiles, stored;
        bool warned;
    } cases[] = {
        {0, 2048, 16, 0, false},    {64, 1024, 8, 64, false},   {65, 2048, 16, 65, false},
        {256, 2048, 16, 256, true}, {300, 2048, 16, 256, true},
    };
    for (const auto &c : cases)
    {
        // Clears what the previous row packed, so that each row is judged by its own count, atlas
        // and uploads.
        R_ClearWorld();
        uploads.clear();
        std::vector<uint8_t> lump = Lightmaps(c.count);
        print_capture_t capture;
        R_PackLightmapAtlas(lump.data(), (int)lump.size());
        std::string printed = capture.Text();
        EXPECT_EQ(r_worldGlobals.atlasSize, c.size) << c.count;
        EXPECT_EQ(r_worldGlobals.tilesPerRow, c.tiles) << c.count;
        EXPECT_EQ(r_worldLightmapCount, c.stored) << c.count;
        EXPECT_EQ(printed.find("WARNING: number of lightmaps > MAX_LIGHTMAPS") != std::string::npos,
                  c.warned);
        if (c.count == 0)
        {
            // An empty lump uploads nothing, so the checks that read the first upload have to be
            // skipped.
            EXPECT_EQ(r_worldLightmap, nullptr);
            continue;
        }
        ASSERT_NE(r_worldLightmap, nullptr) << c.count;
        EXPECT_EQ(r_worldLightmap->width, c.size);
        // 0x2900 is GL_CLAMP.
        EXPECT_EQ(r_worldLightmap->wrapClampMode, 0x2900);
        ASSERT_EQ(uploads.size(), 1u);
        const std::vector<uint8_t> &atlas = uploads[0];
        // Lightmap 9 lies in tile column 9 mod k, row 9 div k; the last one stored in its own.
        for (int n : {9, c.stored - 1})
        {
            if (n >= c.stored)
                continue;
            // With 65 lightmaps, number 64 falls in column 0 of row 4, so the texel read is (5,
            // 639). The offset 127 picks the last row of the tile, where a placement one row off
            // would show.
            int x = (n % c.tiles) * 128 + 5, y = (n / c.tiles) * 128 + 127;
            EXPECT_EQ(Texel(atlas, c.size, x, y),
                      (std::vector<uint8_t>{(uint8_t)n, (uint8_t)(2 * n), (uint8_t)(3 * n), 255}))
                << c.count << " lightmap " << n;
        }
        // Only the row with 65 lightmaps leaves tiles free; in the others the bottom right corner
        // belongs to a lightmap.
        if (c.stored < c.tiles * c.tiles) // past the last tile
        {
            EXPECT_EQ(Texel(atlas, c.size, c.size - 1, c.size - 1),
                      (std::vector<uint8_t>{128, 128, 128, 128}));
        }
    }
}

TEST_F(AtlasTest, VertexLightKeepsTheCountAndBuildsNoAtlas)
{
    Cvar_ForceSet("r_vertexLight", "1");
    std::vector<uint8_t> lump = Lightmaps(3);
    R_PackLightmapAtlas(lump.data(), (int)lump.size());
    // The count is still recorded although no texture is made, and the atlas size is the same 2048
    // as for an empty lump.
    EXPECT_EQ(r_worldLightmapCount, 3);
    EXPECT_EQ(r_worldLightmap, nullptr);
    EXPECT_EQ(r_worldGlobals.atlasSize, 2048);
}

TEST_F(AtlasTest, RadCompanionPlanesAndFallbacks)
{
    Cvar_ForceSet("developer", "1");
    Cvar_ForceSet("r_ext_vertex_shader", "1");
    Cvar_ForceSet("r_simpleshaders", "0");
    const int count = 2;
    std::vector<uint8_t> lump = Lightmaps(count);
    struct
    {
        // One plane is count * LIGHTMAP_BYTES long. The "short" row lacks a single byte of three
        // planes and must be treated as having none, not two.
        const char *name;
        int64_t length; // -1: no companion
        int planes;     // atlases read from the file; 0 for the half-intensity fallback
    } cases[] = {
        {"four planes", 4 * count * LIGHTMAP_BYTES, 4},
        {"three planes", 3 * count * LIGHTMAP_BYTES, 3},
        {"short", 3 * count * LIGHTMAP_BYTES - 1, 0},
        {"missing", -1, 0},
    };
    for (const auto &c : cases)
    {
        R_ClearWorld();
        uploads.clear();
        // The case before may have left its companion on disk, so the file is either rewritten or
        // deleted.
        if (c.length >= 0)
        {
            std::string rad((size_t)c.length, 0);
            for (int64_t i = 0; i < c.length; i++)
                rad[(size_t)i] = (char)(i / LIGHTMAP_BYTES + 40); // plane p, lightmap m: 40 + count p + m
            Put("home/kr3gv4/maps/test.rad", rad);                // where the file-exists service looks
        }
        else
            std::filesystem::remove(root / "home/kr3gv4/maps/test.rad");
        print_capture_t capture;
        // The probe comes first and reports whether a companion exists. The lightmap atlas is
        // packed next, which makes it upload 0, and the companion atlases follow it.
        R_ProbeRadCompanion("maps/test.bsp");
        R_PackLightmapAtlas(lump.data(), (int)lump.size());
        R_PackRadAtlases("maps/test.bsp", lump.data(), (int)lump.size());
        std::string printed = capture.Text();
        // This line reports only that the file exists, so the short file also prints "yes" and
        // still ends in the fallback.
        EXPECT_THAT(printed, HasSubstr(c.length >= 0 ? "yes 1\n" : "no 0\n")) << c.name;
        EXPECT_EQ(printed.find("No specular available in .RAD file... update your map.\n") !=
                      std::string::npos,
                  c.planes != 4)
            << c.name;
        // All four maps must be set in each case, even without a file.
        for (int p = 0; p < 4; p++)
            ASSERT_NE(r_worldGlobals.radMaps[p], nullptr) << c.name << p;
        // Two lightmaps fit the 1024 atlas; where the fourth plane is absent, a 1 × 1 texture
        // takes its place.
        EXPECT_EQ(r_worldGlobals.radMaps[3]->width, c.planes == 4 ? 1024 : 1) << c.name;
        // uploads: "*fatmap", then the companion atlases.
        const std::vector<uint8_t> &plane0 = uploads.at(1);
        // Texel (131, 3) lies in the second tile of the first row, which is lightmap 1.
        std::vector<uint8_t> tile1 = Texel(plane0, 1024, 128 + 3, 3);
        if (c.planes == 0)
        {
            // Lightmap 1 is (1, 2, 3), and halving drops the fractions.
            EXPECT_EQ(tile1, (std::vector<uint8_t>{0, 1, 1, 255})) << c.name; // lightmap 1 halved
            // The fallback builds one atlas and shares it among the first three maps.
            EXPECT_EQ(r_worldGlobals.radMaps[1], r_worldGlobals.radMaps[0]);
            EXPECT_EQ(r_worldGlobals.radMaps[2], r_worldGlobals.radMaps[0]);
        }
        else
        {
            // Plane 0, lightmap 1 holds 40 + 0 + 1 = 41. Plane p is upload 1 + p, so plane 2 is
            // upload 3 and holds 40 + 2 * 2 + 1 = 45.
            EXPECT_EQ(tile1, (std::vector<uint8_t>{41, 41, 41, 255})) << c.name;
            const std::vector<uint8_t> &plane2 = uploads.at(3);
            EXPECT_EQ(Texel(plane2, 1024, 128 + 3, 3), (std::vector<uint8_t>{45, 45, 45, 255})) << c.name;
        }
        EXPECT_EQ(uploads.back().size(), c.planes == 4 ? 1024u * 1024 * 4 : 4u) << c.name;
        if (c.planes != 4)
        {
            EXPECT_EQ(uploads.back(), (std::vector<uint8_t>{0, 0, 0, 0})) << c.name;
        }
    }
}

} // namespace
