// Records the GDI calls that the band output makes, for a table of generated
// cases, into memory metafiles and prints one line per case with the size and
// a hash of the metafile's bytes. Built twice from this one source: for Windows
// (run under Wine, the screen as the reference device) and natively on the
// portable layer (a described 96 dpi, 32-bit device). The Windows suite diffs
// the two outputs, so any difference in records, stretching or colour
// conversion between Wine's GDI and ours shows as a named case.
//   gdi-probe            one line per case
//   gdi-probe --dump N   also the records of case N in hex
//   gdi-probe --device   only what the reference device reports
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/portable/testing.h"
#endif

namespace {

// A fixed generator, so that both builds make the same cases.
struct Random {
    uint32_t state;
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

struct Dib {
    std::vector<uint8_t> info; // BITMAPINFOHEADER and colour table
    std::vector<uint8_t> bits;
    const BITMAPINFO *Info() const { return reinterpret_cast<const BITMAPINFO *>(info.data()); }
};

// A bottom-up DIB of w x h pixels at bpp bits with random bits; colour tables
// random (or the given entries), biClrUsed and biSizeImage set as the filter
// sets them.
Dib MakeDib(Random *rng, int w, int h, int bpp, const std::vector<uint32_t> &table = {})
{
    Dib d;
    int colours = bpp <= 8 ? 1 << bpp : 0;
    d.info.assign(sizeof(BITMAPINFOHEADER) + 4 * (size_t)colours, 0);
    BITMAPINFOHEADER *bh = reinterpret_cast<BITMAPINFOHEADER *>(d.info.data());
    size_t stride = (((size_t)w * bpp + 31) / 32) * 4;
    bh->biSize = sizeof(BITMAPINFOHEADER);
    bh->biWidth = w;
    bh->biHeight = h;
    bh->biPlanes = 1;
    bh->biBitCount = (WORD)bpp;
    bh->biCompression = BI_RGB;
    bh->biSizeImage = (DWORD)(stride * h);
    bh->biXPelsPerMeter = 0;
    bh->biYPelsPerMeter = 0;
    bh->biClrUsed = (DWORD)colours;
    bh->biClrImportant = 0;
    uint8_t *rgb = d.info.data() + sizeof(BITMAPINFOHEADER);
    for (int i = 0; i < colours; i++) {
        uint32_t c = i < (int)table.size() ? table[i] : rng->Next() & 0xFFFFFF;
        rgb[4 * i + 0] = (uint8_t)c;         // blue
        rgb[4 * i + 1] = (uint8_t)(c >> 8);  // green
        rgb[4 * i + 2] = (uint8_t)(c >> 16); // red
    }
    d.bits.resize(stride * h);
    for (uint8_t &b : d.bits)
        b = (uint8_t)rng->Next();
    return d;
}

uint64_t Fnv1a(const std::vector<uint8_t> &bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

std::vector<uint8_t> CloseAndTake(HDC hdcMeta)
{
    std::vector<uint8_t> bytes;
    HMETAFILE hmf = CloseMetaFile(hdcMeta);
    if (!hmf)
        return bytes;
    UINT size = GetMetaFileBitsEx(hmf, 0, nullptr);
    bytes.resize(size);
    if (size && GetMetaFileBitsEx(hmf, size, bytes.data()) != size)
        bytes.clear();
    DeleteMetaFile(hmf);
    return bytes;
}

// The scaled band path: stretch the DIB into a w x h bitmap of a memory DC
// (1-bit or compatible with the reference device), copy it into a metafile.
std::vector<uint8_t> StretchThroughMemoryBitmap(HDC hdcRef, const Dib &dib, int w, int h, bool monochrome,
                                                bool colorOnColor, std::string *returns)
{
    HDC hdcMeta = CreateMetaFileA(nullptr);
    HDC hdcMem = CreateCompatibleDC(hdcRef);
    HBITMAP bitmap = monochrome ? CreateBitmap(w, h, 1, 1, nullptr) : CreateCompatibleBitmap(hdcRef, w, h);
    if (!hdcMeta || !hdcMem || !bitmap) {
        fprintf(stderr, "gdi-probe: GDI object creation failed\n");
        exit(1);
    }
    HGDIOBJ old = SelectObject(hdcMem, bitmap);
    if (colorOnColor)
        SetStretchBltMode(hdcMem, COLORONCOLOR);
    const BITMAPINFOHEADER &bh = dib.Info()->bmiHeader;
    int stretched = StretchDIBits(hdcMem, 0, 0, w, h, 0, 0, bh.biWidth, bh.biHeight, dib.bits.data(), dib.Info(),
                                  DIB_RGB_COLORS, SRCCOPY);
    BOOL blitted = BitBlt(hdcMeta, 0, 3, w, h, hdcMem, 0, 0, SRCCOPY);
    *returns = "StretchDIBits " + std::to_string(stretched) + ", BitBlt " + std::to_string(blitted);
    SelectObject(hdcMem, old);
    DeleteObject(bitmap);
    DeleteDC(hdcMem);
    return CloseAndTake(hdcMeta);
}

// The unscaled path and the metafile DC's own state: window, stretch mode,
// palettes selected (twice, then the default one) and a DIB drawn directly.
std::vector<uint8_t> RecordDirect(Random *rng, int bpp, int w, int h, std::string *returns)
{
    HDC hdcMeta = CreateMetaFileA(nullptr);
    SetWindowOrgEx(hdcMeta, 0, 0, nullptr);
    SetWindowExtEx(hdcMeta, w, h, nullptr);
    SetStretchBltMode(hdcMeta, COLORONCOLOR);
    std::vector<uint8_t> logical(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
    LOGPALETTE *lp = reinterpret_cast<LOGPALETTE *>(logical.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = (WORD)(1 + rng->Below(256));
    for (int i = 0; i < lp->palNumEntries; i++) {
        uint32_t c = rng->Next();
        lp->palPalEntry[i].peRed = (BYTE)c;
        lp->palPalEntry[i].peGreen = (BYTE)(c >> 8);
        lp->palPalEntry[i].peBlue = (BYTE)(c >> 16);
        lp->palPalEntry[i].peFlags = 0;
    }
    HPALETTE palette = CreatePalette(lp);
    HPALETTE stock = (HPALETTE)GetStockObject(DEFAULT_PALETTE);
    SelectPalette(hdcMeta, palette, TRUE);
    RealizePalette(hdcMeta);
    Dib dib = MakeDib(rng, w, h, bpp);
    int drawn = StretchDIBits(hdcMeta, 0, 0, w, h, 0, 0, w, h, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
    *returns = "StretchDIBits " + std::to_string(drawn);
    SelectPalette(hdcMeta, stock, TRUE);
    SelectPalette(hdcMeta, palette, TRUE);
    RealizePalette(hdcMeta);
    SelectPalette(hdcMeta, stock, TRUE);
    DeleteObject(palette);
    return CloseAndTake(hdcMeta);
}

// A DIB of no rows drawn into the metafile with a height of 0: what GDI
// records and answers for it (band output itself never draws one).
std::vector<uint8_t> RecordNoRows(Random *rng, int bpp, int w, std::string *returns)
{
    HDC hdcMeta = CreateMetaFileA(nullptr);
    Dib dib = MakeDib(rng, w, 1, bpp);
    reinterpret_cast<BITMAPINFOHEADER *>(dib.info.data())->biHeight = 0;
    reinterpret_cast<BITMAPINFOHEADER *>(dib.info.data())->biSizeImage = 0;
    int drawn = StretchDIBits(hdcMeta, 0, 7, w, 0, 0, 0, w, 0, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
    *returns = "StretchDIBits " + std::to_string(drawn);
    return CloseAndTake(hdcMeta);
}

void DumpRecords(const std::vector<uint8_t> &m)
{
    size_t at = 18;
    while (at + 6 <= m.size()) {
        uint32_t words = m[at] | (m[at + 1] << 8) | (m[at + 2] << 16) | ((uint32_t)m[at + 3] << 24);
        printf("  record %04X, %u words:", m[at + 4] | (m[at + 5] << 8), words);
        for (size_t i = at + 6; i < at + 2 * (size_t)words && i < m.size() && i < at + 6 + 96; i++)
            printf(" %02x", m[i]);
        printf("\n");
        if (words < 3)
            break;
        at += 2 * (size_t)words;
    }
}

} // namespace

int main(int argc, char **argv)
{
    int dump = -1;
    bool deviceOnly = argc == 2 && !strcmp(argv[1], "--device");
    if (argc == 3 && !strcmp(argv[1], "--dump"))
        dump = atoi(argv[2]);
    else if (argc != 1 && !deviceOnly) {
        fprintf(stderr, "usage: gdi-probe [--dump N | --device]\n");
        return 2;
    }
#ifdef _WIN32
    HDC hdcRef = GetDC(nullptr);
#else
    ReferenceDeviceSettings settings = {96, 96, 1, 32};
    HDC hdcRef = CreateReferenceDC(&settings);
#endif
    if (!hdcRef) {
        fprintf(stderr, "gdi-probe: no reference device\n");
        return 1;
    }
    printf("reference device: %d x %d dpi, %d plane(s), %d bits%s\n", GetDeviceCaps(hdcRef, LOGPIXELSX),
           GetDeviceCaps(hdcRef, LOGPIXELSY), GetDeviceCaps(hdcRef, PLANES), GetDeviceCaps(hdcRef, BITSPIXEL),
           (GetDeviceCaps(hdcRef, RASTERCAPS) & RC_PALETTE) ? ", palette" : "");
    if (deviceOnly)
        return 0;

    Random rng = {20240611u};
    int index = 0;
    // Each line also gives what the drawing calls returned, so that the
    // filter judges their success by what both GDIs really return.
    std::string returns;
    auto report = [&](const char *family, const std::string &what, const std::vector<uint8_t> &m) {
        printf("%d %s %s: %zu bytes, hash %016llx; %s\n", index, family, what.c_str(), m.size(),
               (unsigned long long)Fnv1a(m), returns.c_str());
        if (index == dump)
            DumpRecords(m);
        index++;
    };
    auto size = [&](int bound) { return 1 + (int)rng.Below((uint32_t)bound); };

    // Records of the metafile DC itself, every DIB depth the filter draws.
    static const int kDepths[4] = {1, 4, 8, 24};
    for (int bpp : kDepths)
        for (int i = 0; i < 3; i++) {
            int w = size(40), h = size(12);
            report("direct", std::to_string(bpp) + " bits " + std::to_string(w) + "x" + std::to_string(h),
                   RecordDirect(&rng, bpp, w, h, &returns));
        }

    for (int bpp : kDepths) {
        int w = size(40);
        report("no rows", std::to_string(bpp) + " bits " + std::to_string(w) + "x0", RecordNoRows(&rng, bpp, w, &returns));
    }

    // Stretching with COLORONCOLOR into a bitmap of the reference device:
    // enlarging and reducing, each direction on its own.
    for (int bpp : kDepths)
        for (int i = 0; i < 24; i++) {
            int sw = size(48), sh = size(48), dw = size(48), dh = size(48);
            Dib dib = MakeDib(&rng, sw, sh, bpp);
            char what[96];
            snprintf(what, sizeof what, "%d bits %dx%d -> %dx%d", bpp, sw, sh, dw, dh);
            report("device", what, StretchThroughMemoryBitmap(hdcRef, dib, dw, dh, false, true, &returns));
        }

    // Into a 1-bit bitmap with its default stretch mode (a white pixel of a
    // reduced group survives only when the whole group is white), from bilevel
    // tables both ways round and from colour tables (only the entry nearest to
    // white becomes white).
    for (int i = 0; i < 40; i++) {
        int sw = size(64), sh = size(64), dw = size(64), dh = size(64);
        int kind = i % 4;
        int bpp = kind < 2 ? 1 : (kind == 2 ? 4 : 8);
        std::vector<uint32_t> table;
        if (kind == 0)
            table = {0x000000, 0xFFFFFF};
        else if (kind == 1)
            table = {0xFFFFFF, 0x000000};
        Dib dib = MakeDib(&rng, sw, sh, bpp, table);
        char what[96];
        snprintf(what, sizeof what, "%d bits (table %d) %dx%d -> %dx%d", bpp, kind, sw, sh, dw, dh);
        report("mono", what, StretchThroughMemoryBitmap(hdcRef, dib, dw, dh, true, false, &returns));
    }

    // Wide bands, as a scaled import of a wide image makes them.
    for (int i = 0; i < 4; i++) {
        int sw = 900 + size(600), sh = size(6), dw = 900 + size(900), dh = size(8);
        Dib dib = MakeDib(&rng, sw, sh, kDepths[i]);
        char what[96];
        snprintf(what, sizeof what, "%d bits %dx%d -> %dx%d", kDepths[i], sw, sh, dw, dh);
        report("wide", what, StretchThroughMemoryBitmap(hdcRef, dib, dw, dh, kDepths[i] == 1, kDepths[i] != 1,
                                                                 &returns));
    }

#ifdef _WIN32
    ReleaseDC(nullptr, hdcRef);
#else
    DeleteDC(hdcRef);
#endif
    return 0;
}
