#pragma once
// TStoreError: a failure of the traffic log's store. Its text says, in this program's words, what
// failed and carries SQLite's own reason; Code() is SQLite's primary result code (0 when the
// failure did not come from SQLite).
#include <stdexcept>
#include <string>

class TStoreError : public std::runtime_error {
 public:
  TStoreError(const std::string& AMessage, int ACode)
      : std::runtime_error(AMessage), Code_(ACode) {}
  int Code() const { return Code_; }
  // Whether the code means the file's pages are damaged (the only codes that count as damage).
  bool IsDamage() const;

 private:
  int Code_;
};
