// Binary FBX writer for versions 7100 to 7700.
#include "character/fbx/FbxDeflate.h"
#include "character/fbx/FbxDocument.h"
#include "core/TThread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <libdeflate.h>
#include <memory>
#include <mutex>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace
{
// Arrays below this size are not worth a zlib stream: they gain a few
// hundred bytes at most, and each stream costs a compressor set-up. Files
// written by the vendor's tools leave arrays under about 1 KB raw too.
constexpr size_t kCompressFrom = 1024;
// The fastest deflate level: a few percent larger than the default level
// for the float arrays FBX files hold, and several times faster.
constexpr int kCompressLevel = 1;

// The arrays worth compressing, in the order the writer meets them, and
// the most bytes that the records can take (wide headers, every record
// ending in a null record, every array raw): the output is allocated once.
void collectArrays(const FbxRecord& rec, std::vector<const FbxValue*>& arrays, size_t& bound)
{
    bound += 2 * 25 + (size_t)rec.name.length();
    for (const FbxValue& v : rec.values)
    {
        bound += 1 + 12 + (size_t)v.data.count();
        if (v.isArray() && (size_t)v.data.count() >= kCompressFrom)
            arrays.push_back(&v);
    }
    for (const FbxRecord& c : rec.children)
        collectArrays(c, arrays, bound);
}

using Compressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;
using Decompressor = std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)>;

// Bytes laid out beyond this go to the file even when the next array is
// ready, so that the write keeps pace with the compression.
constexpr size_t kFlushBytes = (size_t)256 << 10;

// Arrays of 32- and 64-bit numbers are deflated in pieces of this size, each
// with copies from within itself only, so that the pieces of one large array
// are made at the same time. A piece starts without the previous one's
// window, which costs a few hundred bytes per megabyte.
constexpr size_t kPieceBytes = (size_t)128 << 10;

// The stored form of one array: a zlib stream of size bytes, none (size 0)
// when the array is written raw. The stream is the one the array was read
// from (in the document's source), one made here (owned), or the deflate
// blocks of its pieces between a zlib header and trailer.
struct PackedArray
{
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    TArray<uint8_t> owned;
    std::vector<TArray<uint8_t>> pieces;
    // an index array of long runs (numberAwareDeflate)
    bool runs = false;
    uint8_t trailer[4] = {};
    std::atomic<bool> failed{false};
};

// The stream an array was read from, when the document still holds it and it
// decodes to exactly the array's bytes now; null otherwise. Streams of a
// conversion are copied, not made again: inflating to check is several
// times cheaper than deflating.
const uint8_t* sourceStream(const FbxDocument& doc, const FbxValue& v, libdeflate_decompressor* inflater,
                            TArray<uint8_t>& scratch)
{
    size_t raw = (size_t)v.data.count();
    if (v.packedSize == 0 || v.packedSize >= raw || v.packedAt > (uint64_t)doc.source.count() ||
        v.packedSize > (uint64_t)doc.source.count() - v.packedAt)
        return nullptr;
    const uint8_t* stream = doc.source.data() + v.packedAt;
    scratch.resizeForOverwrite((int)raw);
    if (libdeflate_zlib_decompress(inflater, stream, v.packedSize, scratch.data(), raw, nullptr) !=
            LIBDEFLATE_SUCCESS ||
        memcmp(scratch.data(), v.data.data(), raw) != 0)
        return nullptr;
    return stream;
}

// One job of compressArrays: a whole array (piece -1) or one piece of it.
struct PackUnit
{
    size_t array;
    int piece;
};

// The pieces of an array of 32- or 64-bit numbers, 0 for arrays deflated
// whole (bytes, and index arrays of long runs, which it marks in out).
int pieceCount(const FbxValue& v, PackedArray& out)
{
    int element = FbxValue::elementSize(v.type);
    size_t raw = (size_t)v.data.count();
    if (element != 4 && element != 8)
        return 0;
    out.runs = element == 4 && hasLongRuns(v.data.data(), raw / 4);
    return out.runs ? 0 : (int)((raw + kPieceBytes - 1) / kPieceBytes);
}

