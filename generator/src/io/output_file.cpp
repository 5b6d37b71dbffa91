#include "output_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fstream>
#else
#include <array>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "qrpic/error.h"

namespace qrpic {
namespace {

namespace fs = std::filesystem;

fs::path to_path(std::string_view utf8) {
#ifdef _WIN32
    return fs::u8path(utf8.begin(), utf8.end());
#else
    return fs::path(std::string(utf8));
#endif
}

// A name for a temporary file beside one named `name`, never longer than it, so that a name
// that the file system takes has a temporary that it takes too: a dot and up to 12 random hex
// digits, hidden where the name is long enough for the dot.
std::string temporary_name(std::size_t name_length) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::size_t length = std::clamp<std::size_t>(name_length, 1, 13);
    std::string name = length > 1 ? "." : "";
    while (name.size() < length) name += "0123456789abcdef"[random() % 16];
    return name;
}

[[noreturn]] void cannot_write(const std::string& name, const std::string& reason) {
    throw Error(ErrorKind::cannot_write, "cannot write " + name + ": " + reason);
}

std::string errno_text(int error) { return std::generic_category().message(error); }

#ifdef _WIN32

// Windows: written under a temporary name, then moved over the target.
void write_and_replace(const fs::path& target, const std::string& name, const std::string& bytes,
                       Temporary) {
    // File names are limited in UTF-16 units.
    const fs::path temporary = fs::path(target).replace_filename(
        to_path(temporary_name(target.filename().wstring().size())));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.close();
        if (!out) {
            const std::string reason = errno_text(errno);
            std::error_code ignored;
            fs::remove(temporary, ignored);
            cannot_write(name, reason);
        }
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        cannot_write(name, error.message());
    }
}

#else

// The one temporary file name that exists at a time, removed if a signal ends the process while
// it does. The signal then does what it would have done.
class NamedTemporary {
public:
    explicit NamedTemporary(const fs::path& path) : lock_(one_at_a_time_) {
        const std::string text = path.string();
        std::memcpy(path_.data(), text.c_str(), std::min(text.size() + 1, path_.size()));
        path_.back() = '\0';
        for (std::size_t i = 0; i < signals_.size(); ++i) {
            struct sigaction action {};
            action.sa_handler = &NamedTemporary::on_signal;
            sigemptyset(&action.sa_mask);
            // A signal that the process ignores stays ignored.
            struct sigaction previous {};
            sigaction(signals_[i], nullptr, &previous);
            installed_[i] = previous.sa_handler != SIG_IGN &&
                            sigaction(signals_[i], &action, &previous_[i]) == 0;
        }
    }
    ~NamedTemporary() {
        for (std::size_t i = 0; i < signals_.size(); ++i)
            if (installed_[i]) sigaction(signals_[i], &previous_[i], nullptr);
        path_[0] = '\0';
    }
    NamedTemporary(const NamedTemporary&) = delete;
    NamedTemporary& operator=(const NamedTemporary&) = delete;

    // The file is gone or has its final name: a signal has nothing to remove.
    void release() { path_[0] = '\0'; }

private:
    static void on_signal(int signal) {
        if (path_[0] != '\0') ::unlink(path_.data());
        for (std::size_t i = 0; i < signals_.size(); ++i)
            if (signals_[i] == signal) sigaction(signal, &previous_[i], nullptr);
        ::raise(signal);
    }

    static inline std::mutex one_at_a_time_;
    static inline std::array<char, 4096> path_{};
    static inline const std::array<int, 3> signals_{SIGINT, SIGTERM, SIGHUP};
    static inline std::array<struct sigaction, 3> previous_{};
    std::lock_guard<std::mutex> lock_;
    std::array<bool, 3> installed_{};
};

// Writes all of `bytes` to `fd`; the errno of a failure, else 0.
int write_all(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return errno;
        done += std::size_t(wrote);
    }
    return 0;
}

// Whether the folder at `dir` lets files be added but none removed or renamed (chattr +a):
// there a file cannot be replaced, and a temporary file would stay for good.
bool is_append_only(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    const bool append_only = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
    ::close(fd);
    return append_only;
}

