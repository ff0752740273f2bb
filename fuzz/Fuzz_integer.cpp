// Integer reading with a default, checked against a plain re-derivation of the value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "proxy/IntegerReading.h"

namespace {

// The value of AText when it is a valid whole number in signed 32 bits, else false.
bool Reference(const std::string& AText, int64_t& AValue) {
  // Leading spaces are skipped, and an empty or all-space text is invalid.
  std::size_t i = AText.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  bool negative = false;
  // One sign is taken before any hex prefix, so "-$1F" reads as -31.
  if (AText[i] == '+' || AText[i] == '-') negative = AText[i++] == '-';
  int base = 10;
  if (AText.compare(i, 1, "$") == 0) {
    base = 16;
    i += 1;
  } else if (AText.compare(i, 2, "0x") == 0 || AText.compare(i, 2, "0X") == 0) {
    base = 16;
    i += 2;
  }
  // A sign or prefix with no digits after it is invalid.
  if (i == AText.size()) return false;
  int64_t value = 0;
  for (; i < AText.size(); ++i) {
    const char c = AText[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    value = value * base + digit;
    // Stopping just above 2^31 keeps value far from int64 overflow while still letting the
    // magnitude of -2147483648 through.
    if (value > (int64_t{1} << 31)) return false;
  }
  AValue = negative ? -value : value;
  // "2147483648" reaches 2^31 and passes the loop, but it is rejected here unless it is negative.
  return AValue >= INT32_MIN && AValue <= INT32_MAX;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, std::size_t ASize) {
  const std::string text(reinterpret_cast<const char*>(AData), ASize);
  int64_t expected = 0;
  const bool valid = Reference(text, expected);
  // With two different defaults, a returned default cannot pass for a parsed value, since a valid
  // text must give the same number from both calls.
  const int32_t a = ParseIntOrDefault(text, 7);
  const int32_t b = ParseIntOrDefault(text, -8);
  if (valid) {
    if (a != expected || b != expected) std::abort();
  } else {
    if (a != 7 || b != -8) std::abort();
  }
  return 0;
}
