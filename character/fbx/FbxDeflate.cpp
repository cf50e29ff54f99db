#include "character/fbx/FbxDeflate.h"

#include <algorithm>
#include <cstring>
#include <libdeflate.h>
#include <vector>

namespace
{
constexpr int kLitLenCodes = 286;
constexpr int kDistCodes = 30;
constexpr int kCodeLengthCodes = 19;
constexpr int kEndOfBlock = 256;
constexpr size_t kMaxCopy = 258;
constexpr size_t kWindow = 32768;

struct Code
{
    uint16_t symbol;
    uint8_t extraBits;
    uint16_t extra;
};

// The length code of each copy length (3 to 258) and the distance code of
// each distance (1 to 32768), with their extra bits.
struct CodeTables
{
    Code lengths[kMaxCopy + 1];
    uint8_t lengthExtraBits[kLitLenCodes] = {};
    uint8_t distanceExtraBits[kDistCodes] = {};
    CodeTables()
    {
        static const uint16_t base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const uint8_t bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        for (int length = 3; length <= (int)kMaxCopy; ++length)
        {
            int i = 28;
            while (base[i] > length)
                --i;
            lengths[length] = {(uint16_t)(257 + i), bits[i], (uint16_t)(length - base[i])};
        }
        for (int i = 0; i < 29; ++i)
            lengthExtraBits[257 + i] = bits[i];
        for (int c = 4; c < kDistCodes; ++c)
            distanceExtraBits[c] = (uint8_t)(c / 2 - 1);
    }
};
const CodeTables kCodes;

Code distanceCode(size_t distance)
{
    if (distance <= 4)
        return {(uint16_t)(distance - 1), 0, 0};
    uint32_t d = (uint32_t)distance - 1;
    int b = 31 - __builtin_clz(d);
    return {(uint16_t)(2 * b + ((d >> (b - 1)) & 1)), (uint8_t)(b - 1), (uint16_t)(d & ((1u << (b - 1)) - 1))};
}

using Sequence = FbxDeflateSequence;

// The sequences of one block, over the input from begin, and how often each
// code occurs in them, counted as they are added (a pass of its own would
// cost a branch per symbol). The literals after the last copy are pending.
struct SequenceBlock
{
    SequenceBlock(TArray<Sequence>& storage, const uint8_t* data, size_t capacity)
        : items(storage), begin(data), at(data)
    {
        items.resizeForOverwrite((int)capacity);
        clear();
    }

    // the next n bytes of the input as literals
    void literals(size_t n)
    {
        // four tables, so that a byte that comes often (the zero and 0xff
        // bytes of numbers) does not wait for its own count each time
        const uint8_t* p = at;
        size_t i = 0;
        for (; i + 4 <= n; i += 4)
        {
            ++byteFreq[0][p[i]];
            ++byteFreq[1][p[i + 1]];
            ++byteFreq[2][p[i + 2]];
            ++byteFreq[3][p[i + 3]];
        }
        for (; i < n; ++i)
            ++byteFreq[0][p[i]];
        pending += n;
        at += n;
    }
    // one copy of 3 to 258 bytes after the pending literals
    void copy(size_t length, size_t distance)
    {
        Code d = distanceCode(distance);
        items[count++] = Sequence{(uint32_t)pending, (uint8_t)(length - 3), (uint8_t)d.symbol, d.extra};
        ++copyFreq[kCodes.lengths[length].symbol];
        ++distFreq[d.symbol];
        pending = 0;
        at += length;
    }
    bool full() const { return count >= (size_t)items.count(); }
    // the next block, from where this one ends
    void clear()
    {
        begin = at;
        count = 0;
        pending = 0;
        memset(byteFreq, 0, sizeof(byteFreq));
        memset(copyFreq, 0, sizeof(copyFreq));
        memset(distFreq, 0, sizeof(distFreq));
    }

