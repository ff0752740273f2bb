/*
 * Checks and re-indents JSON with a byte-at-a-time state machine: Byte sends each byte to the
 * string, literal or number in progress, or else to Token, which checks it against Expect_ and
 * writes the layout, while StartValue opens values and AfterValue picks what may follow from the
 * container stack. Output is appended as bytes are accepted, so it grows across Feed calls and a
 * failure leaves partial text behind. Example: {"a":[1,2]} becomes {, then "a": [ indented two
 * spaces, then 1, and 2 indented four, then ] and } each on its own line.
 */
#include "ui/detail/JsonFormat.h"

#include <algorithm>
#include <cstring>

namespace {

// Indentation stops growing here, so one deep value does not push the text off the page.
constexpr qsizetype kMaxIndent = 80;

bool IsBlank(char AChar) {
  return AChar == ' ' || AChar == '\t' || AChar == '\n' || AChar == '\r';
}

bool IsDigit(char AChar) {
  return AChar >= '0' && AChar <= '9';
}

bool IsHex(char AChar) {
  return IsDigit(AChar) || (AChar >= 'a' && AChar <= 'f') || (AChar >= 'A' && AChar <= 'F');
}

// Number grammar states: 0 after '-', 1 after a leading 0, 2 in integer digits, 3 after '.',
// 4 in fraction digits, 5 after 'e', 6 after the exponent's sign, 7 in exponent digits.
enum : unsigned char { kMinus, kZero, kInt, kDot, kFrac, kExp, kExpSign, kExpDigits };

}  // namespace

TJsonFormatter::TJsonFormatter(qsizetype AMaxOutput) : MaxOutput_(AMaxOutput) {}

void TJsonFormatter::Feed(QByteArrayView ASlice) {
  for (const char c : ASlice) {
    // Failed_ is checked before each byte so nothing after the failing byte is judged; the size
    // bound is checked only once per slice, so output can pass MaxOutput_ by one slice's growth
    // before Fail.
    if (Failed_) return;
    Byte(c);
  }
  if (Output_.size() > MaxOutput_) Fail();
}

bool TJsonFormatter::Finish() {
  if (Failed_) return false;
  // A number has no closing byte, so one that ends the input, as in a bare 12, is completed here;
  // a cut one such as 1. or a lone - fails.
  if (NumberState_ >= 0) {
    if (!NumberComplete()) {
      Fail();
      return false;
    }
    NumberState_ = -1;
    AfterValue();
  }
  // An unclosed string, a partial literal such as tru, open containers or a missing value all make
  // the input incomplete.
  if (InString_ || LiteralRest_ || Expect_ != TExpect::End) Fail();
  return !Failed_;
}

void TJsonFormatter::Byte(char AChar) {
  if (InString_) {
    const auto u = static_cast<unsigned char>(AChar);
    // String bytes are copied unchanged, escapes included, so the output keeps them as written.
    Output_.append(AChar);
    if (HexDue_ > 0) {
      if (!IsHex(AChar)) return Fail();
      --HexDue_;
    } else if (Escape_) {
      // std::strchr also matches its own terminating zero, so a zero byte after a backslash is
      // refused by the explicit test.
      Escape_ = false;
      if (AChar == 'u')
        HexDue_ = 4;
      else if (!std::strchr("\"\\/bfnrt", AChar) || AChar == 0)
        return Fail();
    } else if (AChar == '\\') {
      Escape_ = true;
    } else if (AChar == '"') {
      InString_ = false;
      if (StringIsKey_) {
        Expect_ = TExpect::Colon;
      } else {
        AfterValue();
      }
    } else if (u < 0x20) {
      // Raw control bytes below 0x20 are refused inside strings; bytes 0x80 and up pass, so UTF-8
      // text is copied untouched.
      return Fail();
    }
    return;
  }
  if (LiteralRest_) {
    if (AChar != *LiteralRest_) return Fail();
    Output_.append(AChar);
    // LiteralRest_ walks the rest of true, false or null, and reaching its terminating zero means
    // the literal is done.
    if (*++LiteralRest_ == '\0') {
      LiteralRest_ = nullptr;
      AfterValue();
    }
    return;
  }
  if (NumberState_ >= 0) {
    if (NumberByte(AChar)) {
      Output_.append(AChar);
      return;
    }
    // The byte that ended the number goes on to Token, as the comma does in 1,2.
    if (!NumberComplete()) return Fail();
    NumberState_ = -1;
    AfterValue();
  }
  Token(AChar);
}

