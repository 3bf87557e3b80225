// The image registry over the recording GL: upload sizes and formats, the cached binds,
// lookups by extension (JPEGs in paks among them), the built-ins and the gamma table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/support/image_fixtures.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/renderer_fixture.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/shaders.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test starts with the renderer registered and the GL call log empty, so the upload and bind
// checks see only what the test body itself causes.
class ImagesTest : public RendererTest
{
  protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        Register();
        // Registration creates the built-in images and so records GL calls of its own; clearing
        // comes last to drop them.
        fake_gl.calls.clear();
    }
    // Level-0 uploads recorded since the last clear.
    std::vector<std::string> LevelZeroUploads()
    {
        std::vector<std::string> found;
        // 0xde1 is GL_TEXTURE_2D and the 0 after it is the mip level, so cube faces and smaller
        // mips do not match. What is left of a call is its internal format and size, such as
        // "0x1907 256x128".
        for (const std::string &call : FakeGL_CallsStartingWith("glTexImage2D 0xde1 0 "))
            found.push_back(call.substr(strlen("glTexImage2D 0xde1 0 ")));
        return found;
    }
};

TEST_F(ImagesTest, UploadSizeFollowsRoundingPicmipAndAlpha)
{
    // 300 × 200 is no power of two: rounding down gives 256 × 128, rounding up 512 × 256. Picmip 1
    // halves 256 to 128, but only for an image that allows it.
    struct
    {
        int width, height;
        const char *roundDown, *picmip;
        bool allowPicmip;
        bool oneAlpha;
        const char *upload; // internal format and size
    } cases[] = {
        {300, 200, "1", "0", true, false, "0x1907 256x128"}, // GL_RGB
        {300, 200, "0", "0", true, false, "0x1907 512x256"},
        {256, 256, "1", "1", true, false, "0x1907 128x128"},
        {256, 256, "1", "3", true, false, "0x1907 128x128"}, // picmip above 1 counts as 1
        {256, 256, "1", "1", false, false, "0x1907 256x256"},
        {16, 16, "1", "0", true, true, "0x1908 16x16"}, // one pixel of alpha 254: GL_RGBA
    };
    int n = 0;
    for (auto &c : cases)
    {
        // Both cvars are set in every row and before the image is created, so that no row inherits
        // a value from the one before.
        Cvar_ForceSet("r_roundImagesDown", c.roundDown);
        Cvar_ForceSet("r_picmip", c.picmip);
        std::vector<uint8_t> pixels(c.width * c.height * 4, 255);
        // Pixel 37 lies inside the 16 × 16 image, at column 5 of row 2, and byte 4 * 37 + 3 = 151
        // is its alpha. A single value below 255 must be enough to choose the format with alpha.
        if (c.oneAlpha)
            pixels[4 * 37 + 3] = 254;
        fake_gl.calls.clear();
        std::string name = "test/image" + std::to_string(n++);
        texture_image_t *image = R_CreateImage(name.c_str(), pixels.data(), c.width, c.height, true,
                                               c.allowPicmip, GL_REPEAT, false, false);
        // ElementsAre with one entry also demands that there is exactly one level-0 upload.
        EXPECT_THAT(LevelZeroUploads(), ElementsAre(c.upload)) << name;
        EXPECT_EQ(image->hasAlpha, c.oneAlpha ? 1 : 0);
        // Mipmaps go down to 1 × 1.
        EXPECT_EQ(FakeGL_CallsStartingWith("glTexImage2D")
                          .back()
                          .substr(strlen("glTexImage2D 0xde1 "))
                          .find("1x1") != std::string::npos,
                  true)
            << name;
    }
}

TEST_F(ImagesTest, CreatingThenBindingAnImageBindsIt)
{
    // The content does not matter here, only the texture number does.
    uint8_t pixels[4 * 4 * 4] = {};
    texture_image_t *image = R_CreateImage("test/bind", pixels, 4, 4, false, false, GL_REPEAT, false, false);
    fake_gl.calls.clear();
    // Creation must not leave the cache believing that this image is bound already, or this call
    // would be skipped and the wrong texture could be drawn.
    GL_Bind(image);
    EXPECT_THAT(FakeGL_CallsStartingWith("glBindTexture"),
                ElementsAre("glBindTexture 0xde1 " + std::to_string(image->texnum)));
    fake_gl.calls.clear();
    GL_Bind(image); // now the cache knows it
    EXPECT_TRUE(FakeGL_CallsStartingWith("glBindTexture").empty());
}

