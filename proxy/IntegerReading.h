#pragma once
// Integer reading with a default: optional leading blanks, an optional sign, then decimal digits,
// or hexadecimal digits after "$" or "0x"; nothing may follow. Anything else, an empty text or a
// value outside the signed 32-bit range gives ADefault.
#include <cstdint>
#include <string_view>

int32_t ParseIntOrDefault(std::string_view AText, int32_t ADefault);

// The value of one hexadecimal digit (either case), or -1 for any other byte. Inline, so code
// outside the proxy library (percent-decoding in the viewer) shares it without linking it.
inline int HexValue(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}
