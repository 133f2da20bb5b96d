/*
 * Runs QtImageDecoder over a table of byte sequences and checks that real images decode to the
 * expected width while other input yields no image. The decoded Image is then read in two ways,
 * through its content and through its conversion to QImage, and both must agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "Authenticator/View/Kit/QtImageDecoder.h"
#include "Platform/Bytes.h"

namespace quarnel {
namespace {

// A 1x1 PNG, as Python's zlib-based writer makes it.
const platform::Bytes kPng{0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                           0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                           0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                           0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
                           0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

TEST(QtImageDecoderTest, ReadsImagesAndRefusesEverythingElse) {
    struct Case {
        const char* name;
        platform::Bytes bytes;
        int width;  // 0: no image
    };
    // The SVG is 24 by 12, so mixing up width and height would show. The truncated case keeps the
    // first 40 of the PNG's 70 bytes: it begins like a good image, so recognising the start is not
    // enough to accept it.
    const Case cases[] = {
        {"PNG", kPng, 1},
        {"SVG", platform::bytesFromString(R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="12">)"
                                          R"(<rect width="24" height="12" fill="red"/></svg>)"),
         24},
        {"HTML error page", platform::bytesFromString("<html><body><h1>Not found</h1></body></html>"), 0},
        {"truncated PNG", platform::Bytes(kPng.begin(), kPng.begin() + 40), 0},
        {"nothing", {}, 0},
    };
    const QtImageDecoder decoder;
    for (const auto& c : cases) {
        const auto image = decoder.decode(c.bytes);
        // Refusal is an empty result, so there is nothing more to measure for this case.
        if (c.width == 0) {
            EXPECT_FALSE(image) << c.name;
            continue;
        }
        // Must be an ASSERT, because the lines below dereference the image.
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->content()->width(), c.width) << c.name;
        EXPECT_EQ(QtImageDecoder::qImage(*image).width(), c.width) << c.name;
    }
    // An Image that was never decoded has no content. Converting it must give a null QImage and
    // not fail.
    EXPECT_TRUE(QtImageDecoder::qImage(Image()).isNull());
}

}  // namespace
}  // namespace quarnel
