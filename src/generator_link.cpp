// The generator as the program links it on Linux: when it is first called, not when the program
// starts. libqrpic brings libvips and the hundred libraries behind it, whose symbols the dynamic
// linker would otherwise bind before the open-file dialog could show, on every run, though the
// dialog needs none of them. These are the public functions that the front end calls, each
// forwarding to the library's own, which the program loads from its run path by the library's
// SONAME. The library is loaded with its symbols kept to itself, so that its calls among its own
// functions never reach these.
#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "qrpic.h"

namespace {

void* generator() {
    static void* const library = [] {
        void* handle = dlopen(QRPICTURE_GENERATOR_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            throw std::runtime_error(std::string("cannot load the generator library: ") +
                                     dlerror());
        return handle;
    }();
    return library;
}

// The library's function of type `Function` under its linker name `symbol`; the type comes from
// the public header, so that a changed signature fails to be found rather than being called
// wrongly.
template <typename Function>
Function* entry(const char* symbol) {
    void* address = dlsym(generator(), symbol);
    if (address == nullptr)
        throw std::runtime_error(std::string("the generator library ") +
                                 QRPICTURE_GENERATOR_SONAME + " has no " + symbol);
    return reinterpret_cast<Function*>(address);
}

}  // namespace

namespace qrpic {

const char* version() {
    static auto* const call = entry<decltype(version)>("_ZN5qrpic7versionEv");
    return call();
}

int parallel_pictures() {
    static auto* const call = entry<decltype(parallel_pictures)>("_ZN5qrpic17parallel_picturesEv");
    return call();
}

Report make_picture(std::string_view text, std::string_view background_path,
                    std::string_view output_path, const Options& options) {
    static auto* const call = entry<decltype(make_picture)>(
        "_ZN5qrpic12make_pictureESt17basic_string_viewIcSt11char_traitsIcEES3_S3_RKNS_7OptionsE");
    return call(text, background_path, output_path, options);
}

std::string file_type_for(std::string_view output_path) {
    static auto* const call = entry<decltype(file_type_for)>(
        "_ZN5qrpic13file_type_forB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE");
    return call(output_path);
}

void check_picture(std::string_view path) {
    static auto* const call = entry<decltype(check_picture)>(
        "_ZN5qrpic13check_pictureESt17basic_string_viewIcSt11char_traitsIcEE");
    call(path);
}

std::optional<Colour> colour_named(std::string_view text) {
    static auto* const call = entry<decltype(colour_named)>(
        "_ZN5qrpic12colour_namedESt17basic_string_viewIcSt11char_traitsIcEE");
    return call(text);
}

StyleCheck check_style_colours(const Style& style) {
    static auto* const call =
        entry<decltype(check_style_colours)>("_ZN5qrpic19check_style_coloursERKNS_5StyleE");
    return call(style);
}

}  // namespace qrpic
