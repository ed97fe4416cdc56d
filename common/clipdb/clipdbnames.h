#pragma once

// Product name and program version as the clip files record them.
inline constexpr char kProductName[] = "Tavrel";
inline constexpr char kProgramVersion[] = "5.2.11";
