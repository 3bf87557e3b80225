// Image fixture writers (from the format descriptions) and libpng/libjpeg encodes for the tests.
#include "tests/common/support/image_fixtures.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>

#include "common/byte_order.h"

// Builds small image files in memory for tests, some byte by byte and some through libpng and
// libjpeg, and can write the bytes to disk. The writers take caller-supplied pixels or palette
// indexes, such as those of PatternRGBA, and return the complete file as a vector. The hand-made
// formats set header fields with the Put helpers, which patch bytes that already exist, or the
// Append helpers, which grow the buffer. Image sizes are not checked against the input vectors, so
// the caller must supply enough samples. Library errors jump back into the encoding or decoding
// function, which releases its state and throws.
bytes_t PatternRGBA(int width, int height, bool opaque)
{
    // Widening to size_t before the first multiplication keeps the byte count from being computed
    // in int.
    bytes_t out(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            uint8_t *p = &out[(static_cast<size_t>(y) * width + x) * 4];
            // The casts keep the low eight bits, so larger sums wrap. Pixel (1, 0) gives 40, 12
            // and 30, with alpha 242 unless opaque is set.
            p[0] = static_cast<uint8_t>(x * 37 + y * 11 + 3);
            p[1] = static_cast<uint8_t>(y * 53 + x * 5 + 7);
            p[2] = static_cast<uint8_t>((x ^ y) * 29 + 1);
            p[3] = opaque ? 255 : static_cast<uint8_t>(255 - x * 13 - y * 17);
        }
    return out;
}

// Overwrites two bytes in place and does not grow the buffer, so b must already reach at + 2. Bits
// above the low 16 are dropped.
static void Put16(bytes_t &b, size_t at, uint32_t v)
{
    LE_Write16(&b[at], (uint16_t)v);
}

// The four-byte counterpart of Put16, with the same need for existing room up to at + 4.
static void Put32(bytes_t &b, size_t at, uint32_t v)
{
    LE_Write32(&b[at], v);
}

// Grows the buffer first, then writes into its last two bytes. The dropped upper half lets a
// negative value passed as uint32_t end up as its 16-bit two's complement.
static void Append16(bytes_t &b, uint32_t v)
{
    b.resize(b.size() + 2);
    LE_Write16(&b[b.size() - 2], (uint16_t)v);
}

static void Append32(bytes_t &b, uint32_t v)
{
    b.resize(b.size() + 4);
    LE_Write32(&b[b.size() - 4], v);
}

