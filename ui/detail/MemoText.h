#pragma once
// The display form of a text viewer's text. Pure functions: no widgets, any thread.
#include <QString>
#include <QStringView>
#include <vector>

// Lines longer than this are shown in pieces of at most this many characters, so laying out and
// colouring a one-line 20 MB script costs no more than its visible pieces.
inline constexpr qsizetype kMemoPieceLength = 2048;

struct TMemoText {
  QString Text;                // lines joined by '\n'; pieces of a long line too
  std::vector<int> Continued;  // ascending block numbers that continue the line before them
};

// Decoded text as a viewer shows it: it ends at the first zero character; lines break at CR LF,
// a lone CR and a lone LF; every tab becomes four spaces; a final line break adds no empty line;
// lines longer than APieceLength are cut into pieces, after a blank or punctuation near the end
// of a piece where there is one.
TMemoText MemoText(QStringView AText, qsizetype APieceLength = kMemoPieceLength);

// MemoText for text that arrives in parts: Append each part in order, the last with ALast. The
// display text grows in Result(); a line break that may be the final one is held back until
// more text follows.
class TMemoTextBuilder {
 public:
  explicit TMemoTextBuilder(qsizetype APieceLength = kMemoPieceLength)
      : PieceLength_(APieceLength) {}

  void Append(QStringView AText, bool ALast);
  TMemoText& Result() { return Result_; }
  bool Ended() const { return Ended_; }        // a zero character ended the text
  bool Finished() const { return Finished_; }  // the last part is in, or the text ended
  // How much of Result().Text will not change any more: all of it once the last part is in,
  // else up to the piece still growing (a cut may yet go into it).
  qsizetype Stable() const { return Finished_ || HeldBreak_ ? Result_.Text.size() : LineStart_; }

 private:
  void Break();  // writes a held-back line break

  TMemoText Result_;
  qsizetype PieceLength_;
  qsizetype LineStart_ = 0;  // in Result_.Text: where the current piece began
  int Block_ = 0;
  bool HeldBreak_ = false;  // a line break not yet written
  bool HeldCR_ = false;     // the last part ended in CR: a leading LF belongs to it
  bool Ended_ = false;
  bool Finished_ = false;
};

// The line number (from 1) of block ABlock, given the continued blocks of its text.
int MemoLineNumber(const std::vector<int>& AContinued, int ABlock);
