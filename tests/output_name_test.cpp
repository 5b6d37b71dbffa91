/*
 * Checks the name given to an output picture and the path it is saved under. Fixed rows compare
 * whole results of save_name_for, and random paths check what must hold whatever the input. The
 * join with a directory is checked apart, since its separator depends on the platform.
 */
#include "output_name.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

struct NamingCase {
    const char* path;
    const char* save_name;
};

TEST(SaveName, FollowsTheNamingTable) {
    // In these rows a lower-case .jpg becomes .png and single dots inside its stem go, so
    // my.cat.jpg gives qrcodemycat.png, while archive.tar.gz keeps its dots and cat.JPG its
    // ending.
    const NamingCase cases[] = {
        {"C:/pics/cat.jpg", "qrcodecat.png"},
        {"C:/pics/my.cat.jpg", "qrcodemycat.png"},
        {"C:/pics/a.b.c.jpg", "qrcodeabc.png"},
        {"C:/pics/a..b.jpg", "qrcodea.b.png"},
        {"C:/pics/.hidden.jpg", "qrcode.hidden.png"},
        {"C:/pics/.jpg", "qrcode.png"},
        {"C:/pics/cat.png", "qrcodecat.png"},
        {"C:/pics/cat.JPG", "qrcodecat.JPG"},
        {"C:/pics/cat.jpeg", "qrcodecat.jpeg"},
        {"C:/pics/archive.tar.gz", "qrcodearchive.tar.gz"},
        {"C:/pics/cat", "qrcodecat"},
        {"C:/a.b/c", "qrcodec"},
        {"C:/图片/猫.jpg", "qrcode猫.png"},
        {"", "qrcode"},
        {"C:\\pics\\cat.jpg", "qrcodecat.png"},
        {"C:\\pics\\cat.png", "qrcode"},
        {"/cat.png", "qrcode"},
        {"a/b/", "qrcodeb/"},
        // Beyond the table: the stem is counted in code points, not bytes.
        {"/home/用户/照片.假期.jpg", "qrcode照片假期.png"},
        {"/tmp/🐱.jpg", "qrcode🐱.png"},
        {"/tmp/x.jpg/", "qrcodex.jpg/"},
    };
    for (const NamingCase& c : cases) EXPECT_EQ(save_name_for(c.path), c.save_name) << c.path;
}

// FF and FE occur nowhere in UTF-8, and E4 B8 is a three-byte sequence without its last byte.
TEST(SaveName, PassesBytesThatAreNotUtf8Through) {
    EXPECT_EQ(save_name_for("/tmp/\xff\xfe.jpg"), "qrcode\xff\xfe.png");
    EXPECT_EQ(save_name_for("/tmp/a\xe4\xb8.png"), "qrcodea\xe4\xb8.png");
}

// Random paths over an alphabet dense in the characters the rules care about.
TEST(SaveName, AlwaysStartsWithQrcodeAndNeverEndsInJpg) {
    const std::string alphabet[] = {".", ".", "/", "\\", ":", "*", "?", "\"", "<", ">", "|",
                                    "\r", "\n", "jpg", ".jpg", "J", "a", "猫", "图", "🎉", "é"};
    // The fixed seed makes a failing run repeat with the same standard library.
    std::mt19937 random(20261218);
    // Counts pieces, not characters: ".jpg" is one piece, and 0 gives the empty path.
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
    for (int i = 0; i < 20000; ++i) {
        std::string path;
        for (int n = length(random); n > 0; --n) path += alphabet[pick(random)];
        const std::string name = save_name_for(path);
        ASSERT_EQ(name.rfind("qrcode", 0), 0u) << path;
        ASSERT_FALSE(name.size() >= 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) << path;
    }
}

// The separator is added even after a root that ends in one, hence "//qrcode", and "/./" is not
// tidied away.
TEST(SavePath, JoinsDirectoryAndNameAsTheyStand) {
#ifdef _WIN32
    EXPECT_EQ(save_path_for("D:\\work", "qrcodecat.png"), "D:\\work\\qrcodecat.png");
    EXPECT_EQ(save_path_for("D:\\", "qrcode"), "D:\\\\qrcode");
#else
    EXPECT_EQ(save_path_for("/home/me/work", "qrcodecat.png"), "/home/me/work/qrcodecat.png");
    EXPECT_EQ(save_path_for("/", "qrcode"), "//qrcode");
    EXPECT_EQ(save_path_for("/tmp/./a", "qrcode猫.png"), "/tmp/./a/qrcode猫.png");
#endif
}

}  // namespace