    TArray<Sequence>& items;
    size_t count = 0;
    const uint8_t* begin;
    const uint8_t* at;
    size_t pending = 0;
    uint32_t byteFreq[4][256];
    uint32_t copyFreq[kLitLenCodes];
    uint32_t distFreq[kDistCodes];
};

// The used symbols (in increasing order) by weight, then symbol, into
// sorted. Blocks are small, so their weights are nearly always below 2^16:
// two stable passes of a counting sort by the weight's bytes then cost less
// than a comparison sort of the literal and length codes, which a block
// header would otherwise spend much of its time in.
void sortByWeight(const int* symbols, int used, const uint64_t* weights, int* sorted)
{
    uint64_t heaviest = 0;
    for (int i = 0; i < used; ++i)
        heaviest = std::max(heaviest, weights[symbols[i]]);
    if (heaviest >= 65536 || used <= 32)
    {
        // as plain numbers, several times faster than through a comparison
        // of two tables; the few codes of distances and of the header by
        // insertion, cheaper than the counting passes over 256 places
        uint64_t keys[kLitLenCodes];
        for (int i = 0; i < used; ++i)
            keys[i] = weights[symbols[i]] << 9 | (uint64_t)symbols[i];
        if (used <= 32)
            for (int i = 1; i < used; ++i)
            {
                uint64_t key = keys[i];
                int k = i;
                for (; k > 0 && keys[k - 1] > key; --k)
                    keys[k] = keys[k - 1];
                keys[k] = key;
            }
        else
            std::sort(keys, keys + used);
        for (int i = 0; i < used; ++i)
            sorted[i] = (int)(keys[i] & 511);
        return;
    }
    int low[kLitLenCodes];
    int start[257];
    for (int shift : {0, 8})
    {
        const int* from = shift == 0 ? symbols : low;
        int* to = shift == 0 ? low : sorted;
        memset(start, 0, sizeof(start));
        for (int i = 0; i < used; ++i)
            ++start[((weights[from[i]] >> shift) & 255) + 1];
        for (int b = 1; b < 257; ++b)
            start[b] += start[b - 1];
        for (int i = 0; i < used; ++i)
            to[start[(weights[from[i]] >> shift) & 255]++] = from[i];
    }
}

// Code lengths of at most maxBits for the symbols of freq (0 for unused
// ones) that form a complete prefix code: inflaters refuse incomplete
// literal/length codes. A lone used symbol gets a partner of the same
// length. Too deep a tree is rebuilt from flattened frequencies until it
// fits, which only ever costs a little of the best code's size.
void codeLengths(const uint32_t* freq, int n, int maxBits, uint8_t* lengths)
{
    struct Node
    {
        uint64_t weight;
        int parent;
    };
    Node nodes[2 * kLitLenCodes];
    int symbols[kLitLenCodes], leaves[kLitLenCodes];
    uint64_t weights[kLitLenCodes];
    int used = 0;
    for (int s = 0; s < n; ++s)
    {
        lengths[s] = 0;
        if (freq[s])
        {
            weights[s] = freq[s];
            symbols[used++] = s;
        }
    }
    if (used < 2)
    {
        int a = used ? symbols[0] : 0;
        lengths[a] = 1;
        lengths[a == 0 ? 1 : 0] = 1;
        return;
    }
    for (;;)
    {
        sortByWeight(symbols, used, weights, leaves);
        for (int i = 0; i < used; ++i)
            nodes[i] = {weights[leaves[i]], -1};
        // two queues: the sorted leaves, and the inner nodes in the order
        // they are made (which is by weight as well)
        int leaf = 0, inner = used, made = used;
        auto take = [&]() {
            if (leaf < used && (inner >= made || nodes[leaf].weight <= nodes[inner].weight))
                return leaf++;
            return inner++;
        };
        while (made < 2 * used - 1)
        {
            int a = take(), b = take();
            nodes[made] = {nodes[a].weight + nodes[b].weight, -1};
            nodes[a].parent = nodes[b].parent = made;
            ++made;
        }
        int deepest = 0;
        int depth[2 * kLitLenCodes];
        depth[made - 1] = 0;
        for (int i = made - 2; i >= 0; --i)
        {
            depth[i] = depth[nodes[i].parent] + 1;
            deepest = std::max(deepest, i < used ? depth[i] : 0);
        }
        if (deepest <= maxBits)
        {
            for (int i = 0; i < used; ++i)
                lengths[leaves[i]] = (uint8_t)depth[i];
            return;
        }
        for (int i = 0; i < used; ++i)
            weights[leaves[i]] = (weights[leaves[i]] + 1) / 2;
    }
}

// The 16 bits of a number in reverse order, by bytes from a table.
struct BitReversal
{
    uint8_t bytes[256];
    BitReversal()
    {
        for (int v = 0; v < 256; ++v)
        {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                r |= ((v >> b) & 1) << (7 - b);
            bytes[v] = (uint8_t)r;
        }
    }
    uint32_t of(uint32_t v) const { return (uint32_t)bytes[v & 0xff] << 8 | bytes[(v >> 8) & 0xff]; }
};
const BitReversal kReversed;

// Canonical codes of the lengths, bit-reversed for the LSB-first writer.
void canonicalCodes(const uint8_t* lengths, int n, uint16_t* codes)
{
    // four counts, so that the many codes of one length do not each wait
    // for the count before them
    int counts[4][16] = {};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k)
            ++counts[k][lengths[i + k]];
    for (; i < n; ++i)
        ++counts[0][lengths[i]];
    int count[16];
    for (int bits = 0; bits < 16; ++bits)
        count[bits] = counts[0][bits] + counts[1][bits] + counts[2][bits] + counts[3][bits];
    count[0] = 0;
    int next[16] = {};
    int code = 0;
    for (int bits = 1; bits < 16; ++bits)
    {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int s = 0; s < n; ++s)
    {
        int len = lengths[s];
        if (!len)
        {
            codes[s] = 0;
            continue;
        }
        codes[s] = (uint16_t)(kReversed.of((uint32_t)next[len]++) >> (16 - len));
    }
}