// The array as one zlib stream into out: the source's when it still holds
// the array, index runs made directly (numberAwareDeflate), anything else by
// libdeflate; none when that does not make it smaller.
bool packWhole(const FbxDocument& doc, const FbxValue& v, PackedArray& out, Compressor& compressor,
               libdeflate_decompressor* inflater, TArray<uint8_t>& scratch)
{
    size_t raw = (size_t)v.data.count();
    if (const uint8_t* stream = sourceStream(doc, v, inflater, scratch))
    {
        out.bytes = stream;
        out.size = v.packedSize;
        return true;
    }
    // index arrays of long runs: made directly, many times faster
    if (out.runs && deflateRuns(v.data.data(), raw / 4, raw, out.owned))
    {
        out.bytes = out.owned.data();
        out.size = (size_t)out.owned.count();
        return true;
    }
    if (!compressor)
        compressor.reset(libdeflate_alloc_compressor(kCompressLevel));
    if (!compressor)
        return false;
    // a result that does not fit below the raw size is not kept anyway
    out.owned.resizeForOverwrite((int)raw - 1);
    out.size = libdeflate_zlib_compress(compressor.get(), v.data.data(), raw, out.owned.data(), raw - 1);
    out.bytes = out.size > 0 ? out.owned.data() : nullptr;
    return true;
}

// Piece k of an array of numbers as deflate blocks; the job of the first
// piece also sums the array's checksum.
void packPiece(const FbxValue& v, int k, PackedArray& out, FbxDeflateScratch& scratch)
{
    size_t raw = (size_t)v.data.count();
    size_t begin = (size_t)k * kPieceBytes, size = std::min(kPieceBytes, raw - begin);
    bool last = begin + size == raw;
    if (!deflateWords(v.data.data() + begin, size, FbxValue::elementSize(v.type), last, size, out.pieces[(size_t)k],
                      &scratch))
        out.failed = true;
    if (k == 0)
        zlibStreamTrailer(v.data.data(), raw, out.trailer);
}

// Each collected array as a zlib stream (see packWhole; with
// numberAwareDeflate, other arrays of numbers in pieces by deflateWords). A
// few jobs on a thread pool take the next array or piece in turn, each with
// one compressor for all of its arrays, while the writer lays out the
// records: it waits for an array only when it reaches it (take), so that
// the records before it, and the file's write of them, overlap the rest of
// the compression.
class ArrayPacker
{
public:
    ArrayPacker(const FbxDocument& doc, const std::vector<const FbxValue*>& arrays)
        : doc_(doc), arrays_(arrays), packed_(arrays.size()), remaining_(new std::atomic<int>[arrays.size()])
    {
    }
    // A writer that gave up stops the jobs at their next unit.
    ~ArrayPacker()
    {
        ok_ = false;
        pool_.reset();
        rest_.reset();
    }

