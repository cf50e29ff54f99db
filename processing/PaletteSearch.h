// Nearest palette index for many colours against one palette: the answer of
// nearestPaletteIndex (processing/Palette.h) for every colour and range, with
// the sRGB decoding per byte from a table and the range's L*a*b* entries
// searched four at a time.
//
// The palette must outlive the search and stay as it was when the search was
// made: the quick search reads a copy of its L*a*b* table, the close calls
// the palette itself. nearest() only reads, so one search may serve several
// threads.
#pragma once

#include "processing/Palette.h"

class PaletteSearch
{
public:
    explicit PaletteSearch(const VoxPalette& palette);
    // nearestPaletteIndex(palette, colour, range); alpha is ignored.
    int nearest(uint32_t colour, PaletteRange range) const;
    // nearest() of four colours, in about the time of two.
    void nearest4(const uint32_t colours[4], PaletteRange range, int out[4]) const;

private:
    const VoxPalette& palette_;
    float linear_[256];
    float labL_[256 + 4], labA_[256 + 4], labB_[256 + 4];
};
