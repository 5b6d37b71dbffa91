// The resources of the Windows program as Windows reads them: the manifest through the loader's
// own activation-context parser, the version through the version API, the icon through the
// shell and user32.
//   resources_test EXE
// QRPICTURE_VERSION_MAJOR and QRPICTURE_VERSION_MINOR are the project's version.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Set once in main before RUN_ALL_TESTS. Every test below opens this path, so no test can run
// usefully without it.
std::wstring exe;

// The exe's activation context, as the loader makes it from its manifest at process start.
class Manifest : public testing::Test {
protected:
    void SetUp() override {
        ACTCTXW request{};
        request.cbSize = sizeof request;
        // lpResourceName counts only when this flag is set.
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = exe.c_str();
        request.lpResourceName = MAKEINTRESOURCEW(1);  // CREATEPROCESS_MANIFEST_RESOURCE_ID
        context_ = CreateActCtxW(&request);
        // A fatal failure in SetUp skips the test body, but gtest still calls TearDown. That is
        // why context_ starts as INVALID_HANDLE_VALUE and is compared with it before the release.
        ASSERT_NE(context_, INVALID_HANDLE_VALUE)
            << "the loader refuses the manifest: error " << GetLastError();
    }
    void TearDown() override {
        if (context_ != INVALID_HANDLE_VALUE) ReleaseActCtx(context_);
    }

    // The value of one windowsSettings element, or "(none)".
    std::wstring setting(const wchar_t* space, const wchar_t* name) const {
        // Room for 127 characters and the terminator. A longer value makes the query fail, so it
        // reads as "(none)" just as an absent element does.
        wchar_t value[128] = {};
        SIZE_T written = 0;
        if (!QueryActCtxSettingsW(0, context_, space, name, value, 128, &written)) return L"(none)";
        return value;
    }

    HANDLE context_ = INVALID_HANDLE_VALUE;
};

TEST_F(Manifest, AsksForUtf8LongPathsAndPerMonitorDpi) {
    const struct {
        const wchar_t* space;
        const wchar_t* name;
        const wchar_t* value;
    } settings[] = {
        {L"http://schemas.microsoft.com/SMI/2019/WindowsSettings", L"activeCodePage", L"UTF-8"},
        {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware", L"true"},
        {L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", L"true/pm"},
        {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness",
         L"PerMonitorV2, PerMonitor"},
    };
    // EXPECT rather than ASSERT, so one wrong setting doesn't hide the others; the element's name
    // is printed with each mismatch.
    for (const auto& s : settings) EXPECT_EQ(setting(s.space, s.name), s.value) << s.name;
}

TEST_F(Manifest, SupportsEveryWindowsUpToEleven) {
    // A fixed size instead of a first call to ask for it. If the information ever outgrows 4096
    // bytes, the query fails and the assertion prints the error.
    std::vector<char> buffer(4096);
    SIZE_T size = 0;
    ASSERT_TRUE(QueryActCtxW(0, context_, nullptr, CompatibilityInformationInActivationContext,
                             buffer.data(), buffer.size(), &size))
        << GetLastError();
    // As the Windows 10 SDK declares it, and Windows and Wine fill it in; MinGW-w64's header
    // still lacks MaxVersionTested.
    struct Element {
        GUID Id;
        ACTCTX_COMPATIBILITY_ELEMENT_TYPE Type;
        // Decides the distance between elements. With it an element takes 32 bytes (16 + 4 + 4 of
        // padding + 8); without it the distance would be 20, and each entry after the first would
        // be read from the wrong place.
        ULONGLONG MaxVersionTested;
    };
    // Elements is declared with one entry but runs on for ElementCount entries inside the buffer,
    // so it may only be read in place through a pointer; a copy of the struct would hold just the
    // first.
    struct Information {
        DWORD ElementCount;
        Element Elements[1];
    };
    const auto* info = reinterpret_cast<const Information*>(buffer.data());
    std::vector<GUID> supported;
    // Elements of other types can stand in the same list; only the operating system entries are
    // collected, in the order they are reported.
    for (DWORD i = 0; i < info->ElementCount; ++i)
        if (info->Elements[i].Type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS)
            supported.push_back(info->Elements[i].Id);
    // Vista, 7, 8, 8.1, and 10 with 11.
    const GUID expected[] = {
        {0xe2011457, 0x1546, 0x43c5, {0xa5, 0xfe, 0x00, 0x8d, 0xee, 0xe3, 0xd3, 0xf0}},
        {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}},
        {0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}},
        {0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}},
        {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}},
    };
    // Has to be fatal: the loop below indexes expected by positions in supported. Entries are
    // compared place by place, so a manifest that lists the same systems in another order fails
    // too.
    ASSERT_EQ(supported.size(), std::size(expected));
    for (std::size_t i = 0; i < supported.size(); ++i)
        EXPECT_EQ(std::memcmp(&supported[i], &expected[i], sizeof(GUID)), 0) << "entry " << i;
}

// One value of the version information's Simplified Chinese strings.
std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    // The language and code page are part of the path, so a string stored only under another
    // language gives "(none)" as well.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\080404B0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0)
        return L"(none)";
    // The query returns a pointer into info, not a copy; building the wstring here lets the result
    // outlive the buffer.
    return static_cast<const wchar_t*>(value);
}

