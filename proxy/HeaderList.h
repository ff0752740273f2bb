#pragma once
// An ordered list of raw header lines as read from the wire. Lookup by field name ignores letter
// case; Text() ends every line with CR LF. In a response list the first line is the status line.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class THeaderList {
 public:
  void Add(std::string ALine) { Lines_.push_back(std::move(ALine)); }
  void Clear() { Lines_.clear(); }
  // Room for ACount lines without growing again.
  void Reserve(std::size_t ACount) { Lines_.reserve(ACount); }
  std::size_t Count() const { return Lines_.size(); }
  const std::string& operator[](std::size_t AIndex) const { return Lines_[AIndex]; }
  const std::vector<std::string>& Lines() const { return Lines_; }

  // Value of the first line whose field name equals AName (any case); empty when none.
  std::string Values(std::string_view AName) const;
  // Every line followed by CR LF.
  std::string Text() const;

 private:
  std::vector<std::string> Lines_;
};
