// Compiled map header checks and record codecs against byte layouts written out by hand.
#include "common/bsp_format.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace
{

// Everything after the magic and version stays zero, so each lump begins as offset 0, length 0,
// and a test sets only those it needs.
std::vector<uint8_t> Header(size_t fileSize)
{
    std::vector<uint8_t> file(fileSize, 0);
    memcpy(file.data(), "XBSP", 4);
    BSP_PutInt(file.data() + 4, 46);
    return file;
}

// The lump directory starts at byte 8 with eight bytes per lump, offset first. Lump 10 therefore
// has its offset at byte 88 and its length at 92.
void SetLump(std::vector<uint8_t> &file, int lump, int32_t offset, int32_t length)
{
    BSP_PutInt(file.data() + 8 + 8 * lump, offset);
    BSP_PutInt(file.data() + 12 + 8 * lump, length);
}

TEST(BspFormat, HeaderReadsLumpsAndRefusesAnyLumpOutsideTheFile)
{
    // With 17 lumps the header takes 8 + 17 * 8 = 144 bytes, so a lump of 56 bytes at 144 fills
    // the file to exactly 200.
    std::vector<uint8_t> file = Header(200);
    SetLump(file, LUMP_SHADERS, 144, 56); // ends exactly at the end of the file
    bsp_header_t h;
    char err[256];
    ASSERT_EQ(BSP_ReadHeader(file.data(), file.size(), BSP_XBSP_LUMPS, &h, err, sizeof(err)), 1) << err;
    EXPECT_EQ(memcmp(h.magic, "XBSP", 4), 0);
    EXPECT_EQ(h.version, 46);
    EXPECT_EQ(h.lumps[LUMP_SHADERS].offset, 144);
    EXPECT_EQ(h.lumps[LUMP_SHADERS].length, 56);

    // In the last row the sum wraps to -32 in 32 bits, which a plain "offset + length <= size"
    // check would accept.
    struct
    {
        int32_t offset, length;
    } bad[] = {
        {144, 57},                // one byte past the end
        {-4, 8},                  // negative offset
        {144, -1},                // negative length
        {201, 0},                 // starts past the end
        {0x7ffffff0, 0x7ffffff0}, // sum overflows 32 bits
    };
    for (auto b : bad)
    {
        // A fresh copy keeps the valid shader lump, so the bad lump is the only reason to refuse
        // and the message must name it.
        std::vector<uint8_t> f = file;
        SetLump(f, LUMP_DRAWVERTS, b.offset, b.length);
        EXPECT_EQ(BSP_ReadHeader(f.data(), f.size(), BSP_XBSP_LUMPS, &h, err, sizeof(err)), 0)
            << b.offset << " " << b.length;
        EXPECT_NE(strstr(err, "lump 10"), nullptr) << err;
    }
    // Shorter than the header: 143 bytes for 17 lumps, 151 for 18.
    EXPECT_EQ(BSP_ReadHeader(file.data(), 143, BSP_XBSP_LUMPS, &h, err, sizeof(err)), 0);
    // One byte short again: 18 lumps need 8 + 18 * 8 = 152.
    EXPECT_EQ(BSP_ReadHeader(file.data(), 151, BSP_YBSP_LUMPS, &h, err, sizeof(err)), 0);
    // With no error buffer the refusal must not try to write a message.
    EXPECT_EQ(BSP_ReadHeader(nullptr, 0, BSP_XBSP_LUMPS, &h, nullptr, 0), 0);
}

TEST(BspFormat, RecordCountRefusesOddLengths)
{
    bsp_header_t h = {};
    h.numLumps = 17;
    // Three plane records of 16 bytes.
    h.lumps[LUMP_PLANES].length = 48;
    int count;
    EXPECT_EQ(BSP_LumpRecordCount(&h, LUMP_PLANES, BSP_PLANE_SIZE, &count), 1);
    EXPECT_EQ(count, 3);
    h.lumps[LUMP_PLANES].length = 47;
    EXPECT_EQ(BSP_LumpRecordCount(&h, LUMP_PLANES, BSP_PLANE_SIZE, &count), 0);
    // The count is set to 0 on failure and does not keep the 3 from the call before.
    EXPECT_EQ(count, 0);
    // With 17 lumps the last valid index is 16.
    EXPECT_EQ(BSP_LumpRecordCount(&h, 17, 4, &count), 0); // no such lump in the XBSP form
}

TEST(BspFormat, FileDrawVertexAndSurfaceBytesFollowTheLayout)
{
    bsp_file_draw_vert_t v = {};
    float xyz[3] = {1.0f, -2.0f, 65536.0f};
    memcpy(v.xyz, xyz, sizeof(xyz));
    v.st[1] = 0.5f;
    v.lightmap[0] = 0.25f;
    v.normal[2] = 1.0f;
    v.color[0] = 0x11;
    v.color[3] = 0xff;
    uint8_t bytes[BSP_FILE_DRAWVERT_SIZE];
    BSP_EncodeFileDrawVerts(&v, 1, bytes);
    // Little-endian floats: 1.0 is 0x3f800000, -2.0 is 0xc0000000 and 65536.0 is 0x47800000.
    // Written as bytes, they check the encoder without relying on the decoder.
    const uint8_t expectXyz[12] = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x80, 0x47};
    EXPECT_EQ(memcmp(bytes, expectXyz, 12), 0);
    // Position takes bytes 0 to 11, st starts at 12, lightmap at 20, normal at 28 and colour at
    // 40.
    EXPECT_EQ(BSP_GetFloat(bytes + 16), 0.5f);  // t
    EXPECT_EQ(BSP_GetFloat(bytes + 20), 0.25f); // lightmap s
    EXPECT_EQ(BSP_GetFloat(bytes + 36), 1.0f);  // normal z
    EXPECT_EQ(bytes[40], 0x11);
    EXPECT_EQ(bytes[43], 0xff);

    bsp_file_draw_surface_t s = {};
    s.shaderNum = 7;
    s.fogNum = -1;
    s.surfaceType = MST_PATCH;
    s.lightmapNum = -3;
    s.lightmapVecs[2][2] = 1.0f;
    s.patchWidth = 3;
    s.patchHeight = 5;
    uint8_t sb[BSP_FILE_DRAWSURF_SIZE];
    BSP_EncodeFileDrawSurfaces(&s, 1, sb);
    EXPECT_EQ(BSP_GetInt(sb + 0), 7);
    const uint8_t minusOne[4] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(memcmp(sb + 4, minusOne, 4), 0);
    EXPECT_EQ(BSP_GetInt(sb + 8), 2);
    EXPECT_EQ(BSP_GetInt(sb + 28), -3);
    // The vectors start at byte 60; element [2][2] is the ninth float, at byte 92.
    EXPECT_EQ(BSP_GetFloat(sb + 60 + 8 * 4), 1.0f); // vector 2, z
    EXPECT_EQ(BSP_GetInt(sb + 96), 3);
    EXPECT_EQ(BSP_GetInt(sb + 100), 5);
}

