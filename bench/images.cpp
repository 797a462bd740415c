// Generators of photograph-like and scanned-page-like images. What matters for
// a benchmark is that the compressors see what they see in real files: long
// smooth runs broken by sensor noise and edges in a photo (so LZW gains little
// without the predictor and some with it), and mostly white rows with short
// black runs on a page (so PackBits and Modified Huffman gain a lot).
#include "bench/images.h"

#include <math.h>

#include <algorithm>
#include <vector>

namespace {

struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint64_t Next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    double Uniform() { return (double)(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Range(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    uint32_t Below(uint32_t n) { return (uint32_t)(Next() % n); }
};

uint32_t Hash2(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x85EBCA6Bu;
    h ^= h >> 16;
    return h;
}

// One object of the scene: a disk or a box with its own colour, a light
// gradient across it, and optionally a fine texture (foliage, fabric).
struct Shape {
    bool disk;
    double cx, cy, rx, ry;
    double color[3];
    double shadeX, shadeY; // change of brightness per pixel
    bool textured;
};

// The x-interval a shape covers on row y; false when it misses the row.
bool ShapeSpan(const Shape &s, double y, double *x0, double *x1)
{
    double dy = y - s.cy;
    if (dy < -s.ry || dy > s.ry)
        return false;
    double half = s.rx;
    if (s.disk)
        half = s.rx * sqrt(std::max(0.0, 1.0 - (dy * dy) / (s.ry * s.ry)));
    *x0 = s.cx - half;
    *x1 = s.cx + half;
    return true;
}

uint8_t Clamp255(double v)
{
    if (v <= 0)
        return 0;
    if (v >= 255)
        return 255;
    return (uint8_t)(v + 0.5);
}

} // namespace

TestImage MakePhotoImage(uint32_t width, uint32_t height, uint32_t samples, uint32_t seed)
{
    TestImage image;
    image.width = width;
    image.height = height;
    image.bitsPerSample = 8;
    image.samples = samples;
    image.photometric = samples == 3 ? 2 : 1;
    image.pixels.resize((size_t)image.RowBytes() * height);

    Rng rng(seed);
    const double w = width, h = height;
    const double horizon = h * rng.Range(0.35, 0.55);
    double sky[2][3], ground[2][3];
    for (int c = 0; c < 3; c++) {
        sky[0][c] = rng.Range(120, 200) + (c == 2 ? 40 : 0);
        sky[1][c] = sky[0][c] + rng.Range(20, 50);
        ground[0][c] = rng.Range(50, 120) + (c == 1 ? 20 : 0);
        ground[1][c] = ground[0][c] * rng.Range(0.5, 0.8);
    }

    std::vector<Shape> shapes(30);
    for (Shape &s : shapes) {
        s.disk = rng.Below(2) == 0;
        s.cx = rng.Range(0, w);
        s.cy = rng.Range(horizon * 0.6, h);
        double size = std::min(w, h) * rng.Range(0.03, 0.22);
        s.rx = size * rng.Range(0.6, 1.6);
        s.ry = size * rng.Range(0.6, 1.6);
        double base = rng.Range(30, 220);
        for (double &c : s.color)
            c = std::clamp(base + rng.Range(-60, 60), 5.0, 250.0);
        s.shadeX = rng.Range(-40, 40) / s.rx;
        s.shadeY = rng.Range(-40, 40) / s.ry;
        s.textured = rng.Below(4) == 0;
    }
    std::sort(shapes.begin(), shapes.end(), [](const Shape &a, const Shape &b) { return a.cy < b.cy; });

    // Large-scale light falloff, separable so that each pixel costs a product.
    std::vector<double> lightX(width), lightY(height);
    double fx = rng.Range(0.7, 1.8), fy = rng.Range(0.5, 1.3), px = rng.Range(0, 6.3), py = rng.Range(0, 6.3);
    for (uint32_t x = 0; x < width; x++)
        lightX[x] = 0.16 * sin(6.2832 * fx * x / w + px);
    for (uint32_t y = 0; y < height; y++)
        lightY[y] = cos(6.2832 * fy * y / h + py);

    std::vector<double> row((size_t)width * 3);
    for (uint32_t y = 0; y < height; y++) {
        const bool isSky = y < horizon;
        const double t = isSky ? y / horizon : (y - horizon) / (h - horizon);
        const double(*band)[3] = isSky ? sky : ground;
        for (uint32_t x = 0; x < width; x++)
            for (int c = 0; c < 3; c++)
                row[(size_t)x * 3 + c] = band[0][c] + (band[1][c] - band[0][c]) * t;
        if (!isSky) {
            // Grass or gravel: a coarse texture over the ground.
            for (uint32_t x = 0; x < width; x++) {
                double v = (double)(Hash2(x / 4, y / 3, seed) & 31) - 16;
                for (int c = 0; c < 3; c++)
                    row[(size_t)x * 3 + c] += v * 0.6;
            }
        }
        for (const Shape &s : shapes) {
            double x0, x1;
            if (!ShapeSpan(s, y, &x0, &x1))
                continue;
            uint32_t a = (uint32_t)std::max(0.0, ceil(x0));
            uint32_t b = (uint32_t)std::min(w, floor(x1) + 1);
            double shadeRow = s.shadeY * (y - s.cy);
            for (uint32_t x = a; x < b; x++) {
                double v = shadeRow + s.shadeX * (x - s.cx);
                if (s.textured)
                    v += (double)(Hash2(x / 2, y / 2, seed + 7) % 25) - 12;
                for (int c = 0; c < 3; c++)
                    row[(size_t)x * 3 + c] = s.color[c] + v;
            }
        }
        uint8_t *out = image.pixels.data() + (size_t)y * image.RowBytes();
        for (uint32_t x = 0; x < width; x++) {
            double light = 1.0 + lightX[x] * lightY[y];
            uint64_t r = rng.Next();
            // Sensor noise: triangular, a few levels wide, partly shared by the channels.
            double shared = (double)((r & 7) + ((r >> 3) & 7)) - 7.0;
            double v[3];
            for (int c = 0; c < 3; c++) {
                double own = (double)(((r >> (8 + 6 * c)) & 3) + ((r >> (11 + 6 * c)) & 3)) - 3.0;
                v[c] = row[(size_t)x * 3 + c] * light + shared * 0.5 + own * 0.7;
            }
            if (samples == 3) {
                out[x * 3 + 0] = Clamp255(v[0]);
                out[x * 3 + 1] = Clamp255(v[1]);
                out[x * 3 + 2] = Clamp255(v[2]);
            } else {
                out[x] = Clamp255(0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]);
            }
        }
    }
    return image;
}

namespace {

// A page drawn one byte per pixel (1 = ink), packed to bits at the end.
struct Canvas {
    int width, height;
    std::vector<uint8_t> ink;
    Rng *rng;

