// Checks the resources of Quorvane's Windows programs, as Windows reads them:
//   resources_check gui|console PROGRAM.exe [gui|console PROGRAM.exe...]
// Each program carries the version 1.00.00 under the product name Quorvane, the program
// icon (one 32 x 32 picture in 16 colours) and the manifest (themed common controls, DPI
// awareness, the supported Windows versions), and is built for the subsystem named: the
// window opens no console, the command line runs in one. Prints what is wrong; exit 0
// when nothing.
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int failures = 0;

void Expect(bool ok, const std::string& program, const std::string& what) {
    if (!ok) {
        std::printf("%s: %s\n", program.c_str(), what.c_str());
        ++failures;
    }
}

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
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length);
    Expect(fixed != nullptr && fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 0,
           program, "fixed file version 1.0.0.0");
}

// The icon directory as resource files keep it.
#pragma pack(push, 2)
struct GroupIconEntry {
    BYTE Width, Height, ColorCount, Reserved;
    WORD Planes, BitCount;
    DWORD BytesInRes;
    WORD Id;
};
struct GroupIconHeader {
    WORD Reserved, Type, Count;
};
#pragma pack(pop)

std::string Resource(HMODULE module, LPCSTR type, LPCSTR name) {
    HRSRC found = FindResourceA(module, name, type);
    if (found == nullptr) {
        return "";
    }
    HGLOBAL loaded = LoadResource(module, found);
    const auto* bytes = static_cast<const char*>(LockResource(loaded));
    return std::string(bytes, SizeofResource(module, found));
}

void CheckIconAndManifest(const std::string& program) {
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
        Expect(header.Count == 1, program, "one picture in the icon");
        if (header.Count >= 1 && group.size() >= sizeof header + sizeof(GroupIconEntry)) {
            GroupIconEntry entry{};
            std::memcpy(&entry, group.data() + sizeof header, sizeof entry);
            Expect(entry.Width == 32 && entry.Height == 32, program, "a 32 x 32 icon");
            Expect(entry.BitCount == 4 || entry.ColorCount == 16, program, "16 colours");
        }
    }
    const std::string manifest = Resource(module, MAKEINTRESOURCEA(24), MAKEINTRESOURCEA(1));
    Expect(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"") !=
               std::string::npos,
           program, "manifest: common controls 6");
    Expect(manifest.find(">true</dpiAware>") != std::string::npos, program, "manifest: DPI aware");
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
    std::vector<char> head(4096);
    DWORD read = 0;
    ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &read, nullptr);
    CloseHandle(file);
    IMAGE_DOS_HEADER dos{};
    std::memcpy(&dos, head.data(), sizeof dos);
    const auto optional = static_cast<std::size_t>(dos.e_lfanew) + 4 + sizeof(IMAGE_FILE_HEADER);
    const std::size_t subsystemAt = optional + offsetof(IMAGE_OPTIONAL_HEADER32, Subsystem);
    Expect(subsystemAt + sizeof(WORD) <= read, program, "no PE header");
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
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: resources_check gui|console PROGRAM.exe...\n");
        return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string kind = argv[i];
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
