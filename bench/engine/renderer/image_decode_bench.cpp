// Decode speed of a 1024 × 1024 image per format (output MB/s), with libpng and libjpeg
// decoding the same PNG and JPEG bytes beside ours, and the ratio of the two times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "fuzz/engine/renderer/decoder_harness.h"
#include "engine/renderer/back/image_decoders.h"
#include "engine/renderer/front/jpeg_glue.h"

namespace
{

// Builds one test file per format in memory from the same pixel formula and times how fast it is
// decoded. The files are made before the timed loops, so their encoding is not measured. Our
// decoders run through Harness_Decode, libpng and libjpeg through small wrappers that fill a
// buffer the caller has sized. The paired benchmarks first require equal pixels from both
// decoders, then time them in turn and report the ratio.
constexpr int SIZE = 1024;
typedef std::vector<uint8_t> bytes_t;

// A smooth picture with some detail, as textures are.
bytes_t Picture(int channels)
{
    bytes_t pixels(SIZE * SIZE * channels);
    // Channels are interleaved and values wrap at 256. At x 5, y 1, channel 2 the value is 15 + 3
    // + (5 ^ 1) = 22.
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++)
            for (int c = 0; c < channels; c++)
                pixels[(y * SIZE + x) * channels + c] =
                    (uint8_t)((x * (c + 1) + y * 3 + ((x ^ y) & 15)) & 255);
    return pixels;
}

// Low byte first: 1024 is stored as 0x00, 0x04. The two bytes must already exist in b.
void Le16(bytes_t &b, size_t at, unsigned v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

// An 18-byte header and then the raw pixels, 18 + 1024 * 1024 * 4 = 4,194,322 bytes in all.
bytes_t MakeTga()
{
    bytes_t file(18, 0);
    file[2] = 2;
    Le16(file, 12, SIZE);
    Le16(file, 14, SIZE);
    file[16] = 32;
    bytes_t pixels = Picture(4);
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

bytes_t MakeBmp()
{
    bytes_t file(54, 0);
    file[0] = 'B';
    file[1] = 'M';
    // Comes to 3,145,782, or 0x300036, too large for 16 bits, so it is stored as two halves:
    // 0x0036 and then 0x0030.
    uint32_t size = 54 + SIZE * SIZE * 3;
    Le16(file, 2, size & 0xFFFF);
    Le16(file, 4, size >> 16);
    file[10] = 54;
    file[14] = 40;
    Le16(file, 18, SIZE);
    Le16(file, 22, SIZE);
    file[26] = 1;
    file[28] = 24;
    bytes_t pixels = Picture(3);
    // BMP rows are padded to a multiple of 4 bytes. A row here is 1024 * 3 = 3072 bytes and needs
    // no padding; another SIZE might.
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

bytes_t MakePcx()
{
    bytes_t file(128, 0);
    file[0] = 10;
    file[1] = 5;
    file[2] = 1;
    file[3] = 8;
    Le16(file, 8, 1023 - 1); // the largest PCX the decoder takes is under 1024 wide
    Le16(file, 10, 1023 - 1);
    file[65] = 1;
    bytes_t indexes = Picture(1);
    for (int i = 0; i < 1022 * 1022; i++)
    {
        uint8_t v = indexes[i];
        // In PCX data a byte with both top bits set is a run count, so such a value has to follow
        // a count of one: 200 is written as 0xC1, 0xC8, while 100 is written as itself.
        if (v >= 192)
            file.push_back(0xC1);
        file.push_back(v);
    }
    // Marks the palette that follows, 256 entries of 3 bytes. The cast wraps, so entry 100 gets
    // 44, 45, 46.
    file.push_back(12);
    for (int i = 0; i < 768; i++)
        file.push_back((uint8_t)i);
    return file;
}

bytes_t MakePng()
{
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = SIZE;
    image.height = SIZE;
    image.format = PNG_FORMAT_RGBA;
    bytes_t pixels = Picture(4);
    png_alloc_size_t size = 0;
    // With no output buffer this call only reports the size needed; the second call writes the
    // file, and the vector is then cut to the bytes written.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    bytes_t file(size);
    png_image_write_to_memory(&image, file.data(), &size, 0, pixels.data(), 0, nullptr);
    file.resize(size);
    return file;
}

bytes_t MakeJpeg()
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    // Given a null pointer, jpeg_mem_dest allocates the buffer itself and leaves it to the caller
    // to free.
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = SIZE;
    info.image_height = SIZE;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that has to be set first.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    bytes_t pixels = Picture(3);
    while (info.next_scanline < SIZE)
    {
        JSAMPROW row = pixels.data() + info.next_scanline * SIZE * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    // out and size are final only after this call, so the copy into file comes later.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    bytes_t file(out, out + size);
    free(out);
    return file;
}

// The rate counts decoded output at 4 bytes a pixel, not the file's size, so formats that compress
// differently can be compared.
template <typename F> void Decode(benchmark::State &state, F decoder, const bytes_t &file, int pixels)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Harness_Decode(decoder, file.data(), file.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * pixels * 4);
}

void BM_Tga(benchmark::State &state)
{
    Decode(state, LoadTGA, MakeTga(), SIZE * SIZE);
}
void BM_Bmp(benchmark::State &state)
{
    Decode(state, LoadBMP, MakeBmp(), SIZE * SIZE);
}
void BM_Pcx(benchmark::State &state)
{
    Decode(state, R_DecodePCX, MakePcx(), 1022 * 1022);
}
void BM_Png(benchmark::State &state)
{
    Decode(state, R_DecodePNG, MakePng(), SIZE * SIZE);
}
void BM_Jpeg(benchmark::State &state)
{
    Decode(state, LoadJPG, MakeJpeg(), SIZE * SIZE);
}

// libpng's and libjpeg's decodes of the same file into out (RGBA).
void LibpngDecode(const bytes_t &file, bytes_t &out)
{
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    // Beginning the read sets the format to the file's own, so the request for RGBA has to come
    // between the two calls.
    image.format = PNG_FORMAT_RGBA;
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
}

void LibjpegDecode(const bytes_t &file, bytes_t &out)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), file.size());
    jpeg_read_header(&info, TRUE);
    // jpeg_read_header picks a default output colour space, so the choice is made after it and
    // before decompression starts. JCS_EXT_RGBA is a libjpeg-turbo extension that writes four
    // bytes a pixel.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = out.data() + info.output_scanline * SIZE * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