TEST(VersionInformation, GivesTheProjectsVersionAndNames) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    // A size of 0 is how the call reports failure. It must stop the test here, before a buffer of
    // that size is made and read.
    ASSERT_GT(size, 0u) << "no version information: error " << GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root path yields the fixed, language-independent block. The pointer goes into info,
    // which therefore has to stay alive and unresized while fixed is used.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first, so minor precedes major: version 1.2 becomes 0x00010002.
    const DWORD major_minor = MAKELONG(QRPICTURE_VERSION_MINOR, QRPICTURE_VERSION_MAJOR);
    EXPECT_EQ(fixed->dwFileVersionMS, major_minor);
    EXPECT_EQ(fixed->dwProductVersionMS, major_minor);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));

    const std::wstring version = std::to_wstring(QRPICTURE_VERSION_MAJOR) + L"." +
                                 std::to_wstring(QRPICTURE_VERSION_MINOR);
    EXPECT_EQ(version_string(info, L"FileVersion"), version);
    EXPECT_EQ(version_string(info, L"ProductVersion"), version);
    EXPECT_EQ(version_string(info, L"ProductName"), L"qrpicture");
    EXPECT_EQ(version_string(info, L"OriginalFilename"), L"qrpicture.exe");
    // rfind with position 0 can match only at the very start, so this asks whether the description
    // begins with these characters and leaves the rest of it free.
    EXPECT_EQ(version_string(info, L"FileDescription").rfind(L"二维码图片", 0), 0u);
}

TEST(Icon, HasEverySizeTheShellAsksForSharp) {
    // With index -1 and no arrays to fill, the call extracts nothing and returns the number of
    // icons in the file.
    EXPECT_EQ(ExtractIconExW(exe.c_str(), -1, nullptr, nullptr, 0), 1u)
        << "the shell finds no icon to show for the exe";
    // Maps the file for its resources without running any of its code. Pointers from LockResource
    // below point into this mapping and hold until FreeLibrary.
    const HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();
    for (const int side : {16, 24, 32, 48, 256}) {
        // LR_DEFAULTSIZE unset: an image of exactly this size, or the nearest one scaled.
        const auto icon = static_cast<HICON>(
            LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, side, side, 0));
        ASSERT_NE(icon, nullptr) << side << " px: error " << GetLastError();
        const HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
        ASSERT_NE(group, nullptr);
        const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
        // Picks the best match for the size, not necessarily an exact one. If only 16 and 32 were
        // stored, asking for 24 would still return an id; the checks on the image's own header
        // below are what catch that.
        const int id = LookupIconIdFromDirectoryEx(const_cast<BYTE*>(directory), TRUE, side, side,
                                                   LR_DEFAULTCOLOR);
        const HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));
        ASSERT_NE(image, nullptr) << side << " px";
        const auto* bytes = static_cast<BYTE*>(LockResource(LoadResource(module, image)));
        const DWORD size = SizeofResource(module, image);
        // The image stored for this size is that size, in 32 bits (PNG from 256 px up).
        if (side >= 256) {
            // The signature, the first chunk's length and type, and the width and height take 8 +
            // 4 + 4 + 4 + 4 = 24 bytes, so the reads below stay inside the resource.
            ASSERT_GE(size, 24u);
            EXPECT_EQ(std::memcmp(bytes, "\x89PNG", 4), 0);
            // PNG stores the width big-endian at offset 16: the bytes 0, 0, 1, 0 give 1 << 8 =
            // 256.
            EXPECT_EQ(bytes[16] << 24 | bytes[17] << 16 | bytes[18] << 8 | bytes[19], side);
        } else {
            // Smaller images must begin with a bitmap header. A PNG stored here fails the width
            // check, since its signature bytes would be read as biWidth.
            const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(bytes);
            EXPECT_EQ(header->biWidth, side);
            EXPECT_EQ(header->biHeight, 2 * side);  // the colours and the mask
            EXPECT_EQ(header->biBitCount, 32);
        }
        // Matching headers don't prove that the pixel data is usable, so the stored image is also
        // turned into a real icon.
        const HICON decoded = CreateIconFromResourceEx(const_cast<BYTE*>(bytes), size, TRUE,
                                                       0x00030000, side, side, LR_DEFAULTCOLOR);
        EXPECT_NE(decoded, nullptr) << side << " px does not decode";
        if (decoded) DestroyIcon(decoded);
        DestroyIcon(icon);
    }
    FreeLibrary(module);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own flags out of argv, so only the program name and EXE
    // should remain.
    if (argc != 2) {
        std::fprintf(stderr, "usage: resources_test EXE\n");
        return 2;
    }
    // The path as typed, in UTF-16: argv holds it in the legacy code page.
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    // GetCommandLineW still contains the gtest flags that were removed from argv, so a fixed index
    // of 1 could hit one of them. The path is taken from the end instead, which means EXE must be
    // the last argument.
    exe = arguments[count - 1];
    LocalFree(arguments);
    return RUN_ALL_TESTS();
}