// Most significant byte first, as the LBM chunks need: 0x0102 is stored as 01 02.
static void AppendBE16(bytes_t &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// Splits the value into two halves, the upper one first, so the byte order stays big-endian across
// all four bytes.
static void AppendBE32(bytes_t &b, uint32_t v)
{
    AppendBE16(b, v >> 16);
    AppendBE16(b, v & 0xFFFF);
}

// TGA ------------------------------------------------------------------------------------------

bytes_t MakeTGA(int width, int height, const bytes_t &rgba, int type, int bits, bool topDown, int idLength)
{
    // Header fields left at zero mean no colour map and an image origin of 0, 0.
    bytes_t out(18, 0);
    out[0] = static_cast<uint8_t>(idLength);
    out[2] = static_cast<uint8_t>(type);
    Put16(out, 12, static_cast<uint32_t>(width));
    Put16(out, 14, static_cast<uint32_t>(height));
    out[16] = static_cast<uint8_t>(bits);
    // The low bits declare the alpha depth, so a 32-bit top-down file gets 0x28 and a 24-bit
    // bottom-up file gets 0.
    out[17] = static_cast<uint8_t>((bits == 32 ? 8 : 0) | (topDown ? 0x20 : 0));
    // The identification bytes sit between header and pixels. Their non-zero letters would show up
    // as shifted pixels in a reader that failed to skip them.
    for (int i = 0; i < idLength; i++)
        out.push_back(static_cast<uint8_t>('a' + i % 26));

    // Pixels in storage order, each as its stored bytes.
    std::vector<bytes_t> stored;
    for (int i = 0; i < height; i++)
    {
        // For bottom-first storage the source row counts down: with height 3, the first stored row
        // is row 2.
        int y = topDown ? i : height - 1 - i;
        for (int x = 0; x < width; x++)
        {
            const uint8_t *p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            // Colour is stored blue first. A depth other than 8 or 24 takes the four-byte form,
            // whatever number went into the header.
            if (bits == 8)
                stored.push_back({p[0]});
            else if (bits == 24)
                stored.push_back({p[2], p[1], p[0]});
            else
                stored.push_back({p[2], p[1], p[0], p[3]});
        }
    }
    // Types other than 10 are the stored pixels end to end, with no row padding.
    if (type != 10)
    {
        for (const bytes_t &p : stored)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    }
    // Run-length packets over the whole stream, so that packets run on across row ends.
    size_t i = 0;
    while (i < stored.size())
    {
        // The packet header keeps the count less one in seven bits, which caps a run at 128
        // pixels.
        size_t run = 1;
        while (i + run < stored.size() && run < 128 && stored[i + run] == stored[i])
            run++;
        if (run >= 2)
        {
            // The top bit marks a run packet, followed by a single pixel: five equal pixels become
            // 0x84 and one copy.
            out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
            out.insert(out.end(), stored[i].begin(), stored[i].end());
            i += run;
            continue;
        }
        // A raw packet stops before a pixel that equals its successor, leaving that pair to a run
        // packet. For A B C C this writes 0x01 A B, then 0x81 C. The first pixel is known to
        // differ from the next, because the run above had length 1.
        size_t raw = 1;
        while (i + raw < stored.size() && raw < 128 &&
               !(i + raw + 1 < stored.size() && stored[i + raw] == stored[i + raw + 1]))
            raw++;
        out.push_back(static_cast<uint8_t>(raw - 1));
        for (size_t k = 0; k < raw; k++)
            out.insert(out.end(), stored[i + k].begin(), stored[i + k].end());
        i += raw;
    }
    return out;
}

// BMP ------------------------------------------------------------------------------------------

bytes_t MakeBMP8(int width, int height, const bytes_t &indexes, const bytes_t &paletteRGB, int headerSize,
                 bool topDown, bool shortPalette)
{
    // Without shortPalette the file holds a full 256 entries, and those beyond the given triples
    // are black.
    int entries = shortPalette ? static_cast<int>(paletteRGB.size() / 3) : 256;
    // The 40-byte header goes with four-byte palette entries, the 12-byte one with three-byte
    // entries.
    int entryBytes = headerSize == 40 ? 4 : 3;
    // Rounds the row up to a multiple of four: a width of 5 gives 8.
    size_t stride = (static_cast<size_t>(width) + 3) & ~static_cast<size_t>(3);
    // The pixels follow the 14-byte file header, the info header and the palette. A full palette
    // puts them at 1078 with the 40-byte header and at 794 with the 12-byte one.
    size_t dataOffset = 14 + headerSize + entries * entryBytes;

    bytes_t out;
    out.push_back('B');
    out.push_back('M');
    Append32(out, static_cast<uint32_t>(dataOffset + stride * height));
    Append16(out, 0);
    Append16(out, 0);
    Append32(out, static_cast<uint32_t>(dataOffset));
    Append32(out, static_cast<uint32_t>(headerSize));
    if (headerSize == 40)
    {
        Append32(out, static_cast<uint32_t>(width));
        // A negative height is how the format marks rows stored top first.
        Append32(out, static_cast<uint32_t>(topDown ? -height : height));
        Append16(out, 1);
        Append16(out, 8);
        Append32(out, 0);                                      // no compression
        Append32(out, static_cast<uint32_t>(stride * height)); // image size
        Append32(out, 2835);
        Append32(out, 2835);
        // A count of zero stands for the full 256 colours of an 8-bit image, so the number is
        // written just for a short palette.
        Append32(out, shortPalette ? entries : 0);
        Append32(out, 0);
    }
    else
    {
        Append16(out, static_cast<uint32_t>(width));
        // Append16 keeps the low half, so a top-down height of 2 is stored as the bytes FE FF.
        Append16(out, static_cast<uint32_t>(topDown ? -height : height));
        Append16(out, 1);
        Append16(out, 8);
    }
    for (int i = 0; i < entries; i++)
    {
        uint8_t r = 0, g = 0, b = 0;
        // Tests the triple's last byte, so an incomplete triple at the end of the palette counts
        // as missing and stays black.
        if (static_cast<size_t>(i * 3 + 2) < paletteRGB.size())
        {
            r = paletteRGB[i * 3];
            g = paletteRGB[i * 3 + 1];
            b = paletteRGB[i * 3 + 2];
        }
        // Palette entries are stored blue, green, red, the reverse of the input order.
        out.push_back(b);
        out.push_back(g);
        out.push_back(r);
        if (entryBytes == 4)
            out.push_back(0);
    }
    for (int i = 0; i < height; i++)
    {
        int y = topDown ? i : height - 1 - i;
        // Runs over the whole stride, with zeros past the width, because readers step from row to
        // row by the padded size.
        for (size_t x = 0; x < stride; x++)
            out.push_back(x < static_cast<size_t>(width) ? indexes[static_cast<size_t>(y) * width + x] : 0);
    }
    return out;
}

// PCX ------------------------------------------------------------------------------------------

bytes_t MakeBMP(int width, int height, int bits, const bytes_t &storedPixels)
{
    // Fourteen bytes of file header and forty of info header, zeroed so that the fields not set
    // below, such as compression, read as 0.
    bytes_t out(54, 0);
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, static_cast<uint32_t>(54 + storedPixels.size()));
    Put32(out, 10, 54);
    Put32(out, 14, 40);
    Put32(out, 18, static_cast<uint32_t>(width));
    Put32(out, 22, static_cast<uint32_t>(height));
    Put16(out, 26, 1);
    Put16(out, 28, static_cast<uint32_t>(bits));
    // Growing the vector keeps the header bytes already written. The pixel bytes then go in
    // unchanged, so their row order and padding must match the width, height and bits given.
    out.resize(54 + storedPixels.size());
    std::copy(storedPixels.begin(), storedPixels.end(), out.begin() + 54);
    return out;
}

