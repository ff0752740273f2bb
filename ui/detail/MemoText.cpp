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
  qsizetype size = AText.indexOf(QChar(u'\0'));
  if (size < 0) size = AText.size();
  TMemoText result;
  QString& text = result.Text;
  text.reserve(size + size / 64);
  const QChar* data = AText.data();
  int block = 0;
  qsizetype lineStart = 0;  // in text: where the current piece began
  qsizetype run = 0;        // in AText: the first character not yet appended
  const auto flush = [&](qsizetype AEnd) {
    text.append(data + run, AEnd - run);
    run = AEnd;
  };
  for (qsizetype i = 0; i < size; ++i) {
    const QChar c = data[i];
    if (c == u'\r' || c == u'\n') {
      flush(i);
      if (c == u'\r' && i + 1 < size && data[i + 1] == u'\n') ++i;
      run = i + 1;
      // The line break that ends the text shows no empty line after it.
      if (i + 1 == size) break;
      text += u'\n';
      ++block;
      lineStart = text.size();
      continue;
    }
    if (c == u'\t') {
      flush(i);
      text += QLatin1String("    ");
      run = i + 1;
    }
    const qsizetype pieceLength = text.size() - lineStart + (i + 1 - run);
    if (pieceLength >= APieceLength && i + 1 < size && data[i + 1] != u'\r' &&
        data[i + 1] != u'\n') {
      flush(i + 1);
      // Cut after the last blank or punctuation in the piece's last quarter, else here.
      qsizetype cut = text.size();
      for (qsizetype k = text.size() - 1; k > text.size() - APieceLength / 4 && k > lineStart;
           --k) {
        if (IsPieceEnd(text[k])) {
          cut = k + 1;
          break;
        }
      }
      text.insert(cut, u'\n');
      ++block;
      result.Continued.push_back(block);
      lineStart = cut + 1;
    }
  }
  flush(std::max(run, size));
  return result;
}

int MemoLineNumber(const std::vector<int>& AContinued, int ABlock) {
  const auto before = std::upper_bound(AContinued.begin(), AContinued.end(), ABlock);
  return ABlock + 1 - static_cast<int>(before - AContinued.begin());
}