// The code lengths of both alphabets as the run-length coded sequence of
// the block header: symbols 0-15 a length, 16 (repeat the last 3-6 times),
// 17 (3-10 zeros) and 18 (11-138 zeros), each with its repeat count.
struct HeaderRun
{
    uint8_t symbol;
    uint8_t repeat;
};

int runLengthCode(const uint8_t* lengths, int n, HeaderRun* runs)
{
    int out = 0;
    for (int i = 0; i < n;)
    {
        int v = lengths[i], j = i + 1;
        while (j < n && lengths[j] == v)
            ++j;
        int run = j - i;
        if (v == 0)
        {
            while (run >= 11)
            {
                int r = std::min(run, 138);
                runs[out++] = {18, (uint8_t)r};
                run -= r;
            }
            if (run >= 3)
            {
                runs[out++] = {17, (uint8_t)run};
                run = 0;
            }
        }
        else
        {
            runs[out++] = {(uint8_t)v, 1};
            --run;
            while (run >= 3)
            {
                int r = std::min(run, 6);
                runs[out++] = {16, (uint8_t)r};
                run -= r;
            }
        }
        for (; run > 0; --run)
            runs[out++] = {(uint8_t)v, 1};
        i = j;
    }
    return out;
}

const uint8_t kExtraBitsOfHeaderSymbol[kCodeLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 2, 3, 7};
const uint8_t kRepeatBase[kCodeLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 11};
const uint8_t kHeaderOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Bits from the least significant end of each byte, at most 56 at a time.
// The whole buffer is stored each time and the position moves by its whole
// bytes, which costs less than a branch on every code; the caller keeps 8
// bytes of room past the bits. A local of its own, so that the compiler
// keeps it in registers (stores through p could alias members).
struct BitSink
{
    uint8_t* p;
    uint64_t buffer;
    int count;

    void put(uint64_t bits, int n)
    {
        buffer |= bits << count;
        count += n;
        memcpy(p, &buffer, 8);
        p += count >> 3;
        buffer >>= count & ~7;
        count &= 7;
    }
};

// The codes of the n bytes at p, four to a store.
inline void putLiterals(BitSink& b, const uint8_t* p, size_t n, const uint16_t* codes, const uint8_t* lengths)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        uint64_t bits = codes[p[i]];
        int count = lengths[p[i]];
        bits |= (uint64_t)codes[p[i + 1]] << count;
        count += lengths[p[i + 1]];
        bits |= (uint64_t)codes[p[i + 2]] << count;
        count += lengths[p[i + 2]];
        bits |= (uint64_t)codes[p[i + 3]] << count;
        count += lengths[p[i + 3]];
        b.put(bits, count);
    }
    if (i == n)
        return;
    uint64_t bits = 0;
    int count = 0;
    for (; i < n; ++i)
    {
        bits |= (uint64_t)codes[p[i]] << count;
        count += lengths[p[i]];
    }
    b.put(bits, count);
}

