/*
 * Turns OBJ and MTL text into pieces, tokens and numbers. The whole-file read and the piecewise
 * stream share one step that removes CRs and end their text with a zero, which is where scanning
 * stops. The stream carries the unfinished last line of a piece over to the next one, so a caller
 * has to walk to the zero and hand that position back. The scanner moves one pointer through such
 * text and passes token bounds to the number conversions, which never need a terminated token.
 */
#include "io/ObjTokens.h"

#include "core/TFile.h"
#include "core/TPath.h"
#include "core/TStream.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{

// Below glibc's first mmap threshold, so repeated loads reuse heap memory
// instead of mapping fresh pages for every file.
constexpr size_t kPieceBytes = 64 * 1024;

// Drops every CR of [text, text + size); returns the new size.
size_t dropCarriageReturns(char* text, size_t size)
{
    char* first = (char*)memchr(text, '\r', size);
    if (!first)
        return size;
    // Text before the first CR stays where it is. From there w never passes r, so the text can be
    // compacted in place.
    size_t w = (size_t)(first - text);
    for (size_t r = w; r < size; ++r)
        if (text[r] != '\r')
            text[w++] = text[r];
    return w;
}

}  // namespace

bool readTextFile(const char* path, ObjText& text)
{
    size_t size = 0;
    // Not zero-filled first: the read overwrites every byte, and clearing a
    // large buffer costs as much as a cached read of it.
    bool ok = readWholeFile(path, UINT64_MAX, [&](size_t n) {
        size = n;
        // One byte more than the file, for the zero set after the CRs are gone.
        text.bytes.reset(new char[n + 1]);
        return text.bytes.get();
    });
    if (!ok)
        return false;
    char* t = text.bytes.get();
    // A CR anywhere is dropped, and a NUL inside the file ends the text.
    text.size = dropCarriageReturns(t, size);
    t[text.size] = 0;
    return true;
}

ObjTextStream::ObjTextStream(const char* path)
{
    // A null path counts as a size of -1 and leaves the stream failed, just like a file that does
    // not open.
    int64_t size = path ? fileSize(path) : -1;
    file_ = size >= 0 ? fopen(path, "rb") : nullptr;
    failed_ = !file_;
    size_ = left_ = size >= 0 ? (uint64_t)size : 0;
    capacity_ = kPieceBytes;
    // A file smaller than a piece gets a buffer of exactly its size. For an empty file that is 0,
    // and next() returns null before it would call fill().
    if (left_ < capacity_)
        capacity_ = (size_t)left_;
    buffer_.reset(new char[capacity_ + 1 + kObjPieceSlack]());
}

ObjTextStream::~ObjTextStream()
{
    if (file_)
        fclose(file_);
}

bool ObjTextStream::rewind()
{
    // saved_ may keep its old value, because next() puts it back only while started_ is set.
    if (failed_ || fseek(file_, 0, SEEK_SET) != 0)
        return false;
    left_ = size_;
    used_ = pieceEnd_ = 0;
    started_ = false;
    return true;
}

// Tops the buffer up behind the used_ bytes already in it. left_ counts raw file bytes while used_
// counts what remains without CRs, so a buffer can have room again after a full read.
bool ObjTextStream::fill()
{
    // A full buffer here means that no line end was found in it, so it doubles, for example from
    // 64 KiB to 128 KiB, and keeps the partial line.
    if (used_ == capacity_)
    {
        if (capacity_ >= SIZE_MAX / 4)
            return false;
        size_t grown = capacity_ * 2;
        std::unique_ptr<char[]> bigger(new char[grown + 1 + kObjPieceSlack]());
        memcpy(bigger.get(), buffer_.get(), used_);
        buffer_ = std::move(bigger);
        capacity_ = grown;
    }
    size_t want = capacity_ - used_;
    if (want > left_)
        want = (size_t)left_;
    // A short read is a failure, since want never exceeds what the file's size at opening still
    // promises.
    if (fread(buffer_.get() + used_, 1, want, file_) != want)
        return false;
    left_ -= want;
    used_ += dropCarriageReturns(buffer_.get() + used_, want);
    return true;
}

// With "ab\ncd" in the buffer and more to read, pieceEnd_ is 3, 'c' goes to saved_ and a zero
// takes its place. The following call restores the 'c', moves "cd" to the front and reads on
// behind it. The returned pointer is valid only until the next call, which shifts or replaces the
// buffer.
const char* ObjTextStream::next(const char* stop)
{
    if (failed_)
        return nullptr;
    char* b = buffer_.get();
    if (started_)
    {
        // Stopped before the end of the piece: a zero inside the file.
        if (stop != b + pieceEnd_)
            return nullptr;
        b[pieceEnd_] = saved_;
        used_ -= pieceEnd_;
        memmove(b, b + pieceEnd_, used_);
    }
    started_ = true;
    while (true)
    {
        if (left_ == 0 && used_ == 0)
            return nullptr;
        if (left_ > 0)
        {
            if (!fill())
            {
                failed_ = true;
                return nullptr;
            }
            b = buffer_.get();
        }
        // No line end and bytes still unread: the loop goes round and fill() adds more. Once the
        // file is used up, a last line without LF becomes a piece of its own.
        const char* lastLf = used_ > 0 ? (const char*)memrchr(b, '\n', used_) : nullptr;
        if (lastLf || left_ == 0)
        {
            pieceEnd_ = lastLf ? (size_t)(lastLf - b) + 1 : used_;
            // Happens when the final bytes read were nothing but CRs.
            if (pieceEnd_ == 0)
                return nullptr;
            // pieceEnd_ can equal capacity_; the extra byte in the allocation holds the zero then.
            saved_ = b[pieceEnd_];
            b[pieceEnd_] = 0;
            return b;
        }
    }
}