bool TJsonFormatter::NumberByte(char AChar) {
  const bool digit = IsDigit(AChar);
  switch (NumberState_) {
    case kMinus:
      if (AChar == '0') return NumberState_ = kZero, true;
      if (digit) return NumberState_ = kInt, true;
      break;
    case kZero:
    case kInt:
      if (digit && NumberState_ == kInt) return true;
      if (AChar == '.') return NumberState_ = kDot, true;
      if (AChar == 'e' || AChar == 'E') return NumberState_ = kExp, true;
      break;
    case kDot:
      if (digit) return NumberState_ = kFrac, true;
      break;
    case kFrac:
      if (digit) return true;
      if (AChar == 'e' || AChar == 'E') return NumberState_ = kExp, true;
      break;
    case kExp:
      if (AChar == '+' || AChar == '-') return NumberState_ = kExpSign, true;
      if (digit) return NumberState_ = kExpDigits, true;
      break;
    case kExpSign:
    case kExpDigits:
      if (digit) return NumberState_ = kExpDigits, true;
      break;
    default:
      break;
  }
  // A digit after a leading zero, or any other byte out of place, ends the number here; the
  // byte is then judged as the next token (and refused where no token may follow).
  return false;
}

// Only states that end on a digit, or the lone 0, make a whole number; 1., 1e and 1e+ do not.
bool TJsonFormatter::NumberComplete() const {
  return NumberState_ == kZero || NumberState_ == kInt || NumberState_ == kFrac ||
         NumberState_ == kExpDigits;
}

void TJsonFormatter::NewLine() {
  Output_.append('\n');
  // Two spaces per open container, capped at kMaxIndent: depth 3 gives 6 spaces, and depth 40 or
  // more gives 80.
  const auto indent = std::min<qsizetype>(kMaxIndent, 2 * static_cast<qsizetype>(Stack_.size()));
  Output_.append(indent, ' ');
}

void TJsonFormatter::Token(char AChar) {
  // Blanks between tokens are dropped, because NewLine rebuilds the layout.
  if (IsBlank(AChar)) return;
  const bool closing = AChar == '}' || AChar == ']';
  if (closing) {
    // A close is allowed right after the open (an empty container) or after a value, never after a
    // comma, so [1,] fails; the bracket must also match the innermost open one.
    const bool emptyOk = Expect_ == TExpect::ValueOrClose || Expect_ == TExpect::KeyOrClose;
    if ((!emptyOk && Expect_ != TExpect::CommaOrClose) || Stack_.empty() ||
        Stack_.back() != (AChar == '}' ? '{' : '['))
      return Fail();
    Stack_.pop_back();
    // An empty container's line break was never written, so it stays as [] or {}; otherwise the
    // close goes on its own line at the outer depth, because the stack was popped first.
    if (!OpenPending_) NewLine();
    OpenPending_ = false;
    Output_.append(AChar);
    AfterValue();
    return;
  }
  // The first content of a just-opened container writes that container's deferred line break.
  if (OpenPending_) {
    OpenPending_ = false;
    NewLine();
  }
  switch (Expect_) {
    case TExpect::Value:
    case TExpect::ValueOrClose:
      return StartValue(AChar);
    case TExpect::Key:
    case TExpect::KeyOrClose:
      if (AChar != '"') return Fail();
      Output_.append(AChar);
      InString_ = true;
      StringIsKey_ = true;
      return;
    case TExpect::Colon:
      if (AChar != ':') return Fail();
      Output_.append(": ");
      Expect_ = TExpect::Value;
      return;
    case TExpect::CommaOrClose:
      if (AChar != ',') return Fail();
      Output_.append(',');
      NewLine();
      // After a comma an object needs a key and an array a value, and neither allows a close.
      Expect_ = Stack_.back() == '{' ? TExpect::Key : TExpect::Value;
      return;
    case TExpect::End:
      return Fail();
  }
}

void TJsonFormatter::StartValue(char AChar) {
  Output_.append(AChar);
  switch (AChar) {
    case '{':
    case '[':
      Stack_.push_back(AChar);
      OpenPending_ = true;
      Expect_ = AChar == '{' ? TExpect::KeyOrClose : TExpect::ValueOrClose;
      return;
    case '"':
      InString_ = true;
      StringIsKey_ = false;
      return;
    case 't':
      LiteralRest_ = "rue";
      return;
    case 'f':
      LiteralRest_ = "alse";
      return;
    case 'n':
      LiteralRest_ = "ull";
      return;
    case '-':
      NumberState_ = kMinus;
      return;
    default:
      if (!IsDigit(AChar)) return Fail();
      // A leading 0 has its own state so 01 is refused: the number ends at the 1, which then fails
      // in Token.
      NumberState_ = AChar == '0' ? kZero : kInt;
      return;
  }
}

void TJsonFormatter::AfterValue() {
  Expect_ = Stack_.empty() ? TExpect::End : TExpect::CommaOrClose;
}

// Only the part before ';' is compared, after trimming and lowering case, so
// "Application/Problem+JSON; charset=utf-8" matches.
bool IsJsonContentType(QByteArrayView AContentType) {
  const qsizetype semi = AContentType.indexOf(';');
  QByteArray type = (semi < 0 ? AContentType : AContentType.first(semi)).toByteArray();
  type = type.trimmed().toLower();
  return type == "application/json" || type.endsWith("+json");
}
