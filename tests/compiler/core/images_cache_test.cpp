// The image cache over the search paths, the paletted file readers, DDS conversion copies and sampling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <png.h>

#include "compiler/core/images.h"
#include "compiler/core/vfs.h"
#include "tests/compiler/support/fatal_test.h"
#include "tests/common/support/image_fixtures.h"
#include "tests/compiler/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace
{

// The image cache, the search directories and the convert folder are process-wide. They are reset
// before each test as well as after it, so leftovers from elsewhere can't satisfy a lookup.
class ImageCacheTest : public testing::Test
{
  protected:
    // Scratch folder of the test. Only its "base" subfolder is searched, so files placed beside it
    // aren't found through the search paths.
    fs::path root;

    void SetUp() override
    {
        ShutdownVFS();
        ImagesShutdown();
        SetImageConvertFolder("");
        root = FreshTestFolder("images_");
        fs::create_directories(root / "base");
        AddSearchDirectory((root / "base").string().c_str());
    }
    void TearDown() override
    {
        ImagesShutdown();
        ShutdownVFS();
        SetImageConvertFolder("");
        fs::remove_all(root);
    }
    // Names are relative to the search directory, so the same string can be passed to ImageLoad.
    void Put(const std::string &name, const bytes_t &data)
    {
        WriteBytes((root / "base" / name).string(), data);
    }

    // Drops each fourth byte, the alpha, since the JPEG encoder is given three bytes a pixel.
    static bytes_t Rgb(const bytes_t &rgba)
    {
        bytes_t rgb;
        for (size_t i = 0; i < rgba.size(); i += 4)
            rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
        return rgb;
    }
};

TEST_F(ImageCacheTest, DefaultImageAndLookupsByNameWithoutExtension)
{
    const bytes_t rgba = PatternRGBA(4, 2);
    Put("textures/base/wall.tga", MakeTGA(4, 2, rgba, 2, 32, true));

    image_record_t *a = ImageLoad("textures/base/wall.tga");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(numImages, 2); // "*default" came first
    EXPECT_STREQ(images[0].name, "*default");
    EXPECT_EQ(images[0].width, 64);
    EXPECT_EQ(images[0].refCount, 1);
    // The default image is plain opaque white: 64 * 64 * 4 = 16384 bytes of 255.
    EXPECT_EQ(bytes_t(images[0].pixels, images[0].pixels + 64 * 64 * 4), bytes_t(64 * 64 * 4, 255));

    EXPECT_STREQ(a->name, "textures/base/wall");
    EXPECT_STREQ(a->filename, "textures/base/wall.tga");
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(bytes_t(a->pixels, a->pixels + rgba.size()), rgba);

    // A repeated load hands back the same record and counts one more reference, with no second
    // entry in the table.
    EXPECT_EQ(ImageLoad("textures/base/wall.tga"), a);
    EXPECT_EQ(a->refCount, 2);
    EXPECT_EQ(ImageLoad("textures/base/wall.jpg"), a); // another extension, same name
    EXPECT_EQ(a->refCount, 3);
    EXPECT_EQ(ImageFind("textures/base/wall"), a);
    EXPECT_EQ(ImageLoad("*default"), &images[0]);
    EXPECT_EQ(ImageLoad(""), nullptr);
    EXPECT_EQ(ImageLoad("textures/base/none"), nullptr);
    // The empty name and the missing file must not use up a slot.
    EXPECT_EQ(numImages, 2);
}

TEST_F(ImageCacheTest, ExtensionsAreTriedInOrderAndOnlyTheFirstFileFound)
{
    const bytes_t rgba = PatternRGBA(8, 8, true);
    Put("t/only_jpg.jpg", EncodeJPEG(8, 8, Rgb(rgba), false, false));
    // The files that share a name have different sizes (2 x 2 and 3 x 3, then 2 x 1 and 4 x 4), so
    // the loaded width tells which one was read.
    Put("t/both.png", EncodePNG(2, 2, PNG_COLOR_TYPE_RGBA, 8, PatternRGBA(2, 2)));
    Put("t/both.tga", MakeTGA(3, 3, PatternRGBA(3, 3), 2, 24, false));
    Put("t/png_dds.png", EncodePNG(2, 1, PNG_COLOR_TYPE_RGBA, 8, PatternRGBA(2, 1)));
    Put("t/png_dds.dds", MakeDDS(4, 4, "", PatternRGBA(4, 4)));

    // The extension asked for doesn't bind the search: there is no .tga, so the .jpg is found in
    // its place.
    image_record_t *jpg = ImageLoad("t/only_jpg.tga");
    ASSERT_NE(jpg, nullptr);
    EXPECT_STREQ(jpg->filename, "t/only_jpg.jpg");
    EXPECT_EQ(jpg->width, 8);
    image_record_t *both = ImageLoad("t/both");
    ASSERT_NE(both, nullptr);
    // TGA goes before PNG here, and PNG before DDS in the next check.
    EXPECT_STREQ(both->filename, "t/both.tga");
    image_record_t *png = ImageLoad("t/png_dds");
    ASSERT_NE(png, nullptr);
    EXPECT_STREQ(png->filename, "t/png_dds.png");
    EXPECT_EQ(png->width, 2);
}

TEST_F(ImageCacheTest, FailedDecodesLeaveNoRecordBehind)
{
    // One byte for each pixel, which makes a one-channel JPEG that the loader refuses.
    bytes_t grey(16 * 16, 100);
    Put("t/grey.jpg", EncodeJPEG(16, 16, grey, true, false));
    bytes_t png = EncodePNG(16, 16, PNG_COLOR_TYPE_RGBA, 8, PatternRGBA(16, 16));
    // Without its last 40 bytes the file still starts as a valid PNG but lacks its 12-byte end
    // chunk and what stands just before it, so decoding fails after it has begun.
    Put("t/cut.png", bytes_t(png.begin(), png.end() - 40));
    // Loads the default image first, so that the count after the two failures is exactly 1.
    ImageLoad("*default");

    testing::internal::CaptureStdout();
    EXPECT_EQ(ImageLoad("t/grey"), nullptr);
    EXPECT_EQ(ImageLoad("t/cut"), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: LoadJPGBuff: Non-RGB JPEG encountered (unsupported)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("WARNING: An error occurred reading PNG image\n"), std::string::npos) << out;
    EXPECT_EQ(numImages, 1);
    EXPECT_EQ(ImageFind("t/grey"), nullptr);
    EXPECT_EQ(ImageFind("t/cut"), nullptr);
    // Looks at the slots themselves, because a half-filled record could hide behind a correct
    // numImages.
    for (int i = 1; i < MAX_IMAGES; i++)
        EXPECT_EQ(images[i].name, nullptr);

    // Once the file is good it loads: nothing of the failure was kept.
    Put("t/cut.png", png);
    ASSERT_NE(ImageLoad("t/cut"), nullptr);
    // The load on the line above gave the record its first reference, so this one makes two.
    EXPECT_EQ(ImageLoad("t/cut")->refCount, 2);
}

TEST_F(ImageCacheTest, DdsConversionCopiesGoOnlyIntoTheConvertFolder)
{
    const bytes_t rgba = PatternRGBA(4, 4);
    Put("t/sub/x.dds", MakeDDS(4, 4, "", rgba));
    Put("t/sub/y.dds", MakeDDS(4, 4, "", rgba));

    testing::internal::CaptureStdout();
    // The record's file name becomes that of the converted copy even though no copy is written
    // here.
    image_record_t *x = ImageLoad("t/sub/x");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(x, nullptr);
    EXPECT_NE(out.find("pf = 0\n"), std::string::npos);
    EXPECT_STREQ(x->filename, "t/sub/x_converted.tga");
    // No folder set: no copy anywhere, least of all next to a path taken from the input.
    EXPECT_FALSE(fs::exists(root / "base/t/sub/x_converted.tga"));
    EXPECT_FALSE(fs::exists("t/sub/x_converted.tga"));

    fs::create_directories(root / "conv");
    // The folder lies outside "base", so a copy put next to its source could not be mistaken for
    // one put here.
    SetImageConvertFolder((root / "conv").string().c_str());
    // A name that climbs out of its folder is flattened into one file name inside the folder.
    ASSERT_NE(ImageLoad("t/sub/../sub/y"), nullptr);
    int files = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(root / "conv"))
    {
        files++;
        // Slashes and dots each turn into one underscore, so "/../" becomes four of them and the
        // result can't leave the folder.
        EXPECT_EQ(e.path().filename().string(), "t_sub____sub_y_converted.tga");
        uint8_t *p = nullptr;
        int w, h;
        bytes_t file(fs::file_size(e.path()));
        FILE *f = fopen(e.path().c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fread(file.data(), 1, file.size(), f), file.size());
        fclose(f);
        // DecodeTGA gives null on success. The pixels it returns belong to the caller.
        ASSERT_EQ(DecodeTGA(file.data(), file.size(), "c", &p, &w, &h), nullptr);
        EXPECT_EQ(w, 4);
        // The copy is stored bottom-up without saying so: read back, its rows are turned over.
        bytes_t back(p, p + 64);
        free(p);
        // A row is 4 * 4 = 16 bytes. Row 0 of the copy must equal row 3 of the source, row 1 must
        // equal row 2, and so on.
        for (int y = 0; y < 4; y++)
            EXPECT_EQ(0, memcmp(&back[y * 16], &rgba[(3 - y) * 16], 16));
    }
    // Without this count an empty folder would pass, since the checks in the loop would not run at
    // all.
    EXPECT_EQ(files, 1);
    EXPECT_FALSE(fs::exists(root / "base/t/sub/y_converted.tga"));
}

