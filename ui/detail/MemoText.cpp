#include "ui/detail/MemoText.h"

#include <algorithm>

namespace {

// A piece may end after one of these (looked for in the last quarter of a piece).
bool IsPieceEnd(QChar AChar) {
  switch (AChar.unicode()) {
    case u' ':
    case u',':
    case u';':
    case u'>':
    case u'}':
    case u'{':
    case u'&':
      return true;
    default:
      return false;
  }
}

}  // namespace

TMemoText MemoText(QStringView AText, qsizetype APieceLength) {
  TMemoTextBuilder builder(APieceLength);
  builder.Append(AText, true);
  return std::move(builder.Result());
}

void TMemoTextBuilder::Break() {
  Result_.Text += u'\n';
  ++Block_;
  LineStart_ = Result_.Text.size();
  HeldBreak_ = false;
}

void TMemoTextBuilder::Append(QStringView AText, bool ALast) {
  if (Finished_) return;
  QString& text = Result_.Text;
  qsizetype size = AText.indexOf(QChar(u'\0'));
  const bool ends = size >= 0;
  if (size < 0) size = AText.size();
  text.reserve(text.size() + size + size / 64);
  const QChar* data = AText.data();
  qsizetype i = 0;
  if (HeldCR_ && size > 0 && data[0] == u'\n') i = 1;
  HeldCR_ = false;
  qsizetype run = i;  // the first character of AText not yet appended
  const auto flush = [&](qsizetype AEnd) {
    if (AEnd > run) {
      if (HeldBreak_) Break();
      text.append(data + run, AEnd - run);
    }
    run = AEnd;
  };
  for (; i < size; ++i) {
    const QChar c = data[i];
    if (c == u'\r' || c == u'\n') {
      flush(i);
      if (HeldBreak_) Break();
      if (c == u'\r') {
        if (i + 1 < size && data[i + 1] == u'\n')
          ++i;
        else if (i + 1 == size && !ends)
          HeldCR_ = true;
      }
      run = i + 1;
      // Held back: the line break that ends the text shows no empty line after it.
      HeldBreak_ = true;
      continue;
    }
    // A piece that is full is cut before the next character of its line.
    const qsizetype pieceLength = (HeldBreak_ ? 0 : text.size() - LineStart_) + (i - run);
    if (pieceLength >= PieceLength_) {
      flush(i);
      // Cut after the last blank or punctuation in the piece's last quarter, else here.
      qsizetype cut = text.size();
      for (qsizetype k = text.size() - 1; k > text.size() - PieceLength_ / 4 && k > LineStart_;
           --k) {
        if (IsPieceEnd(text[k])) {
          cut = k + 1;
          break;
        }
      }
      // Never between the two halves of a character outside the basic plane.
      const QChar after = cut < text.size() ? text[cut] : c;
      if (cut > LineStart_ + 1 && after.isLowSurrogate()) --cut;
      text.insert(cut, u'\n');
      ++Block_;
      Result_.Continued.push_back(Block_);
      LineStart_ = cut + 1;
    }
    if (c == u'\t') {
      flush(i);
      if (HeldBreak_) Break();
      text += QLatin1String("    ");
      run = i + 1;
    }
  }
  flush(size);
  if (ends || ALast) {
    Ended_ = ends;
    Finished_ = true;
    HeldBreak_ = false;
  }
}

int MemoLineNumber(const std::vector<int>& AContinued, int ABlock) {
  const auto before = std::upper_bound(AContinued.begin(), AContinued.end(), ABlock);
  return ABlock + 1 - static_cast<int>(before - AContinued.begin());
}
