// Checks the resources of Quorvane's Windows programs, as Windows reads them:
//   resources_check gui|console PROGRAM.exe [gui|console PROGRAM.exe...]
// Each program carries the version 1.00.00 under the product name Quorvane with the
// authors and the licence's copyright line, the program icon (a 32 x 32 and a 16 x 16
// picture in 16 colours, the small one exactly as ui/quorvane16.xpm draws it) and the
// manifest (themed common controls, DPI awareness, long paths, the supported Windows
// versions), is large-address-aware, and is built for the subsystem named: the window
// opens no console, the command line runs in one. Prints what is wrong; exit 0 when
// nothing.
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ui/quorvane16.xpm"

namespace {

// Counts the failed expectations of all programs on the command line. It is never reset between
// them, and main derives the exit code from it.
int failures = 0;

// Reports and counts a failure but does not stop the check. A caller whose next steps depend on
// the condition has to test it again and return by itself, as CheckVersion does for a size of 0.
void Expect(bool ok, const std::string& program, const std::string& what) {
    if (!ok) {
        std::printf("%s: %s\n", program.c_str(), what.c_str());
        ++failures;
    }
}

// Looks in the string table for language 0x0409 (US English) and code page 0x04E4 (1252); strings
// under another pair are not found. A missing string comes back empty and so fails the comparison
// with the expected text.
std::string VersionString(const std::vector<char>& info, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    const std::string key = std::string("\\StringFileInfo\\040904E4\\") + name;
    if (VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ==
            FALSE ||
        value == nullptr) {
        return "";
    }
    return std::string(value);
}

void CheckVersion(const std::string& program) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(program.c_str(), &handle);
    Expect(size > 0, program, "no version resource");
    if (size == 0) {
        return;
    }
    std::vector<char> info(size);
    GetFileVersionInfoA(program.c_str(), 0, size, info.data());
    Expect(VersionString(info, "ProductName") == "Quorvane", program, "product name");
    Expect(VersionString(info, "FileVersion") == "1.00.00", program, "file version");
    Expect(VersionString(info, "ProductVersion") == "1.00.00", program, "product version");
    Expect(VersionString(info, "CompanyName") == "the Quorvane authors", program, "company name");
    Expect(VersionString(info, "LegalCopyright") == "Copyright (c) 2026 the Quorvane authors",
           program, "copyright");
    // The query sets this to point into the info buffer, so it is valid only as long as that
    // vector is. It stays null when the block is missing, which the check below tests before
    // reading it.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length);
    // Each DWORD packs two 16-bit numbers, the higher one first: 0x00010000 is 1.0, and the low
    // DWORD of 0 adds .0.0.
    Expect(fixed != nullptr && fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 0,
           program, "fixed file version 1.0.0.0");
}

// The icon directory as resource files keep it.
#pragma pack(push, 2)
struct GroupIconEntry {
    // The packing matters: with 2-byte alignment an entry takes 4 + 4 + 4 + 2 = 14 bytes, as in
    // the resource. Default alignment would pad it to 16 and shift every entry after the first.
    BYTE Width, Height, ColorCount, Reserved;
    WORD Planes, BitCount;
    DWORD BytesInRes;
    // The number of the RT_ICON resource with the picture, where an .ico file has a file offset
    // instead.
    WORD Id;
};
struct GroupIconHeader {
    WORD Reserved, Type, Count;
};
#pragma pack(pop)

// Copies the resource's bytes, so the result outlives the module. A resource that is not there
// gives an empty string, which the callers' size and text checks then report.
std::string Resource(HMODULE module, LPCSTR type, LPCSTR name) {
    HRSRC found = FindResourceA(module, name, type);
    if (found == nullptr) {
        return "";
    }
    HGLOBAL loaded = LoadResource(module, found);
    const auto* bytes = static_cast<const char*>(LockResource(loaded));
    return std::string(bytes, SizeofResource(module, found));
}