// Deflate blocks written one after another into a byte array, bits from
// the least significant end of each byte. No byte is written at or past the
// limit: the calls that would do so return false.
class BlockWriter
{
public:
    BlockWriter(TArray<uint8_t>& out, size_t limit) : out_(out), limit_(limit) { out_.clear(); }

    // One block of Huffman codes made for its symbols.
    bool block(const SequenceBlock& sequences, bool last);
    // An empty stored block, which leaves the stream on a byte boundary, so
    // that another stream's blocks can follow.
    bool align();
    // Bytes after the bits so far, from the next byte boundary; finish()
    // after the last.
    bool raw(const void* bytes, size_t n)
    {
        flushBits();
        if (!room(8 * n))
            return false;
        memcpy(out_.data() + at_, bytes, n);
        at_ += n;
        return true;
    }
    // The last bits out, up to the byte boundary; out holds what was written.
    void finish()
    {
        flushBits();
        out_.resizeForOverwrite((int)at_);
    }

private:
    // the last byte's bits out (put() leaves fewer than 8)
    void flushBits()
    {
        if (count_ > 0)
            out_[(int)at_++] = (uint8_t)buffer_;
        count_ = 0;
        buffer_ = 0;
    }
    BitSink sink() { return BitSink{out_.data() + at_, buffer_, count_}; }
    void take(const BitSink& b)
    {
        at_ = (size_t)(b.p - out_.data());
        buffer_ = b.buffer;
        count_ = b.count;
    }
    // Room for bits more bits (and the 8 bytes put() stores beyond them).
    bool room(uint64_t bits)
    {
        size_t need = at_ + (size_t)((bits + (uint64_t)count_ + 7) / 8);
        if (need >= limit_ || need + 8 > INT32_MAX)
            return false;
        if (need + 8 > (size_t)out_.count())
        {
            size_t grown = std::max({need + 8, 2 * (size_t)out_.count(), (size_t)4096});
            out_.resizeForOverwrite((int)std::min<size_t>(grown, INT32_MAX));
        }
        return true;
    }

    TArray<uint8_t>& out_;
    size_t limit_;
    size_t at_ = 0;
    uint64_t buffer_ = 0;
    int count_ = 0;
};

// Literal and length codes of at most this many bits: four literals then
// fit one store of the bit buffer.
constexpr int kMaxLiteralBits = 14;