TEST_F(ImagesTest, BuiltInsAndReuse)
{
    ASSERT_NE(r_images.whiteImage, nullptr);
    EXPECT_EQ(r_images.defaultImage->texnum, FIRST_TEXNUM);
    EXPECT_EQ(r_images.dlightImage->wrapClampMode, GL_CLAMP_TO_EDGE);
    EXPECT_TRUE(r_images.blackCubeImage->isCube);
    EXPECT_EQ(r_images.waterNormalImage, nullptr); // not in the scratch content
    print_capture_t capture;
    Cvar_ForceSet("developer", "1");
    // Names with a leading asterisk find the built-ins, and comparing pointers proves that no
    // second image was made.
    EXPECT_EQ(R_FindImageFile("*white", true, true, GL_CLAMP_TO_EDGE, false, false), r_images.whiteImage);
    EXPECT_EQ(R_FindImageFile("*grey", true, false, GL_REPEAT, false, false), r_images.greyImage);
    // The whole captured text is compared, so the *white lookup must have printed nothing.
    // Differing parameters only cause a warning; the existing image is still returned.
    EXPECT_EQ(capture.Text(), "WARNING: reused image *grey with mixed mipmap parm\n");
    // 64 characters are one case of a name that is too long. The pixels are null, so the length
    // has to be checked before they are read.
    EXPECT_EQ(CoreTest_ErrorText(1,
                                 [] {
                                     R_CreateImage(std::string(64, 'x').c_str(), nullptr, 1, 1, false, false,
                                                   GL_REPEAT, false, false);
                                 }),
              "R_CreateImage: \"" + std::string(64, 'x') + "\" is too long\n");
}

TEST_F(ImagesTest, FilesAreFoundByExtension)
{
    bytes_t pattern = PatternRGBA(2, 2);
    // Only a .pcx exists under this name: four pixels that all use palette entry 1, with each of
    // the 768 palette bytes set to 9.
    Put("base/kr3gv4/textures/a.pcx",
        []
        {
            bytes_t palette(768, 9);
            bytes_t file = MakePCX(2, 2, bytes_t(4, 1), palette);
            return std::string(file.begin(), file.end());
        }());
    bytes_t tga = MakeTGA(2, 2, pattern, 2, 32, false);
    Put("base/kr3gv4/textures/b.tga", std::string(tga.begin(), tga.end()));
    Cvar_ForceSet("developer", "1");
    print_capture_t capture;
    texture_image_t *a = R_FindImageFile("textures/a.tga", true, true, GL_REPEAT, false, false);
    ASSERT_NE(a, nullptr);
    // The image keeps the name that was asked for, not that of the file which supplied the pixels.
    EXPECT_STREQ(a->name, "textures/a.tga");
    EXPECT_EQ(capture.Text(), "WARNING: textures/a.tga not present, using textures/a.pcx instead\n");
    // A second capture starts empty, so the warning about the .pcx above does not count against
    // the next lookup.
    print_capture_t quiet;
    EXPECT_NE(R_FindImageFile("textures/b", true, true, GL_REPEAT, false, false), nullptr);
    EXPECT_EQ(quiet.Text(), ""); // without an extension the first found is taken silently
    // A missing file and a null name both give null, not the default image, which leaves the
    // fallback to the caller.
    EXPECT_EQ(R_FindImageFile("textures/none", true, true, GL_REPEAT, false, false), nullptr);
    EXPECT_EQ(R_FindImageFile(nullptr, true, true, GL_REPEAT, false, false), nullptr);
}