// The colour of an XPM character as 0xRRGGBB; -1 for a transparent one.
long XpmColour(const char* const* xpm, char pixel) {
    int width = 0, height = 0, colours = 0, perPixel = 0;
    // The first XPM string holds the picture's dimensions, the number of colours and the
    // characters per pixel; the colour lines follow from index 1.
    std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &perPixel);
    for (int i = 1; i <= colours; ++i) {
        // Comparing one character is enough only while the XPM uses one character per pixel.
        if (xpm[i][0] == pixel) {
            const char* hash = std::strchr(xpm[i], '#');
            return hash == nullptr ? -1 : std::strtol(hash + 1, nullptr, 16);
        }
    }
    // The character has no colour line. Unlike -1, this value equals no pixel read from an icon,
    // so the pixel counts as wrong.
    return -2;
}

// The 16 x 16 picture as the system hands it to a small icon: every pixel as the XPM drew
// it, none blended from the large picture.
void CheckSmallIcon(HMODULE module, const std::string& program) {
    // Loaded without LR_SHARED, so the icon belongs to this function and is destroyed below.
    auto* icon = static_cast<HICON>(
        LoadImageA(module, MAKEINTRESOURCEA(1), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    Expect(icon != nullptr, program, "no 16 x 16 icon");
    if (icon == nullptr) {
        return;
    }
    ICONINFO parts{};
    // Creates copies of the icon's two bitmaps, which the caller must delete separately from the
    // icon.
    GetIconInfo(icon, &parts);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = 16;
    format.bmiHeader.biHeight = -16;  // top row first
    format.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel is one DWORD and rows need no padding, so 16 x 16 pixels fill exactly 256
    // elements. The same format serves the mask, whose single bits are expanded to black or white.
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<DWORD> colour(256), mask(256);
    HDC screen = GetDC(nullptr);
    const int colourRows = GetDIBits(screen, parts.hbmColor, 0, 16, colour.data(), &format,
                                     DIB_RGB_COLORS);
    const int maskRows =
        GetDIBits(screen, parts.hbmMask, 0, 16, mask.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    DeleteObject(parts.hbmColor);
    DeleteObject(parts.hbmMask);
    DestroyIcon(icon);
    Expect(colourRows == 16 && maskRows == 16, program, "the 16 x 16 icon's bitmaps");
    int wrong = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The rows of the picture begin at index 9, after the values line and eight colour
            // lines. Changing the number of colours in the XPM moves them, and this index with
            // them.
            const long expected = XpmColour(QuorvaneSmallIconXpm, QuorvaneSmallIconXpm[9 + y][x]);
            const std::size_t i = static_cast<std::size_t>(y * 16 + x);
            // A white mask pixel leaves the background visible. The top byte is masked off here
            // and below because it is no part of the colour.
            const bool transparent = (mask[i] & 0xFFFFFF) != 0;
            // Transparent pixels become -1, as XpmColour gives them, whatever colour the bitmap
            // holds beneath.
            const long got = transparent ? -1 : static_cast<long>(colour[i] & 0xFFFFFF);
            wrong += got != expected;
        }
    }
    Expect(wrong == 0, program,
           "the 16 x 16 icon differs from ui/quorvane16.xpm in " + std::to_string(wrong) +
               " pixels");
}

void CheckIconAndManifest(const std::string& program) {
    // Maps the program only for its resources: none of its code runs, and its DLLs are not loaded.
    HMODULE module = LoadLibraryExA(program.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    Expect(module != nullptr, program, "cannot be loaded for its resources");
    if (module == nullptr) {
        return;
    }
    const std::string group = Resource(module, RT_GROUP_ICON, MAKEINTRESOURCEA(1));
    Expect(group.size() >= sizeof(GroupIconHeader), program, "no icon 1");
    if (group.size() >= sizeof(GroupIconHeader)) {
        GroupIconHeader header{};
        std::memcpy(&header, group.data(), sizeof header);
        Expect(header.Count == 2, program, "two pictures in the icon");
        int sizes = 0;
        // Stops at the first entry that does not lie wholly within the resource, whatever the
        // header's count says. Two entries need 6 + 2 x 14 = 34 bytes.
        for (std::size_t i = 0;
             i < header.Count && group.size() >= sizeof header + (i + 1) * sizeof(GroupIconEntry);
             ++i) {
            GroupIconEntry entry{};
            std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
            Expect(entry.Width == entry.Height, program, "a square icon picture");
            // Collects the sizes seen as bits: 1 for 32, 2 for 16, 4 for anything else. Only both
            // wanted sizes and no other give 1 + 2 = 3; two pictures of 32 would leave 1.
            sizes |= entry.Width == 32 ? 1 : entry.Width == 16 ? 2 : 4;
            // Sixteen colours may be stated as 4 bits per pixel or as a colour count, and either
            // is accepted.
            Expect(entry.BitCount == 4 || entry.ColorCount == 16, program, "16 colours");
        }
        Expect(sizes == 3, program, "icon pictures of 32 x 32 and 16 x 16, no other");
        CheckSmallIcon(module, program);
    }
    // 24 is the resource type RT_MANIFEST, and 1 is the name a program's own manifest has. The
    // checks below search its plain text, so the order of attributes and the spacing must match
    // exactly. Without a manifest each of them fails.
    const std::string manifest = Resource(module, MAKEINTRESOURCEA(24), MAKEINTRESOURCEA(1));
    Expect(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"") !=
               std::string::npos,
           program, "manifest: common controls 6");
    Expect(manifest.find(">true</dpiAware>") != std::string::npos, program, "manifest: DPI aware");
    Expect(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                         "WindowsSettings\">true</longPathAware>") != std::string::npos,
           program, "manifest: long paths");
    Expect(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}") != std::string::npos, program,
           "manifest: Windows 10 and 11 supported");
    Expect(manifest.find("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}") != std::string::npos, program,
           "manifest: Windows 7 supported");
    FreeLibrary(module);
}

