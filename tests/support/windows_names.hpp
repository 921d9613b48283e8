#pragma once
// What Windows makes of file names and path text, as tables shared by the
// emulated host's tests (real files under a temp root) and the Win32 host's
// tests (the real Windows API, or Wine's).
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <string>
#include <vector>

namespace tolv::test {

#ifdef _WIN32
// The system's own upper-casing of one UTF-16 code unit, the table its file
// systems compare names through; null where ntdll does not export it.
using SystemUpcase = WCHAR(NTAPI*)(WCHAR);
inline SystemUpcase system_upcase() {
    static const auto upcase = reinterpret_cast<SystemUpcase>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar")));
    return upcase;
}
#endif

// Two names and whether NTFS takes them for one file name: each UTF-16 code
// unit compared through its upper-case table.
struct NamePair {
    const char* a;
    const char* b;
    bool same;
};

inline const std::vector<NamePair>& ntfs_name_pairs() {
    static const std::vector<NamePair> pairs = {
        {"readme", "README", true},                    // ASCII
        {"a", "b", false},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},  // Étè / éTÉ, Latin-1
        {"\xC3\xBF", "\xC5\xB8", true},                 // ÿ and Ÿ
        {"\xC2\xB5", "\xCE\x9C", true},                 // micro sign and Greek capital mu
        {"\xC3\x9F", "SS", false},                      // ß has no one-unit upper case
        {"\xC3\x9F", "\xE1\xBA\x9E", false},            // ß and capital sharp s ẞ
        {"\xE2\x84\xAA", "k", false},                   // Kelvin sign
        {"\xE2\x84\xAA", "K", false},
        {"\xE2\x84\xA6", "\xCF\x89", false},            // Ohm sign and ω
        {"\xCE\xA9", "\xCF\x89", true},                 // Ω and ω
        {"\xC4\xB0", "i", false},                       // İ
        {"\xC4\xB0", "I", false},
        {"\xC4\xB1", "I", true},                        // dotless ı upper-cases to I
        {"\xC5\xBF", "s", true},                        // long s ſ upper-cases to S
        {"\xCF\x82", "\xCF\x83", true},                 // final sigma ς and σ
        {"\xCF\x82", "\xCE\xA3", true},                 // ς and Σ
        {"\xD0\x96\xD1\x91", "\xD0\xB6\xD0\x81", true},  // Жё / жЁ, Cyrillic
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", false},  // Deseret 𐐀 and 𐐨: beyond the BMP, as they are
    };
    return pairs;
}

// Path text written under a folder B and what Win32 makes of it.
struct PathCase {
    enum Outcome {
        Created,  // the file `full` appears under B
        Device,   // the path names the device `full`; no file appears
        Refused,  // the write fails; no file appears
        Invalid,  // refused as an invalid name; no file appears
    };
    std::string in;       // appended to "B\"; after "\\?\B\" when `verbatim`
    bool verbatim;
    std::string full;     // GetFullPathName's answer after "B\" (a device: its name)
    Outcome outcome;
    std::string folder;   // made under B beforehand, when not empty
};

inline const std::vector<PathCase>& win32_path_cases() {
    static const std::vector<PathCase> cases = [] {
        const std::string a255(255, 'a'), a256(256, 'a');
        const std::string emoji = "\xF0\x9F\x8E\xAE";  // two UTF-16 code units
        using P = PathCase;
        return std::vector<PathCase>{
            // Trailing dots and spaces: the last component loses them all,
            // one before a separator loses one dot and keeps its spaces.
            {"name.txt.", false, "name.txt", P::Created, ""},
            {"name.txt. . ", false, "name.txt", P::Created, ""},
            {"name.txt   ", false, "name.txt", P::Created, ""},
            {"dir.\\name.txt", false, "dir\\name.txt", P::Created, "dir"},
            {"dir \\name.txt", false, "dir \\name.txt", P::Created, "dir \\"},  // a separator keeps its space
            {"dir\\.\\sub\\..\\name.txt", false, "dir\\name.txt", P::Created, "dir\\sub"},
            {"dir/name.txt", false, "dir\\name.txt", P::Created, "dir"},
            {"dir\\\\name.txt", false, "dir\\name.txt", P::Created, "dir"},
            // Reserved device names, any case, with or without an extension,
            // in any folder.
            {"CON", false, "CON", P::Device, ""},
            {"nul.txt", false, "nul", P::Device, ""},
            {"Aux.tar.gz", false, "Aux", P::Device, ""},
            {"com1", false, "com1", P::Device, ""},
            {"LPT9.log", false, "LPT9", P::Device, ""},
            {"NUL .txt", false, "NUL", P::Device, ""},
            {"dir\\PRN.txt", false, "PRN", P::Device, "dir"},
            {"COM0", false, "COM0", P::Created, ""},
            {"CONX.txt", false, "CONX.txt", P::Created, ""},
            {"x.con", false, "x.con", P::Created, ""},
            // After \\?\ the text is taken as it is.
            {"name.", true, "name.", P::Created, ""},
            {"name ", true, "name ", P::Created, ""},
            {"CON", true, "CON", P::Created, ""},
            {"nul.txt", true, "nul.txt", P::Created, ""},
            {"dir\\..\\name.txt", true, "", P::Refused, "dir"},
            {"dir\\.\\name.txt", true, "", P::Refused, "dir"},
            // Characters no name holds, in the last name or one on the way,
            // after \\?\ too: the path text keeps them, the file system
            // refuses them.
            {"q?.rpf", false, "q?.rpf", P::Invalid, ""},
            {"star*.rpf", false, "star*.rpf", P::Invalid, ""},
            {"p|ipe.rpf", false, "p|ipe.rpf", P::Invalid, ""},
            {"a<b.rpf", false, "a<b.rpf", P::Invalid, ""},
            {"a>b.rpf", false, "a>b.rpf", P::Invalid, ""},
            {"quote\".rpf", false, "quote\".rpf", P::Invalid, ""},
            {"tab\t.rpf", false, "tab\t.rpf", P::Invalid, ""},
            {"ctl\x01.rpf", false, "ctl\x01.rpf", P::Invalid, ""},
            {"esc\x1f.rpf", false, "esc\x1f.rpf", P::Invalid, ""},
            {"d?r\\name.txt", false, "d?r\\name.txt", P::Invalid, ""},
            {"q?.rpf", true, "", P::Invalid, ""},
            {"d|r\\name.txt", true, "", P::Invalid, ""},
            // 255 UTF-16 code units a name at most.
            {a255, false, a255, P::Created, ""},
            {a255 + ".", false, a255, P::Created, ""},
            {a256, false, a256, P::Refused, ""},
            {std::string(254, 'a') + emoji, false, std::string(254, 'a') + emoji, P::Refused, ""},
            {a255, true, a255, P::Created, ""},
            {a256, true, "", P::Refused, ""},
        };
    }();
    return cases;
}

}  // namespace tolv::test