// The pixels of every level-0 upload while it is installed.
static std::vector<bytes_t> images_uploads;
// The function that the recorder replaces; it must be saved before the recorder is installed,
// because the recorder calls it.
static decltype(kglTexImage2D) images_realTexImage2D;
// Stands in for kglTexImage2D and copies the pixels during the call, so the comparison does not
// depend on how long the renderer keeps its buffer.
static void APIENTRY Images_RecordTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                                             GLsizei height, GLint border, GLenum format, GLenum type,
                                             const void *pixels)
{
    // The copy takes four bytes a pixel without looking at `format`, so it relies on RGBA byte
    // uploads: 16 × 8 gives 512 bytes. Smaller mips and uploads without data are passed over.
    if (pixels && level == 0)
        images_uploads.emplace_back(static_cast<const uint8_t *>(pixels),
                                    static_cast<const uint8_t *>(pixels) + (size_t)width * height * 4);
    images_realTexImage2D(target, level, internalFormat, width, height, border, format, type, pixels);
}

// Has no SetUp that registers, unlike ImagesTest, because the pak must be written before the
// renderer registers.
class ImagesJpegTest : public RendererTest
{
};

// A shader script and its one image, a JPEG, both inside a pak: the stage draws that image
// as libjpeg decodes it, and a shader named after the image alone finds it too.
TEST_F(ImagesJpegTest, AShaderWhoseOnlyImageIsAJpegInAPakDrawsIt)
{
    bytes_t rgb;
    bytes_t pattern = PatternRGBA(16, 8, true);
    // The encoder takes three bytes a pixel, so the alpha of each pattern pixel is dropped.
    for (size_t i = 0; i < pattern.size(); i += 4)
        rgb.insert(rgb.end(), pattern.begin() + i, pattern.begin() + i + 3);
    bytes_t jpeg = EncodeJPEG(16, 8, rgb, false, false);
    // The shader's name differs from its image's path, so the two lookups below take different
    // routes: one through the script, the other through the image file alone.
    ASSERT_TRUE(Pk3_Write(
        base + "/kr3gv4/pak0.pk3",
        {{"textures/photo/wall.jpg", std::string(jpeg.begin(), jpeg.end())},
         {"scripts/photo.shader", "textures/photo/shaded\n{\n {\n  map textures/photo/wall.jpg\n }\n}\n"}}));
    // The same pixels through libjpeg, as a loose TGA: the reference upload.
    int width = 0, height = 0;
    // JPEG loses detail, so the reference comes from decoding the encoded bytes; the original
    // pattern would not match exactly.
    bytes_t decoded = DecodeJPEGToRGB(jpeg, &width, &height);
    bytes_t rgba;
    for (size_t i = 0; i < decoded.size(); i += 3)
        rgba.insert(rgba.end(), {decoded[i], decoded[i + 1], decoded[i + 2], 255});
    bytes_t tga = MakeTGA(width, height, rgba, 2, 32, false);
    Put("base/kr3gv4/textures/photo/reference.tga", std::string(tga.begin(), tga.end()));
    // The pak appeared after the fixture had started, so the restart and the registration have to
    // come before any lookup that needs it.
    Restart();
    Register();
    // Installed only after registration, so the uploads of the built-in images stay out of the
    // record.
    images_realTexImage2D = kglTexImage2D;
    kglTexImage2D = Images_RecordTexImage2D;
    images_uploads.clear();
    render_shader_t *shaded = R_LookupOrCreateShader("textures/photo/shaded", LIGHTMAP_NONE, true);
    render_shader_t *implicit = R_LookupOrCreateShader("textures/photo/wall", LIGHTMAP_NONE, true);
    // Loaded last on purpose: its upload is then the final one in the record.
    texture_image_t *reference =
        R_FindImageFile("textures/photo/reference.tga", true, true, GL_REPEAT, false, false);
    // Put back before the first assertion, since a failing ASSERT returns at once and would leave
    // the recorder installed.
    kglTexImage2D = images_realTexImage2D;

    EXPECT_FALSE(shaded->defaulted);
    ASSERT_NE(shaded->stages[0], nullptr);
    const texture_image_t *image = shaded->stages[0]->bundles[0].images[0];
    ASSERT_NE(image, nullptr);
    EXPECT_STREQ(image->name, "textures/photo/wall.jpg");
    EXPECT_EQ(image->width, 16);
    EXPECT_EQ(image->height, 8);
    EXPECT_FALSE(implicit->defaulted);
    ASSERT_NE(implicit->stages[0], nullptr);
    EXPECT_EQ(implicit->stages[0]->bundles[0].images[0]->width, 16);
    ASSERT_NE(reference, nullptr);
    // The first upload belongs to the scripted shader and the last to the reference, whether or
    // not the shader named after the image uploads anything in between.
    ASSERT_GE(images_uploads.size(), 2u);
    EXPECT_EQ(images_uploads.front(), images_uploads.back()); // the JPEG's pixels, then the reference's
}

