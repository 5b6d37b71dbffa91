// The conversions that zbar's QR Code decoder asks iconv for. On Windows this is our own iconv
// (windows/iconv, linked into the Windows zbar); on Linux the same cases run against glibc's,
// which shows that ours behaves as a real iconv does.
#include <iconv.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Result {
    std::string out;
    std::size_t status = 0;
    int error = 0;
    std::size_t unread = 0;  // input bytes left where the conversion stopped
};

Result convert(const char* from, const std::string& in, std::size_t room = 64) {
    const iconv_t cd = iconv_open("UTF-8", from);
    EXPECT_NE(cd, iconv_t(-1)) << from;
    if (cd == iconv_t(-1)) return {};
    std::string buffer = in, out(room, '\0');
    char* in_at = buffer.data();
    char* out_at = out.data();
    std::size_t in_left = buffer.size(), out_left = room;
    errno = 0;
    Result result;
    result.status = iconv(cd, &in_at, &in_left, &out_at, &out_left);
    result.error = result.status == std::size_t(-1) ? errno : 0;
    result.out = out.substr(0, room - out_left);
    result.unread = in_left;
    EXPECT_EQ(std::size_t(in_at - buffer.data()), buffer.size() - in_left);
    EXPECT_EQ(iconv_close(cd), 0);
    return result;
}

TEST(Iconv, CopiesValidUtf8) {
    const std::string texts[] = {"https://example.com/?q=1", "你好，世界！扫一扫",
                                 "😀🎉 ✓ Ünïcödé", std::string("nul \0 inside", 12), ""};
    for (const std::string& text : texts) {
        const Result r = convert("UTF-8", text);
        EXPECT_EQ(r.status, 0u) << text;
        EXPECT_EQ(r.out, text);
        EXPECT_EQ(r.unread, 0u);
    }
}

TEST(Iconv, StopsAtWhatIsNotUtf8) {
    const struct {
        const char* label;
        std::string in;
        int error;
        std::size_t converted;  // bytes before the sequence that stops it
    } cases[] = {
        {"lone continuation byte", "ab\x80z", EILSEQ, 2},
        {"overlong slash", "a\xc0\xaf", EILSEQ, 1},
        {"overlong three bytes", "\xe0\x80\xaf", EILSEQ, 0},
        {"surrogate", "ok\xed\xa0\x80", EILSEQ, 2},
        {"byte FF", "\xe4\xbd\xa0\xff", EILSEQ, 3},
        {"lead without continuation", "\xe4z\xa0", EILSEQ, 0},
        {"cut short at the end", "\xe4\xbd\xa0\xe5\xa5", EINVAL, 3},
        {"four-byte sequence cut short", "a\xf0\x9f\x98", EINVAL, 1},
    };
    for (const auto& c : cases) {
        const Result r = convert("UTF-8", c.in);
        EXPECT_EQ(r.status, std::size_t(-1)) << c.label;
        EXPECT_EQ(r.error, c.error) << c.label;
        EXPECT_EQ(r.out, c.in.substr(0, c.converted)) << c.label;
        EXPECT_EQ(r.unread, c.in.size() - c.converted) << c.label;
    }
}

TEST(Iconv, TurnsLatin1IntoUtf8) {
    for (const char* name : {"ISO8859-1", "iso-8859-1"}) {
        const Result r = convert(name, "caf\xe9 \xa0\xff\x80 a");
        EXPECT_EQ(r.status, 0u) << name;
        EXPECT_EQ(r.out, "caf\xc3\xa9 \xc2\xa0\xc3\xbf\xc2\x80 a") << name;
    }
}

TEST(Iconv, StopsBeforeACharacterThatDoesNotFit) {
    const Result utf8 = convert("UTF-8", "ab你", 4);
    EXPECT_EQ(utf8.status, std::size_t(-1));
    EXPECT_EQ(utf8.error, E2BIG);
    EXPECT_EQ(utf8.out, "ab");
    EXPECT_EQ(utf8.unread, 3u);
    const Result latin1 = convert("ISO8859-1", "a\xe9", 2);
    EXPECT_EQ(latin1.error, E2BIG);
    EXPECT_EQ(latin1.out, "a");
    EXPECT_EQ(latin1.unread, 1u);
}

TEST(Iconv, NamesAreCaseInsensitive) {
    const iconv_t cd = iconv_open("utf-8", "Utf-8");
    ASSERT_NE(cd, iconv_t(-1));
    EXPECT_EQ(iconv_close(cd), 0);
}

#ifdef _WIN32
// glibc still takes the code points up to 0x7FFFFFFF that UTF-8 had before 2003; ours holds to
// Unicode's range, as Windows' own conversions do.
TEST(Iconv, RefusesCodePointsBeyondUnicode) {
    for (const std::string in : {"\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf8\x88\x80\x80\x80"}) {
        const Result r = convert("UTF-8", "a" + in);
        EXPECT_EQ(r.error, EILSEQ);
        EXPECT_EQ(r.out, "a");
        EXPECT_EQ(r.unread, in.size());
    }
}

TEST(Iconv, RefusesTheOtherEncodingsSoThatZbarFallsBack) {
    // zbar opens these for codes in Shift JIS, Big5 and other ECIs; without them it tries
    // Latin-1 and UTF-8, or drops a code whose ECI names one of them.
    for (const char* from : {"SJIS", "BIG-5", "ISO8859-2", "ISO8859-15", "CP437", "UTF-16"}) {
        errno = 0;
        EXPECT_EQ(iconv_open("UTF-8", from), iconv_t(-1)) << from;
        EXPECT_EQ(errno, EINVAL) << from;
    }
    errno = 0;
    EXPECT_EQ(iconv_open("ISO8859-1", "UTF-8"), iconv_t(-1));
    EXPECT_EQ(errno, EINVAL);
}
#endif

}  // namespace