namespace
{

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool endsToken(char c)
{
    return c == 0 || c == '\n' || isBlank(c);
}

// Stops accumulating once the mantissa exceeds 2^53, so the multiplication by ten cannot overflow.
// The value is then unusable, and big sends parseReal to strtod.
void addDigit(uint64_t& mantissa, char c, bool& big)
{
    if (big)
        return;
    mantissa = mantissa * 10 + (uint64_t)(c - '0');
    big = mantissa > (1ull << 53);
}

}  // namespace

// Line ends count as characters to skip, so blank lines vanish. Unread words of the current line
// do not: without skipLine() first, the next of them would be taken for a keyword.
bool ObjLineScanner::nextStatement(size_t maxKeyword)
{
    while (*p_ && (unsigned char)*p_ < 33)
        ++p_;
    if (!*p_)
        return false;
    if (maxKeyword > sizeof(keyword_) - 1)
        maxKeyword = sizeof(keyword_) - 1;
    size_t n = 0;
    while (!endsToken(*p_))
    {
        // The pointer passes the whole word even when the stored keyword is cut, so its tail is
        // not read as an argument.
        if (n < maxKeyword)
            keyword_[n++] = *p_;
        ++p_;
    }
    keyword_[n] = 0;
    return true;
}

bool ObjLineScanner::keywordIs(const char* word) const
{
    return strcmp(keyword_, word) == 0;
}

bool ObjLineScanner::keywordIsNoCase(const char* word) const
{
    return strcasecmp(keyword_, word) == 0;
}

TString ObjLineScanner::token(size_t maxLength)
{
    while (isBlank(*p_))
        ++p_;
    const char* begin = p_;
    while (!endsToken(*p_))
        ++p_;
    size_t n = (size_t)(p_ - begin);
    return TString(begin, n < maxLength ? n : maxLength);
}

// The span points into the text and is not terminated. p_ goes to the real line end even when the
// span is cut, and a line of exactly maxLength characters is not cut.
void ObjLineScanner::lineSpan(size_t maxLength, const char*& begin, const char*& end, bool& cut)
{
    while (isBlank(*p_))
        ++p_;
    begin = p_;
    while (*p_ && *p_ != '\n')
        ++p_;
    cut = (size_t)(p_ - begin) > maxLength;
    end = cut ? begin + maxLength : p_;
}

TString ObjLineScanner::restOfLine(size_t maxLength)
{
    const char* begin;
    const char* end;
    bool cut;
    lineSpan(maxLength, begin, end, cut);
    return TString(begin, (size_t)(end - begin));
}

double ObjLineScanner::real()
{
    while (isBlank(*p_))
        ++p_;
    const char* begin = p_;
    while (!endsToken(*p_))
        ++p_;
    return parseReal(begin, p_);
}

void ObjLineScanner::skipLine()
{
    while (*p_ && *p_ != '\n')
        ++p_;
}

// "-12.5" gives mantissa 125 and scale -1, so 125 / 10 = 12.5, then the sign. An empty range has
// no digits and ends in strtod, which yields 0.
double parseReal(const char* begin, const char* end)
{
    // Exact fast path (mantissa below 2^53, power of ten up to 22: one
    // correctly rounded multiplication or division, as strtod gives).
    static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = begin;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    uint64_t mantissa = 0;
    int digits = 0, scale = 0;
    bool big = false;
    for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits)
        addDigit(mantissa, *p, big);
    if (p < end && *p == '.')
    {
        ++p;
        for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits, --scale)
            addDigit(mantissa, *p, big);
    }
    // Leftover characters, as in "1e5" or "inf", rule out the short path. The bound on scale keeps
    // the index inside kPow10.
    if (p == end && digits > 0 && !big && scale >= -22)
    {
        double v = (double)mantissa;
        v = scale < 0 ? v / kPow10[-scale] : v;
        return negative ? -v : v;
    }
    // strtod needs a terminated string and would otherwise read past end, so it gets a copy of at
    // most 255 characters.
    char buffer[256];
    size_t n = (size_t)(end - begin);
    if (n > sizeof(buffer) - 1)
        n = sizeof(buffer) - 1;
    memcpy(buffer, begin, n);
    buffer[n] = 0;
    return strtod(buffer, nullptr);
}

// empty only reports a range without characters; "abc" gives 0 with empty false. Once v reaches
// INT64_MAX / 10 - 10, further digits are skipped, so a long number stays huge instead of
// wrapping.
int64_t parseInteger(const char* begin, const char* end, bool& empty)
{
    empty = begin == end;
    const char* p = begin;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    int64_t v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        if (v < INT64_MAX / 10 - 10)
            v = v * 10 + (*p - '0');
    return negative ? -v : v;
}