// The subsystem field of the program's PE header.
void CheckSubsystem(const std::string& program, WORD expected) {
    HANDLE file = CreateFileA(program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    Expect(file != INVALID_HANDLE_VALUE, program, "cannot be read");
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    // The headers are expected within the first 4096 bytes. The buffer starts as zeros, so a
    // shorter file leaves zeros behind its end, and `read` tells how much is real.
    std::vector<char> head(4096);
    DWORD read = 0;
    ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &read, nullptr);
    CloseHandle(file);
    IMAGE_DOS_HEADER dos{};
    std::memcpy(&dos, head.data(), sizeof dos);
    // e_lfanew is the file offset of the 4-byte PE signature; the 20-byte file header and then the
    // optional header follow. With e_lfanew = 128 the optional header starts at 128 + 4 + 20 =
    // 152.
    const auto optional = static_cast<std::size_t>(dos.e_lfanew) + 4 + sizeof(IMAGE_FILE_HEADER);
    // Subsystem has the same offset, 68, in the 32-bit and the 64-bit optional header, so the
    // 32-bit structure serves for both.
    const std::size_t subsystemAt = optional + offsetof(IMAGE_OPTIONAL_HEADER32, Subsystem);
    Expect(subsystemAt + sizeof(WORD) <= read, program, "no PE header");
    // Stays all zero when the header does not fit in what was read, so the large-address check
    // then fails too.
    IMAGE_FILE_HEADER fileHeader{};
    if (static_cast<std::size_t>(dos.e_lfanew) + 4 + sizeof fileHeader <= read) {
        std::memcpy(&fileHeader, head.data() + dos.e_lfanew + 4, sizeof fileHeader);
    }
    Expect((fileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE) != 0, program,
           "not large-address-aware");
    if (subsystemAt + sizeof(WORD) <= read) {
        WORD subsystem = 0;
        std::memcpy(&subsystem, head.data() + subsystemAt, sizeof subsystem);
        Expect(subsystem == expected, program,
               expected == IMAGE_SUBSYSTEM_WINDOWS_GUI ? "not a GUI program"
                                                       : "not a console program");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The arguments come in pairs after the program's name, so argc is odd: two programs make 5.
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: resources_check gui|console PROGRAM.exe...\n");
        return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string kind = argv[i];
        // Any word other than gui selects the console subsystem.
        CheckSubsystem(argv[i + 1],
                       kind == "gui" ? IMAGE_SUBSYSTEM_WINDOWS_GUI : IMAGE_SUBSYSTEM_WINDOWS_CUI);
        CheckVersion(argv[i + 1]);
        CheckIconAndManifest(argv[i + 1]);
    }
    if (failures == 0) {
        std::printf("resources of %d programs as expected\n", (argc - 1) / 2);
    }
    return failures == 0 ? 0 : 1;
}
