/*
 * Implements lookup and serialization over the raw header lines. Values finds the first line whose
 * text before its first colon matches the asked name, ignoring ASCII case, joins any continuation
 * lines that follow it and trims blanks. Text writes the lines back with CR LF endings.
 */
#include "proxy/HeaderList.h"

#include <cstddef>

namespace {

// A blank is any byte of value 32 or less.
bool IsBlank(char AChar) {
  // Covers space, tab, CR and every other control byte; the unsigned cast stops bytes of 128 and
  // above, which are negative as char, from counting as blanks.
  return static_cast<unsigned char>(AChar) <= 32;
}

std::string_view TrimBlanks(std::string_view AText) {
  while (!AText.empty() && IsBlank(AText.front())) AText.remove_prefix(1);
  while (!AText.empty() && IsBlank(AText.back())) AText.remove_suffix(1);
  return AText;
}

bool EqualsNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool IsContinuation(const std::string& ALine) {
  return !ALine.empty() && (ALine[0] == ' ' || ALine[0] == '\t');
}

}  // namespace

std::string THeaderList::Values(std::string_view AName) const {
  for (std::size_t i = 0; i < Lines_.size(); ++i) {
    const std::string& line = Lines_[i];
    const std::size_t colon = line.find(':');
    // A line without a colon has an empty field name; the name is never trimmed.
    const std::string_view name =
        colon == std::string::npos ? std::string_view() : std::string_view(line).substr(0, colon);
    if (!EqualsNoCase(name, AName)) continue;
    std::string value(colon == std::string::npos ? std::string_view()
                                                 : std::string_view(line).substr(colon + 1));
    // Folded lines are joined by one space: "X-A: one" followed by "\t two" gives "one two".
    for (std::size_t j = i + 1; j < Lines_.size() && IsContinuation(Lines_[j]); ++j) {
      std::string joined(TrimBlanks(value));
      joined += ' ';
      joined += TrimBlanks(Lines_[j]);
      value = std::move(joined);
    }
    return std::string(TrimBlanks(value));
  }
  return std::string();
}

std::string THeaderList::Text() const {
  std::size_t size = 0;
  // Sizes the text up front as each line plus two bytes for CR LF, so the appends below never
  // reallocate.
  for (const std::string& line : Lines_) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& line : Lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}
