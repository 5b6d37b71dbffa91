#include "opencv_reader.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qrpic::bench {
namespace {

// Moves all `size` bytes through `transfer` (::read or ::write), a part at a time as the pipe
// takes them; false when the other end is gone.
template <typename Byte, typename Transfer>
bool transfer_all(int fd, Byte* bytes, std::size_t size, Transfer transfer) {
    while (size > 0) {
        const ssize_t n = transfer(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

bool write_all(int fd, const void* data, std::size_t size) {
    return transfer_all(fd, static_cast<const std::uint8_t*>(data), size, ::write);
}

bool read_all(int fd, void* data, std::size_t size) {
    return transfer_all(fd, static_cast<std::uint8_t*>(data), size, ::read);
}

void put_u32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t get_u32(const std::uint8_t* in) {
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 |
           std::uint32_t(in[3]) << 24;
}

}  // namespace

OpenCvReader::OpenCvReader(const std::filesystem::path& script, int processes) {
    // A reader that died must not take the tool down with a SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    if (!std::filesystem::exists(script.parent_path() / "node_modules" / "@techstark" /
                                 "opencv-js")) {
        reason_ = "OpenCV: " + (script.parent_path() / "node_modules").string() +
                  " lacks @techstark/opencv-js (npm ci in " + script.parent_path().string() +
                  "): not measured";
        return;
    }
    for (int i = 0; i < processes; ++i) {
        int in[2], out[2];
        // Close-on-exec, so that no reader holds another's input open and outlives its end.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) break;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // OpenCV warns on standard error of every code with an ECI, which it decodes all the
        // same; the tool's progress goes there.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        for (int fd : {in[0], in[1], out[0], out[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        std::string node = "node", path = script.string();
        char* argv[] = {node.data(), path.data(), nullptr};
        pid_t pid = -1;
        const int failed = posix_spawnp(&pid, "node", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        std::uint8_t ready = 0;
        if (failed != 0 || !read_all(out[0], &ready, 1) || ready != 0x2a) {
            ::close(in[1]);
            ::close(out[0]);
            if (failed == 0) ::waitpid(pid, nullptr, 0);
            reason_ = failed != 0
                          ? "OpenCV: cannot start node: " + std::string(std::strerror(failed))
                          : "OpenCV: " + path + " did not start";
            break;
        }
        workers_.push_back({pid, in[1], out[0]});
        idle_.push_back(workers_.size() - 1);
    }
    if (!reason_.empty()) {
        // All or nothing: a column measured by fewer processes is only slower, but one that
        // failed to start says the set-up is broken.
        for (const Worker& w : workers_) {
            ::close(w.to_child);
            ::close(w.from_child);
            ::waitpid(w.pid, nullptr, 0);
        }
        workers_.clear();
        idle_.clear();
    }
}

OpenCvReader::~OpenCvReader() {
    for (const Worker& w : workers_) {
        ::close(w.to_child);  // end of input ends the reader
        ::close(w.from_child);
        ::waitpid(w.pid, nullptr, 0);
    }
}

std::optional<std::string> OpenCvReader::read(const Image& picture) {
    if (workers_.empty()) return std::nullopt;
    std::size_t index;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [&] { return !idle_.empty(); });
        index = idle_.back();
        idle_.pop_back();
    }
    const Worker& w = workers_[index];
    std::uint8_t header[12];
    put_u32(header, std::uint32_t(picture.width));
    put_u32(header + 4, std::uint32_t(picture.height));
    put_u32(header + 8, 3);
    std::uint8_t length[4];
    const bool sent = write_all(w.to_child, header, sizeof header) &&
                      write_all(w.to_child, picture.rgb.data(), picture.rgb.size());
    if (!sent || !read_all(w.from_child, length, 4))
        throw std::runtime_error("OpenCV's reader, node process " + std::to_string(w.pid) +
                                 ", stopped");
    std::optional<std::string> text;
    const std::uint32_t size = get_u32(length);
    if (size != 0xffffffffu) {
        text.emplace(size, '\0');
        if (!read_all(w.from_child, text->data(), size))
            throw std::runtime_error("OpenCV's reader, node process " + std::to_string(w.pid) +
                                     ", stopped");
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(index);
    }
    freed_.notify_one();
    return text;
}

}  // namespace qrpic::bench