TEST_F(ImageCacheTest, The513thImageStopsTheCompile)
{
    const bytes_t tga = MakeTGA(1, 1, PatternRGBA(1, 1), 2, 24, false);
    // Writes 512 files, numbered 0 to 511. The next loop takes 0 to 510, which makes 512 records
    // with the default image, and the last file is then one too many.
    for (int i = 0; i < MAX_IMAGES; i++)
        Put("many/" + std::to_string(i) + ".tga", tga);
    for (int i = 0; i < MAX_IMAGES - 1; i++) // with "*default", the table is full
        ASSERT_NE(ImageLoad(("many/" + std::to_string(i)).c_str()), nullptr) << i;
    EXPECT_EQ(numImages, MAX_IMAGES);
    EXPECT_FATAL(ImageLoad("many/511"),
                 "MAX_IMAGES \\(512\\) exceeded, there are too many image files referenced by the map\\.");
}

TEST_F(ImageCacheTest, PalettedFilesExpandToRGBAAndMissingOrBadFilesAreFatal)
{
    bytes_t palette(768);
    // The falling values give the six indexes used here different colours: index 0 is 255, 254,
    // 253 and index 5 is 240, 239, 238.
    for (int i = 0; i < 768; i++)
        palette[i] = static_cast<uint8_t>(255 - i);
    const bytes_t indexes = {0, 1, 2, 3, 4, 5}; // 3 x 2, top row first
    Put("p/a.bmp", MakeBMP8(3, 2, indexes, palette, 40, false));
    Put("p/a.pcx", MakePCX(3, 2, indexes, palette));
    Put("p/a.tga", MakeTGA(3, 2, PatternRGBA(3, 2), 2, 32, false));

    // Builds the expected RGBA pixels from a list of indexes: three palette bytes at index * 3,
    // then an alpha of 255.
    auto expand = [&](const bytes_t &order)
    {
        bytes_t out;
        for (uint8_t i : order)
            out.insert(out.end(), {palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2], 255});
        return out;
    };
    uint8_t *p = nullptr;
    int w = 0, h = 0;
    LoadRGBAImage("p/a.bmp", &p, &w, &h);
    EXPECT_EQ(bytes_t(p, p + 24), expand({3, 4, 5, 0, 1, 2})); // BMP rows stay bottom-up
    free(p);
    // An extension in capitals must pick the right reader and also find the file stored in small
    // letters.
    LoadRGBAImage("p/a.PCX", &p, &w, &h);
    EXPECT_EQ(bytes_t(p, p + 24), expand(indexes));
    free(p);
    LoadRGBAImage("p/a.TGA", &p, &w, &h);
    EXPECT_EQ(bytes_t(p, p + 24), PatternRGBA(3, 2));
    free(p);

    // LBM is read from the real file system.
    WriteBytes((root / "a.lbm").string(), MakeLBM(3, 2, indexes, palette, true));
    uint8_t *pal = nullptr;
    // Gives the raw indexes and the 768-byte palette as two separate allocations, and the caller
    // frees both.
    LoadPalettedImage((root / "a.lbm").string().c_str(), &p, &pal, &w, &h);
    EXPECT_EQ(bytes_t(p, p + 6), indexes);
    EXPECT_EQ(bytes_t(pal, pal + 768), palette);
    free(p);
    free(pal);

    // There is no such file either, yet the complaint is about the extension, so the extension is
    // judged before reading.
    EXPECT_FATAL(LoadPalettedImage("p/a.gif", &p, &pal, &w, &h),
                 "p/a\\.gif doesn't have a known image extension");
    EXPECT_FATAL(LoadPalettedImage("p/none.pcx", &p, &pal, &w, &h), "LoadPCX: Couldn't read p/none\\.pcx");
    EXPECT_FATAL(LoadPalettedImage("p/none.bmp", &p, &pal, &w, &h), "Couldn't read p/none\\.bmp");
    EXPECT_FATAL(LoadRGBAImage("p/none.tga", &p, &w, &h), "Couldn't read p/none\\.tga");
    // A BMP file starts with the letters BM, so this one is refused by its first two bytes.
    Put("p/bad.bmp", {'X', 'Y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FATAL(LoadRGBAImage("p/bad.bmp", &p, &w, &h), "p/bad\\.bmp is not a bmp file");
}

TEST(SampleImageRGBA, WrapsAndRoundsToTheNearestTexel)
{
    bytes_t rgba = PatternRGBA(4, 2);
    // Gives the four bytes of one texel as floats, the form in which the sampler returns them,
    // without scaling to 0..1.
    auto texel = [&](int x, int y)
    {
        const uint8_t *p = &rgba[(y * 4 + x) * 4];
        return std::vector<float>{float(p[0]), float(p[1]), float(p[2]), float(p[3])};
    };
    struct row_t
    {
        float s, t;
        int x, y;
    };
    // Coordinates are multiplied by the size, rounded and then wrapped. With a width of 4, 0.3
    // gives 1.2 and texel 1, 0.99 gives 3.96, rounds to 4 and wraps to 0, and -3.75 gives -15 and
    // wraps to 1.
    const row_t rows[] = {
        {0.0f, 0.0f, 0, 0},    {0.25f, 0.5f, 1, 1},  {0.3f, 0.0f, 1, 0}, {0.99f, 0.0f, 0, 0},
        {-0.25f, -0.5f, 3, 1}, {-3.75f, 0.0f, 1, 0}, {1.5f, 2.0f, 2, 0},
    };
    for (const row_t &row : rows)
    {
        float st[2] = {row.s, row.t}, out[4];
        ASSERT_TRUE(SampleImageRGBA(rgba.data(), 4, 2, st, out));
        EXPECT_EQ(std::vector<float>(out, out + 4), texel(row.x, row.y)) << row.s << " " << row.t;
    }
    float st[2] = {0, 0}, out[4];
    // Without pixels the sampler reports false but still fills the output with 255, so the caller
    // gets white and not stale values.
    EXPECT_FALSE(SampleImageRGBA(nullptr, 4, 2, st, out));
    EXPECT_EQ(std::vector<float>(out, out + 4), std::vector<float>(4, 255.0f));
    // A width of 0 must be turned down before wrapping, as there is no texel to wrap to.
    EXPECT_FALSE(SampleImageRGBA(rgba.data(), 0, 2, st, out));
}

} // namespace