    // Starts the compression; with too little work for a second job it is
    // done here, before this returns.
    bool start()
    {
        // The work in bytes to deflate: an array read compressed most likely
        // copies its stream, which costs an inflate and a compare, counted as
        // a quarter of deflating (enough jobs for the wall time of a 3 MB
        // conversion on many processors, one for the small files). A job on
        // a thread of its own pays only for about 256 KB of deflating
        // (starting the thread, a compressor's tables, fresh pages), so the
        // jobs follow the work rather than the processors.
        size_t work = 0;
        for (size_t i = 0; i < arrays_.size(); ++i)
        {
            const FbxValue& v = *arrays_[i];
            work += v.packedSize ? (size_t)v.data.count() / 4 : (size_t)v.data.count();
            // a stream of the source is kept whole
            int pieces = v.packedSize > 0 || !doc_.numberAwareDeflate ? 0 : pieceCount(v, packed_[i]);
            packed_[i].pieces.resize((size_t)pieces);
            remaining_[i].store(pieces == 0 ? 1 : pieces, std::memory_order_relaxed);
            if (pieces == 0)
                units_.push_back(PackUnit{i, -1});
        }
        // the pieces last: whole arrays take longer, and short jobs fill in
        // behind them
        for (size_t i = 0; i < arrays_.size(); ++i)
            for (int k = 0; k < (int)packed_[i].pieces.size(); ++k)
                units_.push_back(PackUnit{i, k});
        size_t perJob = (size_t)1 << 18;
        int jobs = (int)std::min({units_.size(), (size_t)std::max(1, processorCount()),
                                  std::max<size_t>(1, work / perJob)});
        if (jobs <= 1)
        {
            job(writer_);
            return ok_;
        }
        // Starting a thread takes some 20 us: a pool of two takes the first
        // units (the whole arrays, the longest) while the others start, and
        // the first of its jobs stops the others once they run out of units,
        // beside the writer, instead of the writer stopping all at the end.
        jobs = std::min(jobs, poolSizeCappedAt24());
        const int lead = std::min(jobs, 2);
        tasks_.reset(new Job[(size_t)jobs]);
        for (int k = 0; k < jobs; ++k)
            tasks_[(size_t)k].owner = this;
        tasks_[0].stopsRest = true;
        pool_.reset(new TThreadPool(lead));
        for (int k = 0; k < lead; ++k)
            pool_->addTask(&tasks_[(size_t)k]);
        try
        {
            if (jobs > lead)
            {
                rest_.reset(new TThreadPool(jobs - lead));
                for (int k = lead; k < jobs; ++k)
                    rest_->addTask(&tasks_[(size_t)k]);
            }
        }
        catch (const std::system_error&)
        {
            // no more threads to be had: the lead pool does it all
        }
        std::lock_guard<std::mutex> lock(mutex_);
        restStarted_ = true;
        done_.notify_all();
        return true;
    }

    // The stored form of array i, once it is made (the writer making units
    // of it or later arrays meanwhile); null on failure.
    const PackedArray* take(size_t i)
    {
        if (i >= packed_.size())
            return nullptr;
        while (ok_ && remaining_[i].load(std::memory_order_acquire) > 0)
        {
            // the writer makes the next unit itself rather than wait idle: on
            // two processors, beside the one worker, that is the second
            // processor's share (a little more CPU time, as two threads
            // compressing at once each go slower, for about a third less wall
            // time)
            size_t u = next_++;
            if (u < units_.size())
            {
                runUnit(u, writer_);
                continue;
            }
            std::unique_lock<std::mutex> lock(mutex_);
            while (ok_ && remaining_[i].load(std::memory_order_acquire) > 0)
                done_.wait(lock);
        }
        if (!ok_ || !finishPieces(i))
            return nullptr;
        return &packed_[i];
    }
    size_t count() const { return packed_.size(); }
    // True when array i is made (take does not wait for it).
    bool ready(size_t i) const { return i >= packed_.size() || remaining_[i].load(std::memory_order_acquire) <= 0; }

private:
    struct Job : TTask
    {
        ArrayPacker* owner = nullptr;
        bool stopsRest = false;
        void run() override
        {
            Tools t;
            owner->job(t);
            if (stopsRest)
                owner->stopRest();
        }
    };

