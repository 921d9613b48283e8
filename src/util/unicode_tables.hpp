#pragma once
// Unicode tables generated from ICU by tools/unicode-tables and committed, so
// the Windows build (which has no ICU) lower-cases, trims and compares file
// names exactly as the Linux build does.
#include <cstdint>
#include <string_view>

namespace tolv::text::tables {

struct Range {
    char32_t first, last;
};

// Every `step`-th code point from `first` to `last` maps (lower-cases or
// upper-cases) to itself plus `delta`.
struct CaseRun {
    char32_t first, last, step;
    std::int32_t delta;
};

// A code point whose lower case is more than one code point.
struct LowerSpecial {
    char32_t cp;
    std::string_view lower;  // UTF-8
};

#include "util/unicode_tables.inc"

}  // namespace tolv::text::tables
