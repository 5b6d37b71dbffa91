/*
 * Gathers distinct lines in one process-wide list, guarded by a mutex, until a call takes them
 * all.
 */
#include "notices.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace qrpic {
namespace {

std::mutex notices_lock;
std::vector<std::string> notices;

}  // namespace

void add_notice(const std::string& line) {
    const std::lock_guard<std::mutex> lock(notices_lock);
    if (std::find(notices.begin(), notices.end(), line) == notices.end()) notices.push_back(line);
}

std::vector<std::string> take_notices() {
    const std::lock_guard<std::mutex> lock(notices_lock);
    // Emptying the list also lets a line that was already taken be added again.
    return std::exchange(notices, {});
}

}  // namespace qrpic