bytes_t MakePCX(int width, int height, const bytes_t &indexes, const bytes_t &paletteRGB)
{
    int bytesPerLine = (width + 1) & ~1; // even, as the format asks
    bytes_t out(128, 0);
    out[0] = 10;
    out[1] = 5;
    out[2] = 1;
    out[3] = 8;
    // The header stores the last column and row rather than the size, with the first ones left at
    // 0: a width of 8 is written as 7.
    Put16(out, 8, static_cast<uint32_t>(width - 1));
    Put16(out, 10, static_cast<uint32_t>(height - 1));
    out[65] = 1;
    Put16(out, 66, static_cast<uint32_t>(bytesPerLine));
    for (int y = 0; y < height; y++)
    {
        // Starting from zeros gives an odd-width row its padding byte, which is then encoded with
        // the rest of the line.
        bytes_t line(static_cast<size_t>(bytesPerLine), 0);
        for (int x = 0; x < width; x++)
            line[x] = indexes[static_cast<size_t>(y) * width + x];
        // Encoding starts afresh on each line, so no run crosses a row end.
        size_t x = 0;
        while (x < line.size())
        {
            // The count shares its byte with two marker bits, leaving six bits and a maximum of
            // 63.
            size_t run = 1;
            while (x + run < line.size() && run < 63 && line[x + run] == line[x])
                run++;
            // A byte of 192 or more would be read as a count, so even a single one needs a count
            // before it. One 200 becomes 193 200, three 7s become 195 7, and a lone 7 stays 7.
            if (run > 1 || line[x] >= 192)
            {
                out.push_back(static_cast<uint8_t>(192 | run));
                out.push_back(line[x]);
            }
            else
                out.push_back(line[x]);
            x += run;
        }
    }
    // The byte 12 announces the palette and must directly precede its 768 bytes, because readers
    // look for it 769 bytes from the end of the file.
    out.push_back(12);
    bytes_t palette(768, 0);
    // A longer palette is cut to 768 bytes, and a shorter one leaves the remaining colours black.
    std::copy(paletteRGB.begin(), paletteRGB.begin() + std::min<size_t>(768, paletteRGB.size()),
              palette.begin());
    out.insert(out.end(), palette.begin(), palette.end());
    return out;
}

// LBM ------------------------------------------------------------------------------------------

static void AppendChunk(bytes_t &out, const char *id, const bytes_t &data)
{
    // Copies exactly four characters, so id must be at least that long.
    out.insert(out.end(), id, id + 4);
    // The size excludes the padding byte added below. A chunk of 3 data bytes says 3 but takes up
    // 4, which keeps the next chunk on an even offset.
    AppendBE32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1)
        out.push_back(0);
}