    // Once no unit is left to take, the jobs of rest_ end with the ones they
    // make; its workers are then stopped (a worker cannot stop its own pool).
    void stopRest()
    {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!restStarted_)
                done_.wait(lock);
        }
        rest_.reset();
    }

    // What one thread compresses with, kept from unit to unit.
    struct Tools
    {
        Compressor compressor{nullptr, libdeflate_free_compressor};
        Decompressor inflater{nullptr, libdeflate_free_decompressor};
        TArray<uint8_t> scratch;
        FbxDeflateScratch deflateScratch;
        bool ready()
        {
            if (!inflater)
                inflater.reset(libdeflate_alloc_decompressor());
            return inflater != nullptr;
        }
    };

    // Unit u; false (and the compression failed) when it could not be made.
    bool runUnit(size_t u, Tools& t)
    {
        const PackUnit& unit = units_[u];
        const FbxValue& v = *arrays_[unit.array];
        PackedArray& out = packed_[unit.array];
        if (!t.ready())
        {
            fail();
            return false;
        }
        if (unit.piece >= 0)
            packPiece(v, unit.piece, out, t.deflateScratch);
        else if (!packWhole(doc_, v, out, t.compressor, t.inflater.get(), t.scratch))
        {
            fail();
            return false;
        }
        if (remaining_[unit.array].fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_all();
        }
        return true;
    }

    // Units in turn until none is left, with the tools of the thread that
    // makes them.
    void job(Tools& t)
    {
        for (size_t u = next_++; u < units_.size() && ok_; u = next_++)
            if (!runUnit(u, t))
                return;
    }

    void fail()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ok_ = false;
        done_.notify_all();
    }

    // The size of an array made in pieces; an array whose pieces do not pay
    // is left to libdeflate, which may still make it a little smaller.
    bool finishPieces(size_t i)
    {
        PackedArray& p = packed_[i];
        if (p.pieces.empty() || p.size > 0)
            return true;
        size_t size = 2 + 4;
        for (const TArray<uint8_t>& piece : p.pieces)
            size += (size_t)piece.count();
        if (!p.failed && size < (size_t)arrays_[i]->data.count())
        {
            p.size = size;
            return true;
        }
        p.pieces.clear();
        return writer_.ready() && packWhole(doc_, *arrays_[i], p, writer_.compressor, writer_.inflater.get(),
                                            writer_.scratch);
    }

    const FbxDocument& doc_;
    const std::vector<const FbxValue*>& arrays_;
    std::vector<PackedArray> packed_;
    // the units of each array not yet made
    std::unique_ptr<std::atomic<int>[]> remaining_;
    std::vector<PackUnit> units_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> ok_{true};
    std::mutex mutex_;
    std::condition_variable done_;
    // the writer's own, for the units it makes (all of them when there is
    // one job) and arrays whose pieces do not pay
    Tools writer_;
    std::unique_ptr<Job[]> tasks_;
    // set once rest_ is made (or could not be)
    bool restStarted_ = false;
    // last, so that their workers stop before the rest goes; rest_ is
    // stopped by a job of pool_
    std::unique_ptr<TThreadPool> rest_;
    std::unique_ptr<TThreadPool> pool_;
};

// A file's FileId, CreationTime and footer code belong together: readers
// built on the vendor SDK check them against each other and read a file whose
// pair does not match the footer as an empty scene. Documents without a
// footer of their own (ASCII files, scenes built in memory) are given this
// pair and its footer code.
const uint8_t kDefaultFileId[16] = {0x28, 0xb3, 0x2a, 0xeb, 0xb6, 0x24, 0xcc, 0xc2,
                                    0xbf, 0xc8, 0xb0, 0x2a, 0xa9, 0x2b, 0xfc, 0xf1};
const char kDefaultCreationTime[] = "1970-01-01 10:00:00:000";
const uint8_t kDefaultFooterId[16] = {0xfa, 0xbc, 0xab, 0x09, 0xd0, 0xc8, 0xd4, 0x66,
                                      0xb1, 0x76, 0xfb, 0x83, 0x1c, 0xf7, 0x26, 0x7e};
const uint8_t kFooterMagic[16] = {0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e,
                                  0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};

struct BinaryWriter
{
    // the output block, written from base to at, end being its end
    uint8_t* base;
    uint8_t* at;
    uint8_t* end;
    bool wide;
    bool ok = true;
    // compressed forms of the collected arrays, used in the same order
    ArrayPacker* packer = nullptr;
    size_t nextPacked = 0;
    // the file the block goes to as it is laid out, or -1; bytes below
    // flushed are in it, and offsets patched there later are written again
    int fd = -1;
    size_t flushed = 0;
    std::vector<std::pair<size_t, size_t>> latePatches;

