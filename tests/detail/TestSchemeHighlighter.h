#pragma once
// A QSyntaxHighlighter that colours a whole QTextDocument with HighlightLine, block by block. The
// product colours lazily (TContentMemo); tests use this one as the straightforward reference.
#include <QSyntaxHighlighter>
#include <vector>

#include "ui/detail/SchemeHighlighter.h"

class TSchemeHighlighter : public QSyntaxHighlighter {
 public:
  TSchemeHighlighter(QTextDocument* ADocument, const THighlightScheme& AScheme)
      : QSyntaxHighlighter(ADocument), Scheme_(&AScheme) {}

  void SetScheme(const THighlightScheme& AScheme) {
    Scheme_ = &AScheme;
    rehighlight();
  }
  const THighlightScheme& Scheme() const { return *Scheme_; }

 protected:
  void highlightBlock(const QString& AText) override {
    Spans_.clear();
    const int state = HighlightLine(*Scheme_, AText, previousBlockState(), &Spans_);
    for (const THighlightSpan& span : Spans_) setFormat(span.Start, span.Length, *span.Format);
    setCurrentBlockState(state);
  }

 private:
  const THighlightScheme* Scheme_;
  std::vector<THighlightSpan> Spans_;
};