bool BlockWriter::block(const SequenceBlock& block, bool last)
{
    uint32_t litFreq[kLitLenCodes], distFreq[kDistCodes];
    memcpy(litFreq, block.copyFreq, sizeof(litFreq));
    for (int v = 0; v < 256; ++v)
        litFreq[v] = block.byteFreq[0][v] + block.byteFreq[1][v] + block.byteFreq[2][v] + block.byteFreq[3][v];
    memcpy(distFreq, block.distFreq, sizeof(distFreq));
    ++litFreq[kEndOfBlock];

    uint8_t lengths[kLitLenCodes + kDistCodes];
    uint8_t* distLengths = lengths + kLitLenCodes;
    codeLengths(litFreq, kLitLenCodes, kMaxLiteralBits, lengths);
    codeLengths(distFreq, kDistCodes, 15, distLengths);
    int litCount = kLitLenCodes;
    while (litCount > 257 && lengths[litCount - 1] == 0)
        --litCount;
    int distCount = kDistCodes;
    while (distCount > 1 && distLengths[distCount - 1] == 0)
        --distCount;
    // both alphabets' lengths form one sequence in the header
    uint8_t sequence[kLitLenCodes + kDistCodes];
    memcpy(sequence, lengths, (size_t)litCount);
    memcpy(sequence + litCount, distLengths, (size_t)distCount);
    HeaderRun runs[kLitLenCodes + kDistCodes];
    int runCount = runLengthCode(sequence, litCount + distCount, runs);
    uint32_t headerFreq[kCodeLengthCodes] = {};
    for (int r = 0; r < runCount; ++r)
        ++headerFreq[runs[r].symbol];
    uint8_t headerLengths[kCodeLengthCodes];
    codeLengths(headerFreq, kCodeLengthCodes, 7, headerLengths);
    int headerCount = kCodeLengthCodes;
    while (headerCount > 4 && headerLengths[kHeaderOrder[headerCount - 1]] == 0)
        --headerCount;

    // the exact size first, so that nothing is written past the limit
    uint64_t bits = 3 + 5 + 5 + 4 + 3 * (uint64_t)headerCount;
    for (int r = 0; r < runCount; ++r)
        bits += headerLengths[runs[r].symbol] + kExtraBitsOfHeaderSymbol[runs[r].symbol];
    for (int s = 0; s < kLitLenCodes; ++s)
        bits += (uint64_t)litFreq[s] * (lengths[s] + kCodes.lengthExtraBits[s]);
    for (int s = 0; s < kDistCodes; ++s)
        bits += (uint64_t)distFreq[s] * (distLengths[s] + kCodes.distanceExtraBits[s]);
    if (!room(bits))
        return false;

    uint16_t litCodes[kLitLenCodes], distCodes[kDistCodes], headerCodes[kCodeLengthCodes];
    canonicalCodes(lengths, kLitLenCodes, litCodes);
    canonicalCodes(distLengths, kDistCodes, distCodes);
    canonicalCodes(headerLengths, kCodeLengthCodes, headerCodes);
    BitSink b = sink();
    b.put(last ? 1 : 0, 1);
    b.put(2, 2);  // dynamic codes
    b.put((uint32_t)(litCount - 257), 5);
    b.put((uint32_t)(distCount - 1), 5);
    b.put((uint32_t)(headerCount - 4), 4);
    for (int i = 0; i < headerCount; ++i)
        b.put(headerLengths[kHeaderOrder[i]], 3);
    for (int r = 0; r < runCount; ++r)
    {
        int s = runs[r].symbol;
        b.put(headerCodes[s], headerLengths[s]);
        if (kExtraBitsOfHeaderSymbol[s])
            b.put((uint32_t)(runs[r].repeat - kRepeatBase[s]), kExtraBitsOfHeaderSymbol[s]);
    }
    // each copy's length code with its extra bits
    uint32_t copyBits[kMaxCopy + 1];
    uint8_t copyCount[kMaxCopy + 1];
    for (size_t length = 3; length <= kMaxCopy; ++length)
    {
        const Code& l = kCodes.lengths[length];
        copyBits[length] = litCodes[l.symbol] | (uint32_t)l.extra << lengths[l.symbol];
        copyCount[length] = (uint8_t)(lengths[l.symbol] + l.extraBits);
    }
    uint8_t distanceBits[kDistCodes];
    for (int c = 0; c < kDistCodes; ++c)
        distanceBits[c] = (uint8_t)(distLengths[c] + kCodes.distanceExtraBits[c]);
    const uint8_t* p = block.begin;
    for (size_t i = 0; i < block.count; ++i)
    {
        const Sequence& s = block.items[(int)i];
        putLiterals(b, p, s.literals, litCodes, lengths);
        p += s.literals;
        // the length and the distance with their extra bits: 48 bits at most
        size_t length = (size_t)s.length + 3;
        int lengthBits = copyCount[length];
        b.put(copyBits[length] | ((uint64_t)distCodes[s.distanceCode] | (uint64_t)s.distanceExtra
                                                                         << distLengths[s.distanceCode])
                                     << lengthBits,
              lengthBits + distanceBits[s.distanceCode]);
        p += length;
    }
    putLiterals(b, p, block.pending, litCodes, lengths);
    b.put(litCodes[kEndOfBlock], lengths[kEndOfBlock]);
    take(b);
    return true;
}

bool BlockWriter::align()
{
    if (!room(3))
        return false;
    BitSink b = sink();
    b.put(0, 3);
    take(b);
    static const uint8_t kEmptyStored[4] = {0, 0, 0xff, 0xff};
    return raw(kEmptyStored, 4);
}

