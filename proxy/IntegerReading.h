#pragma once
// Integer reading with a default: optional leading blanks, an optional sign, then decimal digits,
// or hexadecimal digits after "$" or "0x"; nothing may follow. Anything else, an empty text or a
// value outside the signed 32-bit range gives ADefault.
#include <cstdint>
#include <string_view>

int32_t ParseIntOrDefault(std::string_view AText, int32_t ADefault);
