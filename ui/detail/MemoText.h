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

// The line number (from 1) of block ABlock, given the continued blocks of its text.
int MemoLineNumber(const std::vector<int>& AContinued, int ABlock);