// Element i of an array of little-endian 32-bit values.
uint32_t element(const uint8_t* items, size_t i)
{
    const uint8_t* p = items + 4 * i;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// The first element from i on that is not element i - 1, v, or count: two
// elements at a time, which halves the branches that the end of each run
// mispredicts.
size_t runEnd(const uint8_t* items, size_t i, size_t count, uint32_t v)
{
    uint32_t stored;
    memcpy(&stored, items + 4 * (i - 1), 4);
    const uint64_t pair = stored * 0x100000001ull;
    for (; i + 2 <= count; i += 2)
        if (load64(items + 4 * i) != pair)
            return i + (element(items, i) == v);
    return i < count && element(items, i) == v ? i + 1 : i;
}

// The first element from i on that differs from the element distance
// before it, or count.
size_t sameUntil(const uint8_t* items, size_t i, size_t distance, size_t count)
{
    for (; i + 2 <= count; i += 2)
        if (load64(items + 4 * i) != load64(items + 4 * (i - distance)))
            return i + (element(items, i) == element(items, i - distance));
    return i < count && element(items, i) == element(items, i - distance) ? i + 1 : i;
}

// Places of runs by the values and lengths of two runs, for deflateRuns.
constexpr int kRunHashBits = 12;

// Sequences made into blocks as they come: a full block is written out.
struct BlockStream
{
    BlockStream(BlockWriter& writer, TArray<Sequence>& storage, const uint8_t* data, size_t capacity)
        : w(writer), block(storage, data, capacity)
    {
    }

    void literals(size_t n) { block.literals(n); }
    bool copy(size_t length, size_t distance)
    {
        block.copy(length, distance);
        if (!block.full())
            return true;
        if (!w.block(block, false))
            return false;
        block.clear();
        return true;
    }
    // A copy of any length from distance back, as copies of at most 258 bytes.
    bool longCopy(size_t length, size_t distance)
    {
        while (length > 0)
        {
            // the last piece of a long copy must keep the minimum of 3 bytes
            size_t piece = length <= kMaxCopy ? length : (length - kMaxCopy >= 3 ? kMaxCopy : length - 3);
            if (!copy(piece, distance))
                return false;
            length -= piece;
        }
        return true;
    }
    // the rest of the input as literals, in the last block of these
    bool finish(const uint8_t* end, bool last)
    {
        block.literals((size_t)(end - block.at));
        return w.block(block, last);
    }

    BlockWriter& w;
    SequenceBlock block;
};

bool zlibHeader(BlockWriter& w)
{
    uint8_t header[2];
    zlibStreamHeader(header);
    return w.raw(header, 2);
}

bool zlibTrailer(BlockWriter& w, const uint8_t* data, size_t size)
{
    uint8_t trailer[4];
    zlibStreamTrailer(data, size, trailer);
    return w.raw(trailer, 4);
}

// Copies per block: few enough for the codes to follow how the data changes
// along an array, enough for the header (some 60 bytes) to matter little.
constexpr size_t kBlockSequences = 2048;
}  // namespace

void zlibStreamHeader(uint8_t header[2])
{
    // deflate, 32 KB window, fastest level
    header[0] = 0x78;
    header[1] = 0x01;
}

void zlibStreamTrailer(const uint8_t* data, size_t size, uint8_t trailer[4])
{
    uint32_t adler = libdeflate_adler32(1, data, size);
    for (int i = 0; i < 4; ++i)
        trailer[i] = (uint8_t)(adler >> (24 - 8 * i));
}

bool hasLongRuns(const uint8_t* items, size_t count)
{
    // Up to eight stretches spread over the array tell: the answer only
    // chooses between two ways to deflate, and scanning a large array
    // whole would cost a good part of deflating it.
    constexpr size_t kStretch = 2048, kStretches = 8;
    size_t changes = 0, seen = 0;
    const size_t stretches = count <= kStretch * kStretches ? 1 : kStretches;
    const size_t length = stretches == 1 ? count : kStretch;
    for (size_t k = 0; k < stretches; ++k)
    {
        size_t begin = stretches == 1 ? 0 : k * (count - length) / (kStretches - 1);
        for (size_t i = begin + 1; i < begin + length; ++i)
            changes += element(items, i) != element(items, i - 1);
        seen += length;
    }
    return changes <= seen / 4;
}

