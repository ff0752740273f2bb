/*
 * Parses by hand into an unsigned 64-bit magnitude with a sign-dependent limit, so overflow is
 * caught digit by digit and never wraps.
 */
#include "proxy/IntegerReading.h"

#include <cstdint>

int32_t ParseIntOrDefault(std::string_view AText, int32_t ADefault) {
  std::size_t i = 0;
  while (i < AText.size() && AText[i] == ' ') ++i;
  bool negative = false;
  if (i < AText.size() && (AText[i] == '+' || AText[i] == '-')) {
    negative = AText[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < AText.size() && AText[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < AText.size() && AText[i] == '0' &&
             (AText[i + 1] == 'x' || AText[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A bare sign or prefix gives the default: "-", "$" and "0x" all stop here.
  if (i == AText.size()) return ADefault;  // no digits at all

  // Accumulate the magnitude; the limit allows -2147483648 but not +2147483648.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t magnitude = 0;
  for (; i < AText.size(); ++i) {
    const int digit = base == 16 ? HexValue(AText[i])
                                 : (AText[i] >= '0' && AText[i] <= '9' ? AText[i] - '0' : -1);
    if (digit < 0) return ADefault;
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Checked after every digit, so the magnitude stays at most 2^31 before the next multiply and
    // cannot overflow 64 bits.
    if (magnitude > limit) return ADefault;
  }
  const int64_t value =
      negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return static_cast<int32_t>(value);
}
