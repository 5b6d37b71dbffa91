// Reading a code back with OpenCV's QR Code decoder, the third decoder family the scan-quality
// tool holds pictures to. Debian's OpenCV is built without it, so it runs in node from npm's
// @techstark/opencv-js (bench/opencv/read_qr.js), a few long-lived processes that each load
// OpenCV once.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "image.h"

namespace qrpic::bench {

class OpenCvReader {
public:
    // Starts `processes` readers running `script`; none when node or the script's packages
    // are missing, which available() then says, with why in unavailable_reason().
    OpenCvReader(const std::filesystem::path& script, int processes);
    ~OpenCvReader();
    OpenCvReader(const OpenCvReader&) = delete;
    OpenCvReader& operator=(const OpenCvReader&) = delete;

    bool available() const { return !workers_.empty(); }
    const std::string& unavailable_reason() const { return reason_; }

    // The text of the code OpenCV's QRCodeDetector::detectAndDecode finds in the picture (its
    // grey as OpenCV's RGB-to-grey conversion makes it), or nothing. Safe from many threads.
    std::optional<std::string> read(const Image& picture);

private:
    struct Worker {
        int pid = -1;
        int to_child = -1;
        int from_child = -1;
    };

    std::vector<Worker> workers_;
    std::vector<std::size_t> idle_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::string reason_;
};

}  // namespace qrpic::bench