bool deflateRuns(const uint8_t* items, size_t count, size_t limit, TArray<uint8_t>& out)
{
    // Each run: its value's four bytes, or only the lowest when the other
    // three equal the previous value's (a copy from 4 back then repeats
    // them), then copies from 4 back for the rest of the run. A stretch of
    // runs seen before (the same values in the same lengths: the faces of a
    // mesh repeat their order of normals) is one long copy instead, found by
    // the values and lengths of its first two runs.
    if (count > (size_t)INT32_MAX / 4)
        return false;
    BlockWriter w(out, limit);
    // room for a stream of runs of six, so that the output seldom grows
    out.reserve((int)std::min<size_t>(limit, count / 16 + 64));
    if (!zlibHeader(w))
        return false;
    TArray<Sequence> storage;
    BlockStream blocks(w, storage, items, kBlockSequences);
    std::vector<int32_t> seenRuns((size_t)1 << kRunHashBits, -1);
    uint32_t previous = 0;
    size_t symbols = 0;
    // the run at i ends at j, the one after it at next
    auto runAt = [&](size_t at) { return at < count ? runEnd(items, at + 1, count, element(items, at)) : count; };
    auto copy = [&](size_t length, size_t distance) {
        symbols += (length + kMaxCopy - 1) / kMaxCopy;
        return blocks.longCopy(length, distance);
    };
    size_t i = 0, j = runAt(0);
    while (i < count)
    {
        uint32_t v = element(items, i);
        size_t next = runAt(j);
        uint32_t key = (v * 2654435761u ^ (uint32_t)(j - i) * 0x9e3779b1u ^
                        (j < count ? element(items, j) : 0) * 0x85ebca6bu ^ (uint32_t)(next - j) * 0xc2b2ae35u) >>
                       (32 - kRunHashBits);
        int32_t before = seenRuns[key];
        seenRuns[key] = (int32_t)i;
        size_t distance = i - (size_t)before;
        size_t end = before >= 0 && distance <= kWindow / 4 ? sameUntil(items, i, distance, count) : i;
        if (end >= next && next > j)
        {
            if (!copy(4 * (end - i), 4 * distance))
                return false;
            previous = element(items, end - 1);
            i = end;
            j = runAt(i);
            // a copy that ends inside a run: its rest repeats the element
            // before
            if (i < count && element(items, i) == previous)
            {
                if (!copy(4 * (j - i), 4))
                    return false;
                i = j;
                j = runAt(i);
            }
        }
        else
        {
            size_t rest = 4 * (j - i - 1);
            if (i > 0 && ((v ^ previous) & 0xffffff00u) == 0)
            {
                blocks.literals(1);
                rest += 3;
                symbols += 1;
            }
            else
            {
                blocks.literals(4);
                symbols += 4;
            }
            if (!copy(rest, 4))
                return false;
            previous = v;
            i = j;
            j = next;
        }
        // an array of short runs after all (its stretches that hasLongRuns
        // looked at were not like the rest): libdeflate does better
        if (symbols > 2 * count + 64)
            return false;
    }
    if (!blocks.finish(items + 4 * count, true) || !zlibTrailer(w, items, count * 4))
        return false;
    w.finish();
    return true;
}

