// CCITT Group 3 and 4 rows: each row is decoded into its changing elements,
// one-dimensionally from the T.4 run codes or two-dimensionally against the
// previous row's changes, then drawn from them. Reads no byte beyond available,
// writes only the row's (width + 7) / 8 bytes and the carry's lists.
#include "decode/fax.h"

#include "decode/t4_reader.h"

enum : int32_t { kRowOutOfData = 0, kRowInvalid = -1, kRowTooLong = -2, kRowStripEnds = -3 };

T4Code LookUpFaxMode(uint32_t next13Bits)
{
    uint16_t e = kModeLookup.entry[next13Bits & ((1u << kLookupBits) - 1)];
    return T4Code{EntryValue(e), EntryBits(e)};
}

uint32_t FaxChangeCapacity(uint32_t width, uint32_t codedBytes)
{
    uint64_t most = 8 * (uint64_t)codedBytes;
    if (most > width)
        most = width;
    return (uint32_t)most + 3;
}

void ResetRowCarry(RowCarry *carry, uint32_t width)
{
    carry->bitOffset = 0;
    carry->reference[0] = carry->reference[1] = carry->reference[2] = width;
}

static int32_t RunFailure(RunStatus s)
{
    return s == kRunOutOfData ? kRowOutOfData : s == kRunTooLong ? kRowTooLong : kRowInvalid;
}

// The changes of a row, in increasing order: where a pixel differs from the
// one before it (pixel 0 from an imaginary white pixel). A zero-length run
// would repeat the last change: the two cancel, so the list stays strictly
// increasing and its length's parity is the colour being coded.
struct Changes {
    uint32_t *at;
    uint32_t count;
    uint32_t room; // entries usable before the three closing ones
};

static inline bool AddChange(Changes *c, uint32_t x)
{
    if (c->count > 0 && c->at[c->count - 1] == x) {
        c->count--;
        return true;
    }
    if (c->count == c->room)
        return false;
    c->at[c->count++] = x;
    return true;
}

// T.4 one-dimensional coding: white and black runs in turn from a white one.
static int32_t DecodeOneD(BitReader *r, uint32_t width, Changes *c)
{
    uint32_t a0 = 0;
    for (bool black = false;; black = !black) {
        uint32_t run = 0;
        RunStatus s = DecodeRun(r, black ? kBlackLookup : kWhiteLookup, width - a0, &run, false);
        if (s != kRunDone)
            return RunFailure(s); // an EOL here ends the row short: damage
        a0 += run;
        if (a0 == width)
            return (int32_t)width;
        if (!AddChange(c, a0))
            return kRowTooLong;
    }
}

// T.4 two-dimensional coding (and T.6): a0 the last change coded (-1 before
// the first), b1 the first change of the reference row right of a0 that
// changes to the colour opposite the current one, b2 the change after it. The
// reference changes alternate in colour, so b1 lies at an index of the
// current colour's parity; three closing entries of width stop every search.
static int32_t DecodeTwoD(BitReader *r, uint32_t width, const uint32_t *ref, Changes *c, bool group4)
{
    int64_t a0 = -1;
    uint32_t colour = 0; // 0 white, 1 black
    uint32_t i = 0;      // index of b1 in ref; its parity is the colour
    while (a0 < (int64_t)width) {
        while ((int64_t)ref[i] <= a0 && ref[i] < width)
            i += 2;
        const uint32_t b1 = ref[i], b2 = ref[i + 1];
        Refill(r);
        const uint16_t e = kModeLookup.entry[r->acc >> (64 - kLookupBits)];
        const uint32_t bits = EntryBits(e);
        if (bits > r->count)
            return kRowOutOfData;
        TakeBits(r, bits);
        const int32_t mode = EntryValue(e);
        if (mode <= kT4Vertical0 + 3 && mode >= 0) {
            const int64_t a1 = (int64_t)b1 + mode - kT4Vertical0;
            if (a1 < 0 || a1 < a0 || a1 > (int64_t)width)
                return kRowTooLong;
            if (a1 < (int64_t)width && !AddChange(c, (uint32_t)a1))
                return kRowTooLong;
            a0 = a1;
            colour ^= 1;
            i = i > 0 ? i - 1 : 1; // the first index of the new parity that can lie right of a1
        } else if (mode == kT4Pass) {
            a0 = b2; // b2 <= width: the pixels up to b2 keep the current colour
            i += 2;
        } else if (mode == kT4Horizontal) {
            const uint32_t start = a0 < 0 ? 0 : (uint32_t)a0;
            uint32_t run1 = 0, run2 = 0;
            RunStatus s = DecodeRun(r, colour ? kBlackLookup : kWhiteLookup, width - start, &run1, false);
            if (s != kRunDone)
                return RunFailure(s);
            s = DecodeRun(r, colour ? kWhiteLookup : kBlackLookup, width - start - run1, &run2, false);
            if (s != kRunDone)
                return RunFailure(s);
            const uint32_t a1 = start + run1, a2 = a1 + run2;
            if (a1 < width && !AddChange(c, a1))
                return kRowTooLong;
            if (a2 < width && !AddChange(c, a2))
                return kRowTooLong;
            a0 = a2;
        } else if (mode == kT4EndOfLine && group4 && a0 < 0) {
            return kRowStripEnds; // T.6 EOFB, or an EOL where a row would begin
        } else {
            return kRowInvalid; // extension codes, EOLs inside a row, invalid strings
        }
    }
    return (int32_t)width;
}

