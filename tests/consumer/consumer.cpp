// A program of someone else's, built against an installed qrpic: a plain code, then a code over
// that picture, each checked through the Report, the same in memory through the layered calls,
// and the failures it must report by type and kind.
//
//   consumer DIR   writes plain.png and over.png into DIR; exit status 0 when every check holds
#include <cstdio>
#include <cstring>
#include <string>

#include <qrpic.h>

namespace {

int failures = 0;

void check(bool holds, const std::string& what) {
    if (holds) return;
    std::fprintf(stderr, "consumer: %s\n", what.c_str());
    ++failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string plain = dir + "/plain.png", over = dir + "/over.png";
    const std::string text = "https://example.com/installed";
    check(std::strcmp(qrpic::version(), QRPIC_VERSION) == 0,
          std::string("built against ") + QRPIC_VERSION + ", runs with " + qrpic::version());
    try {
        const qrpic::Report code = qrpic::make_picture(text, "", plain);
        check(code.version >= 1 && code.version <= 40, "the plain code's version is out of range");
        check(code.side_px >= 1000, "the plain code is smaller than Options::min_side_px");
        check(code.passes == 1 && code.frames == 1, "the plain code took more than one pass");
        qrpic::check_picture(plain);

        qrpic::Options options;
        options.min_side_px = 600;
        const qrpic::Report drawn = qrpic::make_picture(text, plain, over, options);
        check(drawn.side_px >= 600 && drawn.side_px < 1000, "the code over a picture has the "
              "wrong size: " + std::to_string(drawn.side_px));
        check(drawn.passes >= 1, "the code over a picture took no pass");
        qrpic::check_picture(over);

        options.level = qrpic::Level::L;
        const qrpic::Report low = qrpic::make_picture(text, plain, over, options);
        check(low.version < drawn.version, "level L takes no smaller version than level H");
        check(qrpic::file_type_for("x.JPEG") == ".jpg", "x.JPEG is not taken for a JPEG");

        // The same steps in memory: the plain code loaded, a code rendered over it as a JPEG
        // would hold it, encoded and decoded again.
        const qrpic::Picture background = qrpic::load_picture(plain);
        check(background.frames.size() == 1 &&
                  background.frames.front().picture.width == code.side_px,
              "load_picture does not give the plain code at its size");
        const qrpic::Rendered rendered =
            qrpic::render(text, &background, options, qrpic::Format::jpeg);
        const std::string jpeg = qrpic::encode_picture(rendered.picture, qrpic::Format::jpeg);
        check(jpeg.size() > 3 && jpeg.compare(0, 3, "\xff\xd8\xff") == 0,
              "encode_picture gives no JPEG");
        const qrpic::Picture decoded = qrpic::decode_picture(jpeg);
        check(decoded.frames.size() == 1 &&
                  decoded.frames.front().picture.width == rendered.report.side_px,
              "decode_picture does not give the rendered picture back at its size");
    } catch (const qrpic::Error& e) {
        check(false, std::string("qrpic failed: ") + e.what());
    }
    // The library's own exception type, thrown inside it, is caught here by its type.
    bool refused = false;
    try {
        qrpic::make_picture(std::string(8000, 'x'), "", dir + "/long.png");
    } catch (const qrpic::Error& e) {
        refused = std::strstr(e.what(), "too long") != nullptr &&
                  e.kind() == qrpic::ErrorKind::text_too_long;
    }
    check(refused, "a text too long for any code is not refused with qrpic::Error");
    try {
        qrpic::check_picture(dir + "/absent.png");
        check(false, "a missing picture passes check_picture");
    } catch (const qrpic::Error&) {
    }
    if (failures == 0) std::printf("consumer: %s and %s made with qrpic %s\n", plain.c_str(),
                                   over.c_str(), qrpic::version());
    return failures == 0 ? 0 : 1;
}