    size_t size() const { return (size_t)(at - base); }
    // n bytes of room, or null (and the write fails) when the block has
    // fewer left: the block is sized by a bound, this only keeps a wrong
    // bound from writing past it
    uint8_t* room(size_t n)
    {
        if ((size_t)(end - at) < n)
        {
            ok = false;
            return nullptr;
        }
        uint8_t* p = at;
        at += n;
        return p;
    }
    void bytes(const void* p, size_t n)
    {
        if (uint8_t* dst = room(n))
            if (n)
                memcpy(dst, p, n);
    }
    void zeros(size_t n)
    {
        if (uint8_t* dst = room(n))
            memset(dst, 0, n);
    }
    template <typename T>
    void put(T v)
    {
        bytes(&v, sizeof(T));
    }
    void offset(uint64_t v)
    {
        if (wide)
            put<uint64_t>(v);
        else
        {
            if (v > UINT32_MAX)
                ok = false;
            put<uint32_t>((uint32_t)v);
        }
    }
    // The bytes laid out so far into the file.
    void flush()
    {
        if (fd < 0 || !ok)
            return;
        if (!writeAt(base + flushed, size() - flushed, flushed))
            ok = false;
        flushed = size();
    }
    bool writeAt(const uint8_t* p, size_t n, size_t offset)
    {
        while (n > 0)
        {
            ssize_t done = pwrite(fd, p, n, (off_t)offset);
            if (done <= 0)
                return false;
            p += done;
            n -= (size_t)done;
            offset += (size_t)done;
        }
        return true;
    }
    // The offsets patched after their bytes went to the file.
    void finishFile()
    {
        flush();
        for (const std::pair<size_t, size_t>& patch : latePatches)
            if (ok && !writeAt(base + patch.first, patch.second, patch.first))
                ok = false;
    }

    void patchOffset(size_t where, uint64_t v)
    {
        if (!ok)
            return;
        if (where < flushed)
            latePatches.emplace_back(where, wide ? 8 : 4);
        if (wide)
            memcpy(base + where, &v, 8);
        else
        {
            if (v > UINT32_MAX)
                ok = false;
            uint32_t w = (uint32_t)v;
            memcpy(base + where, &w, 4);
        }
    }
    void nullRecord() { zeros(wide ? 25 : 13); }

    void value(const FbxValue& v)
    {
        put<char>(v.type);
        switch (v.type)
        {
        case 'Y': put<int16_t>((int16_t)v.integer); return;
        case 'C': put<uint8_t>((uint8_t)v.integer); return;
        case 'I': put<int32_t>((int32_t)v.integer); return;
        case 'L': put<int64_t>(v.integer); return;
        case 'F': put<float>(fbxToFloat(v.real)); return;
        case 'D': put<double>(v.real); return;
        case 'S':
        case 'R':
            put<uint32_t>((uint32_t)v.data.count());
            bytes(v.data.data(), (size_t)v.data.count());
            return;
        default: break;
        }
        size_t raw = (size_t)v.data.count();
        put<uint32_t>((uint32_t)v.arrayCount());
        if (raw >= kCompressFrom && packer && nextPacked < packer->count())
        {
            // the records so far go to the file while the array is made
            if (!packer->ready(nextPacked) || size() - flushed >= kFlushBytes)
                flush();
            const PackedArray* packed = packer->take(nextPacked++);
            if (!packed)
            {
                ok = false;
                return;
            }
            const PackedArray& z = *packed;
            if (z.size > 0)
            {
                put<uint32_t>(1);
                put<uint32_t>((uint32_t)z.size);
                if (z.bytes)
                {
                    bytes(z.bytes, z.size);
                    return;
                }
                uint8_t header[2];
                zlibStreamHeader(header);
                bytes(header, 2);
                for (const TArray<uint8_t>& piece : z.pieces)
                    bytes(piece.data(), (size_t)piece.count());
                bytes(z.trailer, 4);
                return;
            }
        }
        put<uint32_t>(0);
        put<uint32_t>((uint32_t)raw);
        bytes(v.data.data(), raw);
    }

    void record(const FbxRecord& rec)
    {
        size_t start = size();
        offset(0);
        offset((uint64_t)rec.values.count());
        offset(0);
        size_t nameLength = (size_t)rec.name.length();
        if (nameLength > 255)
        {
            ok = false;
            nameLength = 255;
        }
        put<uint8_t>((uint8_t)nameLength);
        bytes(rec.name.c_str(), nameLength);
        size_t valuesStart = size();
        for (const FbxValue& v : rec.values)
            value(v);
        patchOffset(start + (wide ? 16 : 8), size() - valuesStart);
        for (const FbxRecord& c : rec.children)
            record(c);
        // A record with children, with nothing at all, or with an empty block
        // ends with a null record, as FBX tools write them.
        if (rec.children.count() > 0 || rec.values.count() == 0 || rec.emptyBlock)
            nullRecord();
        patchOffset(start, size());
    }
};

