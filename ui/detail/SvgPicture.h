#pragma once
// SVG bodies turned into pictures for the Content page (Qt SVG). Nothing is fetched: external
// references in a drawing are not followed. GUI thread only.
#include <QByteArrayView>
#include <QImage>

// True for image/svg+xml (parameters after ';' ignored, any letter case).
bool IsSvgContentType(QByteArrayView AContentType);
// The drawing rendered at its own size on a transparent background, or a null image when
// ABytes is not a valid SVG document. A drawing without a size gets 300 x 150 (the web's
// default); one larger than 4096 pixels either way is scaled down to fit 4096 x 4096, keeping
// its proportions, so a peer's claimed size cannot exhaust memory.
QImage RenderSvg(const QByteArray& ABytes);