bytes_t MakeLBM(int width, int height, const bytes_t &indexes, const bytes_t &paletteRGB, bool packed)
{
    bytes_t header;
    AppendBE16(header, static_cast<uint32_t>(width));
    AppendBE16(header, static_cast<uint32_t>(height));
    AppendBE16(header, 0);
    AppendBE16(header, 0);
    header.push_back(8);              // planes
    header.push_back(0);              // masking
    header.push_back(packed ? 1 : 0); // compression
    header.push_back(0);
    AppendBE16(header, 0);
    header.push_back(1);
    header.push_back(1);
    AppendBE16(header, static_cast<uint32_t>(width));
    AppendBE16(header, static_cast<uint32_t>(height));

    bytes_t body;
    for (int y = 0; y < height; y++)
    {
        const uint8_t *row = &indexes[static_cast<size_t>(y) * width];
        if (!packed)
        {
            // Unpacked rows are padded to an even length, so a width of 5 takes 6 bytes.
            body.insert(body.end(), row, row + width);
            if (width & 1)
                body.push_back(0);
            continue;
        }
        int x = 0;
        while (x < width)
        {
            int run = 1;
            while (x + run < width && run < 128 && row[x + run] == row[x])
                run++;
            if (run >= 2)
            {
                // As a signed byte this is 1 - run, the PackBits repeat code: a run of 3 gives 254
                // and one of 128 gives 129. Literal counts end at 127, so neither kind of packet
                // produces 128.
                body.push_back(static_cast<uint8_t>(257 - run));
                body.push_back(row[x]);
                x += run;
                continue;
            }
            // Stops before a byte that starts a pair, as the TGA raw packets do, so that the
            // repeat can be packed on the next turn.
            int literal = 1;
            while (x + literal < width && literal < 128 &&
                   !(x + literal + 1 < width && row[x + literal] == row[x + literal + 1]))
                literal++;
            body.push_back(static_cast<uint8_t>(literal - 1));
            body.insert(body.end(), row + x, row + x + literal);
            x += literal;
        }
        body.push_back(128); // a no-op control byte between rows
    }

    bytes_t form;
    form.insert(form.end(), {'P', 'B', 'M', ' '});
    AppendChunk(form, "BMHD", header);
    AppendChunk(form, "CMAP", paletteRGB);
    AppendChunk(form, "BODY", body);
    bytes_t out = {'F', 'O', 'R', 'M'};
    // This size covers the form type and the chunks, but not the eight bytes of FORM and the size
    // itself.
    AppendBE32(out, static_cast<uint32_t>(form.size()));
    out.insert(out.end(), form.begin(), form.end());
    return out;
}

// DDS ------------------------------------------------------------------------------------------

bytes_t MakeDDS(int width, int height, const char *fourCC, const bytes_t &data)
{
    // Four magic bytes and a header of 124, which is the size stored next and does not count the
    // magic.
    bytes_t out(128, 0);
    memcpy(out.data(), "DDS ", 4);
    Put32(out, 4, 124);
    Put32(out, 8, 0x1007); // caps, height, width, pixel format
    Put32(out, 12, static_cast<uint32_t>(height));
    Put32(out, 16, static_cast<uint32_t>(width));
    Put32(out, 76, 32); // pixel format record size
    // A null pointer and an empty string both select the uncompressed form. Otherwise fourCC must
    // have four characters, since exactly four are copied.
    if (fourCC && fourCC[0])
    {
        Put32(out, 80, 4); // four-character code present
        memcpy(&out[84], fourCC, 4);
    }
    else
    {
        Put32(out, 80, 0x41); // RGB with alpha
        Put32(out, 88, 32);
    }
    size_t header = out.size();
    out.resize(header + data.size());
    std::copy(data.begin(), data.end(), out.begin() + (long)header);
    return out;
}

// PNG ------------------------------------------------------------------------------------------