// The 0 bits that begin the reader's real bits, at most all of them.
static inline uint32_t LeadingZeros(const BitReader *r)
{
    uint32_t zeros = r->acc == 0 ? 64 : (uint32_t)__builtin_clzll(r->acc);
    return zeros < r->count ? zeros : r->count;
}

// The EOLs before a Group 3 row: eleven or more 0 bits (fill bits and the
// EOL's own) and a 1, then in two-dimensional coding the tag bit, 1 for a
// one-dimensional row. *tag is the last EOL's tag, or -1 when none precedes.
// Returns 1 where the row's codes begin.
static int32_t SkipEndOfLines(BitReader *r, bool twoD, int32_t *tag)
{
    *tag = -1;
    for (;;) {
        Refill(r);
        uint32_t zeros = LeadingZeros(r);
        if (zeros < 11)
            return zeros < r->count ? 1 : kRowOutOfData; // no T.4 code begins with 11 zeros
        // Any number of fill bits: every step takes all the bits held or ends.
        while ((zeros = LeadingZeros(r)) == r->count) {
            TakeBits(r, r->count);
            Refill(r);
            if (r->count == 0)
                return kRowOutOfData;
        }
        TakeBits(r, zeros + 1);
        if (twoD) {
            Refill(r);
            if (r->count == 0)
                return kRowOutOfData;
            *tag = (int32_t)(r->acc >> 63);
            TakeBits(r, 1);
        } else {
            *tag = 1;
        }
    }
}

int32_t DecodeFaxRow(uint8_t *base, uint32_t *position, uint32_t outputOffset, uint32_t available, uint32_t width,
                     RowCarry *carry)
{
    if (available == 0)
        return kRowOutOfData;
    BitReader r = {base, *position, *position + available, 0, 0, 0};
    Refill(&r);
    if (r.count < carry->bitOffset + 1)
        return kRowOutOfData;
    TakeBits(&r, carry->bitOffset);

    bool twoD = carry->mode == kFaxGroup4;
    if (carry->mode != kFaxGroup4) {
        int32_t tag;
        int32_t rc = SkipEndOfLines(&r, carry->mode == kFaxGroup3TwoD, &tag);
        if (rc <= 0)
            return rc;
        // T.4 two-dimensional coding tags every row through the EOL before it.
        if (carry->mode == kFaxGroup3TwoD && tag < 0)
            return kRowInvalid;
        twoD = tag == 0;
    }
    Changes c = {carry->coding, 0, carry->capacity - 3};
    int32_t rc = twoD ? DecodeTwoD(&r, width, carry->reference, &c, carry->mode == kFaxGroup4)
                      : DecodeOneD(&r, width, &c);
    if (rc != (int32_t)width)
        return rc;

    uint8_t *row = base + outputOffset;
    const uint32_t rowBytes = width / 8 + (width % 8 != 0);
    memset(row, 0, rowBytes);
    for (uint32_t k = 0; k < c.count; k += 2) {
        const uint32_t end = k + 1 < c.count ? c.at[k + 1] : width;
        SetBlackRun(row, rowBytes, c.at[k], end - c.at[k]);
    }
    c.at[c.count] = c.at[c.count + 1] = c.at[c.count + 2] = width;
    carry->coding = carry->reference;
    carry->reference = c.at;
    const uint64_t bits = r.taken;
    *position += (uint32_t)(bits / 8);
    carry->bitOffset = (uint32_t)(bits % 8);
    return (int32_t)width;
}