// The encoding into a block that allocate(bound) gives, bound being the
// most bytes it can take, and with fd >= 0 into that file as well, written
// as the block fills; false (size 0) on failure.
template <typename Allocate>
bool writeBinary(const FbxDocument& doc, uint32_t version, Allocate allocate, size_t& size, int fd = -1)
{
    size = 0;
    if (version < 7100 || version > 7700)
        return false;
    std::vector<const FbxValue*> arrays;
    // the header, the FileId and CreationTime pair, the footer
    size_t bound = 1024;
    collectArrays(doc.root, arrays, bound);
    ArrayPacker packer(doc, arrays);
    if (!packer.start())
        return false;
    BinaryWriter w;
    // no file beyond 2 GB: the check at the end fails a longer one
    bound = std::min(bound, (size_t)INT32_MAX + 1);
    w.base = w.at = allocate(bound);
    w.end = w.base + bound;
    w.wide = version >= 7500;
    w.packer = &packer;
    w.fd = fd;
    w.bytes(kFbxBinaryMagic, 23);
    w.put<uint32_t>(version);
    FbxRecord fileId, creationTime;
    fileId.name = "FileId";
    fileId.values.add(FbxValue::makeString((const char*)kDefaultFileId, sizeof(kDefaultFileId), 'R'));
    creationTime.name = "CreationTime";
    creationTime.values.add(FbxValue::makeString(kDefaultCreationTime));
    bool pairWritten = doc.hasFooterId;
    auto writePair = [&]() {
        if (!pairWritten)
        {
            w.record(fileId);
            w.record(creationTime);
            pairWritten = true;
        }
    };
    if (!doc.root.find("FBXHeaderExtension"))
        writePair();
    for (const FbxRecord& r : doc.root.children)
    {
        // without a footer of its own the document's pair (if any) is replaced
        if (!doc.hasFooterId && (r.name == "FileId" || r.name == "CreationTime"))
            continue;
        FbxRecord copy;
        const FbxRecord* rec = &r;
        // The header states the file version; keep it in step with the encoding.
        if (r.name == "FBXHeaderExtension" && r.find("FBXVersion"))
        {
            copy = r;
            FbxRecord* fv = copy.find("FBXVersion");
            if (fv->values.count() > 0)
                fv->values[0] = FbxValue::makeInt('I', version);
            rec = &copy;
        }
        w.record(*rec);
        // the pair follows the header, where FBX tools write it
        if (r.name == "FBXHeaderExtension")
            writePair();
    }
    w.nullRecord();
    w.bytes(doc.hasFooterId ? doc.footerId : kDefaultFooterId, 16);
    w.zeros(16 - (w.size() % 16));
    w.put<uint32_t>(0);
    w.put<uint32_t>(version);
    w.zeros(120);
    w.bytes(kFooterMagic, 16);
    w.finishFile();
    if (!w.ok || w.size() > INT32_MAX)
        return false;
    size = w.size();
    return true;
}
}  // namespace

bool writeFbxBinary(const FbxDocument& doc, uint32_t version, TArray<uint8_t>& result)
{
    size_t size = 0;
    bool ok = writeBinary(
        doc, version,
        [&](size_t bound) {
            result.resizeForOverwrite((int)std::min(bound, (size_t)INT32_MAX));
            return result.data();
        },
        size);
    result.resizeForOverwrite((int)size);
    return ok;
}

const uint8_t* writeFbxBinary(const FbxDocument& doc, uint32_t version, FbxArena& arena, size_t& size)
{
    uint8_t* block = nullptr;
    bool ok = writeBinary(
        doc, version, [&](size_t bound) { return block = arena.allocate<uint8_t>(bound); }, size);
    return ok ? block : nullptr;
}

bool writeFbxBinaryFile(const FbxDocument& doc, uint32_t version, FbxArena& arena, const char* path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    size_t size = 0;
    bool ok = writeBinary(
        doc, version, [&](size_t bound) { return arena.allocate<uint8_t>(bound); }, size, fd);
    return close(fd) == 0 && ok;
}
