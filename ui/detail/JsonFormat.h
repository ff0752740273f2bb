#pragma once
// TJsonFormatter: checks JSON text and re-indents it, fed in slices so a large body can be done
// a piece at a time from the event loop. The values are copied as written (keys keep their
// order, numbers their digits, strings their escapes); only the blanks between tokens change:
// two spaces per level, one member or element a line, "key": value, empty containers as {} and
// []. The input is bytes in an ASCII-compatible encoding (UTF-8, Latin-1). Not thread-safe.
#include <QByteArray>
#include <QByteArrayView>
#include <vector>

class TJsonFormatter {
 public:
  // AMaxOutput bounds the formatted text: past it the formatter gives up (Failed() turns true),
  // so a body of deeply nested short values cannot grow without end.
  explicit TJsonFormatter(qsizetype AMaxOutput);

  // Formats the next slice of the input; after a failure it does nothing.
  void Feed(QByteArrayView ASlice);
  // Ends the input; true when it was one complete, valid JSON value.
  bool Finish();
  bool Failed() const { return Failed_; }
  // The formatted text so far (whole after a successful Finish).
  const QByteArray& Output() const { return Output_; }
  QByteArray TakeOutput() { return std::move(Output_); }

 private:
  enum class TExpect : unsigned char {
    Value,
    ValueOrClose,
    Key,
    KeyOrClose,
    Colon,
    CommaOrClose,
    End
  };
  void Byte(char AChar);
  void Token(char AChar);       // a byte outside strings, numbers and literals
  void StartValue(char AChar);  // the first byte of a value
  void AfterValue();
  void NewLine();
  void Fail() { Failed_ = true; }
  bool NumberByte(char AChar);  // false when AChar ends the number
  bool NumberComplete() const;

  qsizetype MaxOutput_;
  QByteArray Output_;
  std::vector<char> Stack_;  // '{' or '[' per open container
  TExpect Expect_ = TExpect::Value;
  bool Failed_ = false;
  bool OpenPending_ = false;  // a container just opened: its line break waits for its content
  // In a string: whether the last byte was a backslash, and hex digits still due after \u.
  bool InString_ = false;
  bool StringIsKey_ = false;
  bool Escape_ = false;
  int HexDue_ = 0;
  // In a number: its grammar state; in a literal: the bytes still due.
  int NumberState_ = -1;  // -1: not in a number
  const char* LiteralRest_ = nullptr;
};

// True for application/json and any type ending in +json (parameters after ';' ignored, any
// letter case).
bool IsJsonContentType(QByteArrayView AContentType);