namespace
{
// Where a copy from distance back that matches up to from stops matching,
// at most at limit: eight bytes at a time, for the long copies of
// coordinates (the short copies of indices cost less byte by byte).
size_t matchEnd(const uint8_t* bytes, size_t from, size_t distance, size_t limit)
{
    size_t end = from;
    while (end + 8 <= limit)
    {
        uint64_t x = load64(bytes + end) ^ load64(bytes + end - distance);
        if (x)
            return end + (size_t)__builtin_ctzll(x) / 8;
        end += 8;
    }
    while (end < limit && bytes[end] == bytes[end - distance])
        ++end;
    return end;
}

template <bool kPairs>
bool deflateWordsWith(const uint8_t* bytes, size_t size, bool last, size_t limit, TArray<uint8_t>& out,
                      FbxDeflateScratch& scratch)
{
    // Greedy matching of whole 32-bit words at word positions (the array's
    // elements or their halves): a copy starts where a word was seen before,
    // takes up to 3 of the bytes just before it that match as well, and goes
    // on byte by byte.
    //
    // The tables hold the last word position of each hash of one word and
    // of two words (a common word, such as a zero half of a double, has many
    // places, and the copy that goes on longest is more often found by its
    // pair), counted from a base that grows from call to call, so that the
    // entries of earlier calls need no clearing: they lie below the base.
    constexpr int kHashBits = FbxDeflateScratch::kHashBits;
    // 32-bit entries keep the tables in the nearest caches; they start
    // again from zero before the base would leave that range
    const size_t words = size / 4;
    if (scratch.seen.empty() || scratch.base + words + 1 > (size_t)INT32_MAX)
    {
        scratch.seen.assign((size_t)2 << kHashBits, 0);
        scratch.base = 1;
    }
    int32_t* seen = scratch.seen.data();
    int32_t* seenPair = seen + ((size_t)1 << kHashBits);
    const int64_t base = (int64_t)scratch.base;
    scratch.base += words + 1;
    if (size > (size_t)INT32_MAX)
        return false;
    BlockWriter w(out, limit);
    // an estimate of the size, so that the output seldom grows
    out.reserve((int)std::min<size_t>(limit, size / 2 + 64));
    BlockStream blocks(w, scratch.sequences, bytes, kBlockSequences);
    size_t pending = 0;  // first byte not yet coded
    size_t i = 0;
    while (i < words)
    {
        uint32_t v = element(bytes, i);
        uint32_t h = (v * 2654435761u) >> (32 - kHashBits);
        int64_t at = (int64_t)seen[h] - base;
        seen[h] = (int32_t)(base + (int64_t)i);
        if (kPairs && i + 1 < words)
        {
            uint32_t next = element(bytes, i + 1);
            uint32_t hp = ((v * 2654435761u) ^ (next * 0x9e3779b1u + 0x7f4a7c15u)) >> (32 - kHashBits);
            int64_t pair = (int64_t)seenPair[hp] - base;
            seenPair[hp] = (int32_t)(base + (int64_t)i);
            if (pair >= 0 && i - (size_t)pair <= kWindow / 4 && element(bytes, (size_t)pair) == v &&
                element(bytes, (size_t)pair + 1) == next)
                at = pair;
        }
        size_t distance = 4 * (i - (size_t)at);
        if (at < 0 || distance > kWindow || element(bytes, (size_t)at) != v)
        {
            ++i;
            continue;
        }
        size_t begin = 4 * i;
        while (begin > pending && begin > distance && 4 * i - begin < 3 && bytes[begin - 1] == bytes[begin - 1 - distance])
            --begin;
        size_t end = kPairs ? matchEnd(bytes, 4 * i + 4, distance, std::min(size, begin + kMaxCopy)) : 4 * i + 4;
        while (!kPairs && end < size && end - begin < kMaxCopy && bytes[end] == bytes[end - distance])
            ++end;
        blocks.literals(begin - pending);
        if (!blocks.copy(end - begin, distance))
            return false;
        pending = end;
        i = (end + 3) / 4;
    }
    if (!blocks.finish(bytes + size, last))
        return false;
    if (!last && !w.align())
        return false;
    w.finish();
    return true;
}

}  // namespace

bool deflateWords(const uint8_t* bytes, size_t size, int elementSize, bool last, size_t limit, TArray<uint8_t>& out,
                  FbxDeflateScratch* scratch)
{
    FbxDeflateScratch own;
    FbxDeflateScratch& s = scratch ? *scratch : own;
    return elementSize == 8 ? deflateWordsWith<true>(bytes, size, last, limit, out, s)
                            : deflateWordsWith<false>(bytes, size, last, limit, out, s);
}

bool deflateWordsStream(const uint8_t* bytes, size_t size, int elementSize, size_t limit, TArray<uint8_t>& out)
{
    TArray<uint8_t> blocks;
    if (limit < 7 || !deflateWords(bytes, size, elementSize, true, limit - 6, blocks))
        return false;
    BlockWriter w(out, limit);
    if (!zlibHeader(w) || !w.raw(blocks.data(), (size_t)blocks.count()) || !zlibTrailer(w, bytes, size))
        return false;
    w.finish();
    return true;
}
