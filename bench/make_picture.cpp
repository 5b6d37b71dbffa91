// make_picture [--fit-free-bits] TEXT BACKGROUND OUTPUT: one generation without the dialog, for
// timing and memory measurements of whole runs and for making sample pictures.
#include <cstdio>
#include <string_view>

#include "qrpic.h"

int main(int argc, char** argv) {
    qrpic::Options options;
    if (argc == 5 && std::string_view(argv[1]) == "--fit-free-bits") {
        options.fit_free_bits = true;
        ++argv, --argc;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_picture [--fit-free-bits] TEXT BACKGROUND OUTPUT\n");
        return 2;
    }
    try {
        const qrpic::Report report = qrpic::make_picture(argv[1], argv[2], argv[3], options);
        std::printf("%s: version %d, mask %d, %d px, %d frame(s), %d pass(es)\n", argv[3],
                    report.version, report.mask, report.side_px, report.frames, report.passes);
        return 0;
    } catch (const qrpic::Error& e) {
        std::fprintf(stderr, "make_picture: %s\n", e.what());
        return 1;
    }
}