static void PngWriteToVector(png_structp png, png_bytep data, png_size_t length)
{
    // The io pointer is the output vector that EncodePNG registered, so encoded bytes collect
    // there in the order libpng emits them.
    bytes_t *out = static_cast<bytes_t *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Memory needs no flushing, but a null callback would make libpng use its default, which treats
// the io pointer as a FILE.
static void PngFlush(png_structp) {}

bytes_t EncodePNG(int width, int height, int colorType, int bitDepth, const bytes_t &samples,
                  const bytes_t &palette, const std::vector<uint16_t> &trns, bool interlaced)
{
    bytes_t out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handlers given, libpng reports a failure by jumping back here, where the
    // non-zero result leads to cleanup and an exception.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("png encode failed");
    }
    png_set_write_fn(png, &out, PngWriteToVector, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth,
                 colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colors;
    // The bound skips an incomplete triple at the end, and an empty palette writes no PLTE chunk.
    for (size_t i = 0; i + 2 < palette.size(); i += 3)
        colors.push_back({palette[i], palette[i + 1], palette[i + 2]});
    if (!colors.empty())
        png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
    std::vector<png_byte> alphas;
    png_color_16 key = {};
    if (!trns.empty())
    {
        // For palette images trns holds alphas by entry, narrowed to bytes. For other types it is
        // a single transparent colour.
        if (colorType == PNG_COLOR_TYPE_PALETTE)
        {
            for (uint16_t a : trns)
                alphas.push_back(static_cast<png_byte>(a));
            png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
        }
        else
        {
            // The first value fills both grey and red, so one path serves both colour types:
            // libpng uses the field that fits the image.
            key.gray = trns[0];
            key.red = trns[0];
            key.green = trns.size() > 1 ? trns[1] : 0;
            key.blue = trns.size() > 2 ? trns[2] : 0;
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    png_write_info(png, info);
    // The stride comes from colour type and depth with samples packed into bytes: five 4-bit
    // pixels take 3 bytes. The caller's samples must hold this many bytes for each row.
    size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; y++)
        rows[y] = const_cast<png_bytep>(samples.data() + rowBytes * y);
    // Takes all rows at once because Adam7 interlacing needs several passes over them, which
    // libpng makes itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// JPEG -----------------------------------------------------------------------------------------

struct jpeg_test_error_t
{
    // Must stay the first member: the error handler gets a pointer to it and casts that to the
    // whole struct to reach the jump buffer.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the process. An error_exit handler must not
// return, so it jumps to the setjmp of the running encode or decode.
static void JpegTestErrorExit(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<jpeg_test_error_t *>(cinfo->err)->jump, 1);
}

bytes_t EncodeJPEG(int width, int height, const bytes_t &samples, bool grey, bool progressive, int quality)
{
    jpeg_compress_struct cinfo;
    jpeg_test_error_t err;
    // Fills in the default handlers, so error_exit has to be replaced after this call, not before.
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegTestErrorExit;
    // A null buffer of size 0 makes jpeg_mem_dest allocate the output. The block belongs to the
    // caller and is released with free.
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump))
    {
        jpeg_destroy_compress(&cinfo);
        free(buffer);
        throw std::runtime_error("jpeg encode failed");
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that must be set first. Quality and progression
    // adjust these defaults and have to come after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    size_t stride = static_cast<size_t>(width) * cinfo.input_components;
    // The library advances next_scanline with each row written, so it serves as both loop counter
    // and row index.
    while (cinfo.next_scanline < cinfo.image_height)
    {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Writes out the remaining data and stores the final buffer and size, so neither may be used
    // before this.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The buffer outlives the compressor, and is copied before being freed.
    bytes_t out(buffer, buffer + size);
    free(buffer);
    return out;
}

bytes_t DecodeJPEGToRGB(const bytes_t &file, int *width, int *height)
{
    jpeg_decompress_struct cinfo;
    jpeg_test_error_t err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegTestErrorExit;
    if (setjmp(err.jump))
    {
        jpeg_destroy_decompress(&cinfo);
        throw std::runtime_error("jpeg decode failed");
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header sets a default output space, so the override belongs between it and the
    // start. Grey files thus also come out with three bytes per pixel.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    *width = static_cast<int>(cinfo.output_width);
    *height = static_cast<int>(cinfo.output_height);
    // The output dimensions are valid once decompression has started. Rows are packed without
    // padding, matching the row offset used below.
    bytes_t out(static_cast<size_t>(*width) * *height * 3);
    while (cinfo.output_scanline < cinfo.output_height)
    {
        JSAMPROW row = out.data() + static_cast<size_t>(*width) * 3 * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

void WriteBytes(const std::string &path, const bytes_t &data)
{
    std::filesystem::path p(path);
    // A bare file name has an empty parent, for which there is no directory to create.
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    // Binary mode keeps newline bytes from being translated. The temporary stream closes at the
    // end of the statement, so the file can be read on return.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}