    // A horizontal run of ink whose ends wander by a pixel now and then, as
    // the edges of thresholded scans do.
    void Span(int y, int x0, int x1)
    {
        if (y < 0 || y >= height)
            return;
        uint64_t r = rng->Next();
        x0 += (int)(r & 3) == 0 ? -1 : ((r & 3) == 1 ? 1 : 0);
        x1 += (int)((r >> 2) & 3) == 0 ? -1 : (((r >> 2) & 3) == 1 ? 1 : 0);
        x0 = std::max(x0, 0);
        x1 = std::min(x1, width);
        if (x0 < x1)
            std::fill(ink.begin() + (size_t)y * width + x0, ink.begin() + (size_t)y * width + x1, 1);
    }
    void Box(int x0, int y0, int x1, int y1)
    {
        for (int y = y0; y < y1; y++)
            Span(y, x0, x1);
    }
    // An elliptical ring of the given stroke width.
    void Ring(double cx, double cy, double rx, double ry, double stroke)
    {
        double irx = std::max(0.0, rx - stroke), iry = std::max(0.0, ry - stroke);
        for (int y = (int)floor(cy - ry); y <= (int)ceil(cy + ry); y++) {
            double dy = y - cy;
            if (fabs(dy) > ry)
                continue;
            double outer = rx * sqrt(1.0 - dy * dy / (ry * ry));
            if (fabs(dy) >= iry || irx <= 0) {
                Span(y, (int)(cx - outer), (int)(cx + outer));
            } else {
                double inner = irx * sqrt(1.0 - dy * dy / (iry * iry));
                Span(y, (int)(cx - outer), (int)(cx - inner));
                Span(y, (int)(cx + inner), (int)(cx + outer));
            }
        }
    }
    // A slanted stroke from (x0, y0) to (x1, y1), y0 < y1.
    void Slant(double x0, int y0, double x1, int y1, int stroke)
    {
        for (int y = y0; y < y1; y++) {
            double x = x0 + (x1 - x0) * (y - y0) / std::max(1, y1 - y0);
            Span(y, (int)x, (int)x + stroke);
        }
    }
};

// One glyph-like mark in a box gw wide whose baseline is at y, made of the
// strokes letters are made of.
void DrawGlyph(Canvas *page, Rng *rng, int x, int y, int gw, int xHeight, int ascender, int descender, int stroke)
{
    int kind = (int)rng->Below(9);
    int top = y - xHeight;
    switch (kind) {
    case 0: // o
        page->Ring(x + gw / 2.0, y - xHeight / 2.0, gw / 2.0, xHeight / 2.0, stroke);
        break;
    case 1: // l
        page->Box(x + gw / 3, y - ascender, x + gw / 3 + stroke, y);
        break;
    case 2: // n
        page->Box(x, top, x + stroke, y);
        page->Box(x, top, x + gw, top + stroke);
        page->Box(x + gw - stroke, top, x + gw, y);
        break;
    case 3: // i
        page->Box(x + gw / 3, top, x + gw / 3 + stroke, y);
        page->Box(x + gw / 3, top - 2 * stroke, x + gw / 3 + stroke, top - stroke);
        break;
    case 4: // p
        page->Box(x, top, x + stroke, y + descender);
        page->Ring(x + gw / 2.0, y - xHeight / 2.0, gw / 2.0, xHeight / 2.0, stroke);
        break;
    case 5: // e
        page->Ring(x + gw / 2.0, y - xHeight / 2.0, gw / 2.0, xHeight / 2.0, stroke);
        page->Box(x, y - xHeight / 2 - stroke / 2, x + gw, y - xHeight / 2 + (stroke + 1) / 2);
        break;
    case 6: // v
        page->Slant(x, top, x + gw / 2.0 - stroke / 2.0, y, stroke);
        page->Slant(x + gw - stroke, top, x + gw / 2.0 - stroke / 2.0, y, stroke);
        break;
    case 7: // t
        page->Box(x + gw / 3, y - ascender * 4 / 5, x + gw / 3 + stroke, y);
        page->Box(x, top, x + gw * 3 / 4, top + stroke);
        break;
    default: // m
        page->Box(x, top, x + stroke, y);
        page->Box(x, top, x + gw * 3 / 2, top + stroke);
        page->Box(x + gw * 3 / 4 - stroke / 2, top, x + gw * 3 / 4 + (stroke + 1) / 2, y);
        page->Box(x + gw * 3 / 2 - stroke, top, x + gw * 3 / 2, y);
        break;
    }
}

// Lays out one line of words from left to right, as far as fits;
// lengthFraction < 1 ends the line early (the last line of a paragraph).
void DrawTextLine(Canvas *page, Rng *rng, int left, int right, int baseline, double pitch, double lengthFraction,
                  bool bold)
{
    int xHeight = std::max(2, (int)(pitch * (bold ? 0.32 : 0.24)));
    int ascender = std::max(3, (int)(pitch * (bold ? 0.48 : 0.36)));
    int descender = std::max(1, (int)(pitch * 0.14));
    int stroke = std::max(1, (int)(pitch * (bold ? 0.11 : 0.07)));
    int space = std::max(2, (int)(pitch * 0.3));
    int end = left + (int)((right - left) * lengthFraction);
    int x = left;
    for (;;) {
        int letters = 1 + (int)rng->Below(9);
        std::vector<int> widths(letters);
        int wordWidth = 0;
        for (int &gw : widths) {
            gw = std::max(2, (int)(pitch * (bold ? 0.38 : 0.28) * rng->Range(0.7, 1.3)));
            wordWidth += gw + std::max(1, (int)(pitch * 0.06));
        }
        if (x + wordWidth > end)
            break;
        for (int gw : widths) {
            DrawGlyph(page, rng, x, baseline, gw, xHeight, ascender, descender, stroke);
            x += gw + std::max(1, (int)(pitch * 0.06));
        }
        x += space;
    }
}

} // namespace

TestImage MakeDocumentPage(uint32_t width, uint32_t height, uint32_t seed)
{
    Rng rng(seed);
    Canvas page{(int)width, (int)height, std::vector<uint8_t>((size_t)width * height, 0), &rng};

    // Letter page at 600 dpi: 1-inch margins, 12-point lines (6 to the inch).
    const double sx = width / 5100.0, sy = height / 6600.0;
    const int left = (int)(600 * sx), right = (int)width - (int)(600 * sx);
    const int top = (int)(600 * sy), bottom = (int)height - (int)(600 * sy);
    const double pitch = std::max(8.0, 100 * sy);

    double y = top + pitch * 1.8;
    DrawTextLine(&page, &rng, left + (right - left) / 5, right, (int)y, pitch * 1.8, 0.7, true);
    y += pitch * 2.5;
    while (y + pitch < bottom) {
        int lines = 4 + (int)rng.Below(9);
        for (int i = 0; i < lines && y + pitch < bottom; i++) {
            int indent = i == 0 ? (int)(pitch * 1.2) : 0;
            double fraction = i == lines - 1 ? rng.Range(0.2, 0.9) : 1.0;
            DrawTextLine(&page, &rng, left + indent, right, (int)y, pitch, fraction, false);
            y += pitch;
        }
        y += pitch * 0.6;
    }
    // Page number, and dust the scanner picked up.
    DrawTextLine(&page, &rng, (int)width / 2 - (int)pitch, (int)width / 2 + (int)pitch, (int)(height - 300 * sy),
                 pitch, 1.0, false);
    for (int i = 0; i < 40; i++) {
        int dx = (int)rng.Below(width), dy = (int)rng.Below(height), size = 1 + (int)rng.Below(3);
        page.Box(dx, dy, dx + size, dy + size);
    }

    TestImage image;
    image.width = width;
    image.height = height;
    image.bitsPerSample = 1;
    image.samples = 1;
    image.photometric = 0;
    const uint32_t rowBytes = image.RowBytes();
    image.pixels.assign((size_t)rowBytes * height, 0);
    for (uint32_t py = 0; py < height; py++) {
        const uint8_t *in = page.ink.data() + (size_t)py * width;
        uint8_t *out = image.pixels.data() + (size_t)py * rowBytes;
        for (uint32_t px = 0; px < width; px++)
            if (in[px])
                out[px >> 3] |= (uint8_t)(0x80 >> (px & 7));
    }
    return image;
}