template <typename F> void Library(benchmark::State &state, F library, const bytes_t &file)
{
    // Allocated once, outside the timing; the wrappers write 4 bytes a pixel into it and do not
    // check its size.
    bytes_t out(SIZE * SIZE * 4);
    for (auto _ : state)
    {
        library(file, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * SIZE * SIZE * 4);
}

void BM_PngLibpng(benchmark::State &state)
{
    Library(state, LibpngDecode, MakePng());
}

void BM_JpegLibjpeg(benchmark::State &state)
{
    Library(state, LibjpegDecode, MakeJpeg());
}

// Ours and the library's decode of one file in turn, timed apart: the ratio of the two, after
// a check that both give the same pixels.
template <typename F, typename L>
void BesideLibrary(benchmark::State &state, F ours, L library, const bytes_t &file)
{
    bytes_t theirs(SIZE * SIZE * 4);
    library(file, theirs);
    Harness_Decode(ours, file.data(), file.size()); // installs the harness services
    uint8_t *pixels = nullptr;
    int width = 0, height = 0;
    // Called directly because the comparison needs the pixels themselves; the buffer is freed here
    // afterwards.
    ours("fuzz", &pixels, &width, &height);
    // The pointer and size are tested first, so memcmp runs only on a full-sized image.
    bool same = pixels && width == SIZE && height == SIZE && !memcmp(pixels, theirs.data(), theirs.size());
    free(pixels);
    if (!same)
    {
        state.SkipWithError("the decoders disagree");
        return;
    }
    double oursSeconds = 0, librarySeconds = 0;
    // Both decoders run within each iteration, so a drift in machine speed affects the two sums
    // alike.
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Harness_Decode(ours, file.data(), file.size()));
        auto t1 = std::chrono::steady_clock::now();
        library(file, theirs);
        benchmark::DoNotOptimize(theirs.data());
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        librarySeconds += std::chrono::duration<double>(t2 - t1).count();
        // Only our decode counts as the iteration's time; this takes effect through UseManualTime
        // at the registration.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    // A ratio of summed times: 0.3 s against 0.2 s gives 1.5, ours taking half as long again.
    state.counters["ours_over_library"] = oursSeconds / librarySeconds;
}

void BM_PngBesideLibpng(benchmark::State &state)
{
    BesideLibrary(state, R_DecodePNG, LibpngDecode, MakePng());
}

void BM_JpegBesideLibjpeg(benchmark::State &state)
{
    BesideLibrary(state, LoadJPG, LibjpegDecode, MakeJpeg());
}

} // namespace

BENCHMARK(BM_Tga);
BENCHMARK(BM_Bmp);
BENCHMARK(BM_Pcx);
BENCHMARK(BM_Png);
BENCHMARK(BM_PngLibpng);
BENCHMARK(BM_Jpeg);
BENCHMARK(BM_JpegLibjpeg);
BENCHMARK(BM_PngBesideLibpng)->UseManualTime();
BENCHMARK(BM_JpegBesideLibjpeg)->UseManualTime();