TEST_F(ImagesTest, GammaTableAndOverbright)
{
    Cvar_ForceSet("r_gamma", "2.2");
    R_BuildColorTables();
    // 255 * (64 / 255)^(1 / 2.2) is about 136.0, and for entry 16 the result is about 72.4, stored
    // as 72.
    EXPECT_EQ(r_images.gammaTable[64], 136);
    EXPECT_EQ(r_images.gammaTable[16], 72);
    gl_config.deviceSupportsGamma = 1;
    gl_config.isFullscreen = 1;
    gl_config.colorBits = 32;
    Cvar_ForceSet("r_overBrightBits", "1");
    R_BuildColorTables();
    // One overbright bit doubles the entries: 136 * 2 = 272 is held at 255, while 72 * 2 = 144
    // fits. The identity light is halved to match, 255 / 2 = 127.
    EXPECT_EQ(r_images.gammaTable[64], 255);
    EXPECT_EQ(r_images.gammaTable[16], 144);
    EXPECT_EQ(r_images.identityLightByte, 127);
    Cvar_ForceSet("r_gamma", "9");
    R_BuildColorTables();
    // A gamma out of range is limited in the cvar itself, not just in the table built from it.
    EXPECT_STREQ(Cvar_StringValue("r_gamma"), "3.0");
    // gl_config is global and outlives the test, so gamma support is switched off again for those
    // that follow.
    gl_config.deviceSupportsGamma = 0;
}

TEST_F(ImagesTest, ResampleRefusesWideOutputs)
{
    uint8_t in[4] = {};
    // The output pointer is null, so the width must be refused before anything is written.
    EXPECT_EQ(CoreTest_ErrorText(1, [&] { ResampleTexture(in, 1, 1, nullptr, 4096, 1); }),
              "ResampleTexture: max width");
    // A 2 × 1 image resampled to 4 × 1 repeats each pixel.
    uint8_t two[8] = {0, 0, 0, 0, 200, 200, 200, 200}, four[16];
    ResampleTexture(two, 2, 1, four, 4, 1);
    EXPECT_EQ(four[0], 0);
    // Byte 12 starts the fourth output pixel, which has to come from the second input pixel.
    EXPECT_EQ(four[12], 200);
}

TEST_F(ImagesTest, NormalMapFromHeights)
{
    // A flat image has flat normals: (128, 128, 255) with alpha 32, at half size.
    bytes_t flat = MakeTGA(4, 4, PatternRGBA(4, 4, true), 2, 24, false);
    // A TGA header without an identifier field is 18 bytes long. The pixels are not compressed, so
    // overwriting all the bytes behind it gives an even height and leaves the file valid.
    for (size_t i = 18; i < flat.size(); i++)
        flat[i] = 90;
    Put("base/kr3gv4/textures/flat.tga", std::string(flat.begin(), flat.end()));
    fake_gl.calls.clear();
    texture_image_t *normals = R_GenerateNormalMap("textures/flat.tga", true);
    ASSERT_NE(normals, nullptr);
    // The suffix gives the normal map a registry name of its own, apart from the picture it was
    // made from.
    EXPECT_STREQ(normals->name, "textures/flat.tga_autob");
    EXPECT_EQ(normals->width, 2);
    EXPECT_EQ(normals->hasAlpha, 1);
    EXPECT_EQ(R_GenerateNormalMap("textures/flat.tga", true), normals); // registered once
    EXPECT_EQ(R_GenerateNormalMap("textures/none", false), nullptr);
    EXPECT_EQ(R_GenerateNormalMap(nullptr, false), nullptr);
}