fs::path folder_of(const fs::path& target) {
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

// Moves the file at `temporary` over `target`; on failure it is removed and the reason thrown.
void move_over(const fs::path& temporary, const fs::path& target, const std::string& name,
               NamedTemporary& guard) {
    if (::rename(temporary.c_str(), target.c_str()) == 0) return guard.release();
    const int error = errno;
    ::unlink(temporary.c_str());
    guard.release();
    cannot_write(name, errno_text(error));
}

// `bytes` in a new file of a free temporary name beside `target`, moved over it.
void write_named_and_replace(const fs::path& target, const std::string& name,
                             const std::string& bytes) {
    if (is_append_only(folder_of(target)))
        cannot_write(name, "its folder is append-only, where a file written under a temporary "
                           "name cannot be renamed");
    const std::size_t name_length = target.filename().string().size();
    for (int attempt = 0;; ++attempt) {
        const fs::path temporary = fs::path(target).replace_filename(temporary_name(name_length));
        NamedTemporary guard(temporary);
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST && attempt < 100) continue;
        if (fd < 0) {
            guard.release();
            cannot_write(name, errno_text(errno));
        }
        int error = write_all(fd, bytes);
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error != 0) {
            ::unlink(temporary.c_str());
            guard.release();
            cannot_write(name, errno_text(error));
        }
        return move_over(temporary, target, name, guard);
    }
}

// Gives the unnamed file `fd` the name `path`; false with errno set when it cannot.
bool link_unnamed(int fd, const fs::path& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Linux: an unnamed file in the target's folder (O_TMPFILE), which a failure or a signal leaves
// nothing of, given its name once it is whole; an existing file is replaced through a temporary
// name. Where the file system has no unnamed files, a named temporary file from the start.
void write_and_replace(const fs::path& target, const std::string& name, const std::string& bytes,
                       Temporary temporary) {
    const fs::path dir = folder_of(target);
    const bool exists = ::access(target.c_str(), F_OK) == 0;
    if (exists && is_append_only(dir))
        cannot_write(name, "its folder is append-only, so the file there cannot be replaced");
    if (temporary == Temporary::named) return write_named_and_replace(target, name, bytes);
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
        return write_named_and_replace(target, name, bytes);
    if (fd < 0) cannot_write(name, errno_text(errno));
    const int error = write_all(fd, bytes);
    if (error != 0) {
        ::close(fd);
        cannot_write(name, errno_text(error));
    }
    if (!exists && link_unnamed(fd, target)) {
        ::close(fd);
        return;
    }
    for (int attempt = 0;; ++attempt) {
        const fs::path temporary =
            fs::path(target).replace_filename(temporary_name(target.filename().string().size()));
        NamedTemporary guard(temporary);
        if (link_unnamed(fd, temporary)) {
            ::close(fd);
            return move_over(temporary, target, name, guard);
        }
        const int link_error = errno;
        guard.release();
        if (link_error == EEXIST && attempt < 100) continue;
        ::close(fd);
        // No /proc to link through: the file is written again under a name.
        if (link_error == ENOENT) return write_named_and_replace(target, name, bytes);
        cannot_write(name, errno_text(link_error));
    }
}

#endif

}  // namespace

std::string lower_extension(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t separator = path.find_last_of("/\\");
    if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator))
        return {};
    std::string extension(path.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

Format format_of(std::string_view path) {
    const std::string extension = lower_extension(path);
    if (extension == ".jpg" || extension == ".jpeg") return Format::jpeg;
    if (extension == ".webp") return Format::webp;
    if (extension == ".gif") return Format::gif;
    if (extension == ".tif" || extension == ".tiff") return Format::tiff;
    if (extension == ".bmp") return Format::bmp;
    return Format::png;
}

void replace_file(std::string_view path, const std::string& bytes, Temporary temporary) {
    const fs::path target = to_path(path);
    const std::string name(path);
    if (!target.has_filename()) cannot_write(name, "it names no file");
    write_and_replace(target, name, bytes, temporary);
}

}  // namespace qrpic
