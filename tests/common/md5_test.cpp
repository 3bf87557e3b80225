/*
 * Checks the MD5 code against known digests, against itself when the input arrives in pieces, and
 * in upper-case hex. Digest hashes a string with a single update, and HexOf builds on it to get
 * comparable text. A context goes through init, one or more updates and then final, and each
 * digest starts from a freshly initialised one.
 */
#include "common/md5.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>

namespace
{

void Digest(const std::string &text, unsigned char digest[16])
{
    md5_context_t ctx;
    Md5_Init(&ctx);
    Md5_Update(&ctx, text.data(), text.size());
    Md5_Final(&ctx, digest);
}

std::string HexOf(const std::string &text)
{
    unsigned char digest[16];
    // Sixteen bytes give 32 hex digits; the last place is for the terminator.
    char hex[33];
    Digest(text, digest);
    Md5_ToHex(digest, false, hex);
    return hex;
}

} // namespace

// The test suite of RFC 1321, appendix A.5.
TEST(Md5, Rfc1321Suite)
{
    struct
    {
        const char *text, *hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HexOf(c.text), c.hex) << '"' << c.text << '"';
}

// Feeding the bytes in pieces across the 64-byte block edges gives the one-shot digest.
TEST(Md5, PiecewiseUpdateMatchesOneShot)
{
    std::string text;
    // The bytes include zeros, as at i = 219 where 1536 wraps to 0, so the length must come from
    // size().
    for (int i = 0; i < 1000; i++)
        text += (char)(i * 7 + 3);
    unsigned char whole[16], pieces[16];
    Digest(text, whole);
    for (size_t step : {1u, 55u, 56u, 63u, 64u, 65u, 129u})
    {
        md5_context_t ctx;
        Md5_Init(&ctx);
        // The last piece is cut to what remains: with step 129, seven full pieces cover 903 bytes
        // and the eighth takes 97.
        for (size_t at = 0; at < text.size(); at += step)
            Md5_Update(&ctx, text.data() + at, std::min(step, text.size() - at));
        Md5_Final(&ctx, pieces);
        EXPECT_EQ(0, memcmp(whole, pieces, 16)) << "step " << step;
    }
}

TEST(Md5, UpperCaseHex)
{
    unsigned char digest[16];
    char hex[33];
    Digest("abc", digest);
    Md5_ToHex(digest, true, hex);
    EXPECT_STREQ(hex, "900150983CD24FB0D6963F7D28E17F72");
}