TEST(BspFormat, WorkingRecordsRoundTripThroughTheirBytes)
{
    bsp_draw_surface_t s = {};
    s.shaderNum = 1;
    s.lightmapStyles[1] = 255;
    s.vertexStyles[2] = 3;
    s.lightmapNum[3] = -3;
    s.lightmapX[1] = 17;
    s.lightmapY[2] = 33;
    s.lightmapOrigin[0] = -8.5f;
    s.patchHeight = 9;
    uint8_t b[BSP_DRAWSURF_SIZE];
    BSP_EncodeDrawSurfaces(&s, 1, b);
    EXPECT_EQ(b[28 + 1], 255); // styles follow the seven leading words
    EXPECT_EQ(b[32 + 2], 3);
    // Three arrays of four ints follow at 36, 52 and 68. Each check uses a different index, so a
    // wrong start or stride shows.
    EXPECT_EQ(BSP_GetInt(b + 36 + 12), -3);
    EXPECT_EQ(BSP_GetInt(b + 52 + 4), 17);
    EXPECT_EQ(BSP_GetInt(b + 68 + 8), 33);
    EXPECT_EQ(BSP_GetInt(b + 144), 9);
    bsp_draw_surface_t back;
    BSP_DecodeDrawSurfaces(b, 1, &back);
    // Compares the whole record, so fields left at zero must come back as zero too.
    EXPECT_EQ(memcmp(&back, &s, sizeof(s)), 0);

    bsp_grid_point_t g = {};
    g.ambient[3][2] = 9;
    g.directed[0][0] = 200;
    g.styles[1] = 255;
    g.latLong[1] = 77;
    uint8_t gb[BSP_GRIDPOINT_SIZE];
    BSP_EncodeGridPoints(&g, 1, gb);
    // Four ambient colours of three bytes fill 0 to 11, the directed ones 12 to 23, the styles
    // start at 24 and latLong at 28.
    EXPECT_EQ(gb[11], 9);
    EXPECT_EQ(gb[12], 200);
    EXPECT_EQ(gb[25], 255);
    EXPECT_EQ(gb[29], 77);

    bsp_node_t n = {3, {4, -7}, {-1, -2, -3}, {1, 2, 3}};
    uint8_t nb[BSP_NODE_SIZE];
    BSP_EncodeNodes(&n, 1, nb);
    bsp_node_t nBack;
    BSP_DecodeNodes(nb, 1, &nBack);
    EXPECT_EQ(memcmp(&n, &nBack, sizeof(n)), 0);
    // One int, then a pair: the pair's second value sits at byte 8. The round trip alone would
    // miss two fields swapped in both directions.
    EXPECT_EQ(BSP_GetInt(nb + 8), -7);
}

} // namespace
