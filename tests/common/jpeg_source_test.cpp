// The JPEG memory source: a whole file decodes as libjpeg's own reading of it, a truncated one ends as if
// complete with the end-of-file warning, and a buffer that is no JPEG reaches the caller's error exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <vector>

#include "common/jpeg_source.h"
#include "tests/common/support/image_fixtures.h"

#include <jerror.h>

namespace
{

struct test_errors_t
{
    jpeg_error_mgr library;
    jmp_buf recover;
    std::vector<int> warnings; // message codes of level -1
};

void ErrorExit(j_common_ptr info)
{
    longjmp(reinterpret_cast<test_errors_t *>(info->err)->recover, 1);
}

void EmitMessage(j_common_ptr info, int level)
{
    if (level < 0)
        reinterpret_cast<test_errors_t *>(info->err)->warnings.push_back(info->err->msg_code);
}

// Decodes data through the memory source into RGB; false when the library gave up.
bool Decode(const bytes_t &data, size_t size, bytes_t *rgb, test_errors_t *errors, bool *exhausted)
{
    jpeg_decompress_struct info = {};
    jpeg_memory_source_t source;
    info.err = jpeg_std_error(&errors->library);
    errors->library.error_exit = ErrorExit;
    errors->library.emit_message = EmitMessage;
    if (setjmp(errors->recover))
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    JPEG_MemorySource(&info, &source, data.data(), size);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    rgb->assign((size_t)info.output_width * info.output_height * 3, 0);
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = rgb->data() + (size_t)info.output_scanline * info.output_width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    *exhausted = source.exhausted;
    jpeg_destroy_decompress(&info);
    return true;
}

TEST(JpegSource, WholeAndTruncatedFiles)
{
    bytes_t rgbIn;
    bytes_t rgba = PatternRGBA(128, 128, true);
    for (size_t i = 0; i < rgba.size(); i++)
        if (i % 4 != 3)
            rgbIn.push_back(rgba[i]);
    bytes_t file = EncodeJPEG(128, 128, rgbIn, false, false);
    int width = 0, height = 0;
    bytes_t expected = DecodeJPEGToRGB(file, &width, &height);

    bytes_t rgb;
    test_errors_t errors;
    bool exhausted = true;
    ASSERT_TRUE(Decode(file, file.size(), &rgb, &errors, &exhausted));
    EXPECT_EQ(rgb, expected);
    EXPECT_FALSE(exhausted);
    EXPECT_TRUE(errors.warnings.empty());

    test_errors_t cut;
    ASSERT_TRUE(Decode(file, file.size() * 3 / 4, &rgb, &cut, &exhausted));
    EXPECT_TRUE(exhausted);
    EXPECT_EQ(rgb.size(), expected.size());
    EXPECT_NE(std::find(cut.warnings.begin(), cut.warnings.end(), (int)JWRN_JPEG_EOF), cut.warnings.end());
}

TEST(JpegSource, NoJpegReachesTheErrorExit)
{
    const bytes_t junk = {1, 2, 3, 4};
    for (size_t size : {(size_t)0, junk.size()})
    {
        bytes_t rgb;
        test_errors_t errors;
        bool exhausted = false;
        EXPECT_FALSE(Decode(junk, size, &rgb, &errors, &exhausted)) << size;
    }
}

} // namespace
