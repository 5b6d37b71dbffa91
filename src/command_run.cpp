/*
 * Turns the program's arguments into saved QR pictures and an exit status. The arguments are
 * parsed, then the text is read and every output name settled before the first picture is begun,
 * so a wrong command line costs no drawing. Worker threads then draw the pictures and leave their
 * outcomes in a shared list under one mutex. The calling thread alone takes them out in
 * command-line order, prints them and opens the viewer. A failed picture becomes an outcome and
 * not an exception, so the others still go on.
 */
#include "command_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "command_line.h"
#include "console.h"
#include "help_text.h"
#include "output_name.h"
#include "qrpic.h"
#include "viewer.h"

namespace {

// One picture of the command line: where its code is written, and the path said for it.
struct Job {
    std::string picture;
    std::string output;
    std::string shown;
};

struct Outcome {
    // Set under make_all's lock once the other fields are in place; `made` alone could not tell a
    // failed picture from one still being drawn.
    bool done = false;
    bool made = false;    // the code was saved
    std::string failure;  // else what failed
    std::vector<std::string> notices;
};

std::filesystem::path path_of(const std::string& utf8) {
#ifdef _WIN32
    // A path built from a plain std::string would be read in the legacy code page on Windows.
    return std::filesystem::u8path(utf8);
#else
    return utf8;
#endif
}

// The path as the open-file dialog gives it, absolute with slashes, which the naming rules of the
// interactive run work on.
std::string dialog_form(const std::string& picture) {
    const std::filesystem::path absolute = std::filesystem::absolute(path_of(picture));
#ifdef _WIN32
    return absolute.generic_u8string();
#else
    return absolute.generic_string();
#endif
}

// Needs a non-empty directory, since back() has no character to read in an empty one.
bool ends_in_separator(const std::string& directory) {
#ifdef _WIN32
    return directory.back() == '/' || directory.back() == '\\';
#else
    return directory.back() == '/';
#endif
}

std::vector<Job> jobs_for(const CommandLine& command) {
    std::vector<Job> jobs;
    std::set<std::string> outputs;
    for (const std::string& picture : command.pictures) {
        Job job{picture, {}, {}};
        if (command.output) {
            job.output = job.shown = *command.output;
        } else {
            const std::string name = save_name_for(dialog_form(picture));
            if (command.output_dir) {
                const std::string& directory = *command.output_dir;
                job.output = job.shown = ends_in_separator(directory)
                                             ? directory + name
                                             : save_path_for(directory, name);
            } else {
                job.output = name;
                job.shown = save_path_for(working_directory(), name);
            }
        }
        // Compared in absolute, normalized form, so that "out/../a.png" and "a.png" count as one
        // file; symbolic links are not followed.
        const std::string key = std::filesystem::absolute(path_of(job.output))
                                    .lexically_normal()
                                    .string();
        // x.jpg and x.png both give qrcodex.png, and the second would overwrite the first.
        if (!outputs.insert(key).second)
            throw UsageError("two pictures would be saved as " + job.shown);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// Lets no exception out: one that left a worker's thread function would end the whole process.
Outcome make(const std::string& text, const Job& job, const qrpic::Options& options) {
    Outcome outcome;
    try {
        outcome.notices = qrpic::make_picture(text, job.picture, job.output, options).notices;
        outcome.made = true;
    } catch (const std::exception& failure) {
        outcome.failure = failure_said(failure);
    } catch (...) {
    }
    if (outcome.failure.empty() && !outcome.made)
        outcome.failure = "an unexpected failure stopped the code over " + job.picture;
    return outcome;
}

// Makes every job, `at_once` at a time on threads of their own, and hands each outcome to
// `said` in the order of the jobs, on the calling thread, as soon as it and those before it are
// done.
template <typename Said>
void make_all(const std::string& text, const std::vector<Job>& jobs,
              const qrpic::Options& options, int at_once, const Said& said) {
    std::vector<Outcome> outcomes(jobs.size());
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The atomic counter hands each index to one worker; a worker stops at the first index
        // past the end.
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            Outcome outcome = make(text, jobs[i], options);
            // Taken only after the picture is made, so that drawing runs in parallel.
            const std::lock_guard<std::mutex> hold(lock);
            outcomes[i] = std::move(outcome);
            // Must follow the assignment, which copies over the false `done` that make returned.
            outcomes[i].done = true;
            finished.notify_all();
        }
    };
    std::vector<std::thread> workers;
    // A process out of threads makes its pictures on fewer, or on this one.
    try {
        while (int(workers.size()) < at_once) workers.emplace_back(work);
    } catch (const std::system_error&) {
    }
    // Without a worker the loop below would wait forever, so this thread makes all the pictures
    // first.
    if (workers.empty()) work();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        std::unique_lock<std::mutex> hold(lock);
        finished.wait(hold, [&] { return outcomes[i].done; });
        const Outcome outcome = std::move(outcomes[i]);
        // Released before printing and the viewer, which would otherwise hold up workers storing
        // their outcomes.
        hold.unlock();
        said(jobs[i], outcome);
    }
    for (std::thread& worker : workers) worker.join();
}

int run(const CommandLine& command) {
    const std::string text = text_of(command);
    const std::vector<Job> jobs = jobs_for(command);
    // hardware_concurrency() may return 0 when the number is unknown.
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    // With 3 pictures, room for 4 and 8 cores, 3 run at once with 8 / 3 = 2 threads each.
    const int at_once =
        std::max(1, std::min({int(jobs.size()), qrpic::parallel_pictures(), cores}));
    qrpic::Options options = command.options;
    // One picture alone takes the whole machine; several share its cores.
    if (at_once > 1) options.threads = std::max(1, cores / at_once);
    // Needs no lock, as the lambda runs on this thread only; once failed, it stays failed.
    int status = kExitMade;
    make_all(text, jobs, options, at_once, [&](const Job& job, const Outcome& outcome) {
        if (!outcome.made) {
            print_error("qrpicture: " + outcome.failure);
            status = kExitFailed;
            return;
        }
        if (!command.quiet) {
            // Notices go to standard error, so that a script reading standard output gets only
            // paths.
            for (const std::string& notice : outcome.notices) print_error("qrpicture: " + notice);
            print_line(job.shown);
        }
        if (!command.open) return;
        try {
            show_picture(job.shown);
        } catch (const std::exception& failure) {
            print_error(std::string("qrpicture: ") + failure.what());
            status = kExitFailed;
        }
    });
    return status;
}

}  // namespace

int run_command_line(const std::vector<std::string>& arguments) {
    try {
        const CommandLine command = parse_command_line(arguments);
        switch (command.action) {
        case CommandLine::Action::help:
            print_prompt(kHelpText);
            return kExitMade;
        case CommandLine::Action::version:
            print_line(std::string("qrpicture ") + qrpic::version());
            return kExitMade;
        case CommandLine::Action::make: break;
        }
        return run(command);
    } catch (const UsageError& wrong) {
        // Caught ahead of std::exception, from which UsageError derives, or the usage status would
        // never be returned.
        print_error(std::string("qrpicture: ") + wrong.what() + " (qrpicture --help tells more)");
        return kExitUsage;
    } catch (const std::exception& failure) {
        print_error(std::string("qrpicture: ") + failure.what());
        return kExitFailed;
    } catch (...) {
        print_error("qrpicture: an unexpected failure ended the run");
        return kExitFailed;
    }
}
