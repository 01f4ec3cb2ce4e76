#pragma once
// A quick first look at a progressive JPEG: the DC coefficients of its first
// scan, read by a small decoder of our own for just the rows a view needs.
// libjpeg cannot show a progressive file before it has set up coefficient
// memory for the whole picture, which on a big scan takes seconds.
#include <QImage>
#include <QSize>
#include <array>
#include <cstdint>
#include <vector>

namespace kk {

class TInput;

struct TDcComponent {
    int Role;  // 0, 1, 2: Y, Cb, Cr (or R, G, B); the component's place in the frame
    int H, V;  // sampling factors
    int WidthInBlocks, HeightInBlocks;
    std::uint16_t Q0;  // the DC step of its quantisation table
    // Its DC Huffman table as the file gives it: codes per length 1..16
    // (Bits[0] unused), then the symbols.
    std::array<std::uint8_t, 17> Bits;
    std::array<std::uint8_t, 256> Values;
};

// A first scan that carries the DC coefficients (no refinement, spectral
// selection 0..0) of every component of the frame.
struct TDcScan {
    int Width, Height;
    int MaxH, MaxV;
    int RestartInterval;  // in MCUs; 0: none
    int Al;               // successive approximation: the bits left out
    bool Rgb;             // three components are R, G, B, not Y, Cb, Cr
    std::vector<TDcComponent> Components;  // in scan order
    std::uint64_t DataStart;               // the entropy-coded data's offset in the input
};

// The top-left blockColumns x blockRows blocks of the picture at one
// pixel a block (an eighth of the size), each in its DC colour, or fewer
// where the picture ends. Null as below.
QImage DcBlocks(const TInput& in, const TDcScan& scan, int blockColumns, int blockRows);

// The top-left view (at most columns x rows, within the picture) in full
// size, each 8 x 8 block in its DC colour, smoothly blended. Null when the
// scan's tables are unusable or the memory cannot be had; damaged data
// gives a damaged look, never a failure. Its time is bounded by the view's
// rows times the picture's width.
QImage DcFirstLook(const TInput& in, const TDcScan& scan, int columns, int rows);

}  // namespace kk
