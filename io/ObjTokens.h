// Line and token scanning shared by the OBJ and MTL readers. Works on a
// NUL-terminated buffer from which every CR was already removed; every value
// is cut at its length limit instead of overrunning a buffer.
#pragma once

#include "core/TString.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// A file's text with every CR dropped, followed by a zero. A zero inside the
// file ends the text for every scanner here.
struct ObjText
{
    std::unique_ptr<char[]> bytes;
    size_t size = 0;  // without the terminating zero

    const char* data() const { return bytes.get(); }
};

// Reads a whole file into `text`. False when the file cannot be read.
bool readTextFile(const char* path, ObjText& text);

// Reads a file in pieces that end at a line end, so that a parser walks big
// files through one small buffer: each piece holds whole lines (CRs dropped)
// and is followed by a zero, and kObjPieceSlack more readable bytes follow
// that zero, so that a parser may load whole words at any character up to
// it. A line longer than the buffer grows it.
constexpr size_t kObjPieceSlack = 8;

class ObjTextStream
{
public:
    // Reads at most the size the file has now, as readTextFile does.
    explicit ObjTextStream(const char* path);
    ~ObjTextStream();
    ObjTextStream(const ObjTextStream&) = delete;
    ObjTextStream& operator=(const ObjTextStream&) = delete;

    // The next piece; `stop` is where the parser met the zero after the
    // previous piece (null on the first call). Null at the end of the file,
    // at a zero inside the file, or when reading failed.
    const char* next(const char* stop);
    // Starts again at the first byte; false when the file cannot be re-read.
    bool rewind();
    // True when the file could not be opened or read to its full size.
    bool failed() const { return failed_; }

private:
    bool fill();

    FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_ = 0;  // bytes of text the buffer holds (then the zero and the slack)
    size_t used_ = 0;
    size_t pieceEnd_ = 0;
    uint64_t size_ = 0;
    uint64_t left_ = 0;    // bytes of the file not read yet
    char saved_ = 0;       // the byte under the zero after a piece
    bool started_ = false;
    bool failed_ = false;
};

class ObjLineScanner
{
public:
    explicit ObjLineScanner(const char* text) : p_(text) {}

    // Skips to the next line's first character of code 33 or more and reads
    // its keyword (cut to maxKeyword characters). False at the end of the text.
    bool nextStatement(size_t maxKeyword);
    const char* keyword() const { return keyword_; }
    bool keywordIs(const char* word) const;
    bool keywordIsNoCase(const char* word) const;

    // The next space- or tab-separated token on this line, cut to maxLength
    // characters; empty at the end of the line.
    TString token(size_t maxLength);
    // The rest of the line after leading spaces and tabs, cut to maxLength.
    TString restOfLine(size_t maxLength);
    // The rest of the line as [begin, end), at most maxLength characters;
    // cut tells whether it was longer.
    void lineSpan(size_t maxLength, const char*& begin, const char*& end, bool& cut);
    // Real number of the next token (C library rules, double narrowed to
    // float); 0 when the line has no more tokens.
    double real();
    void skipLine();

private:
    const char* p_;
    char keyword_[1024];
};

// C library decimal conversion of [begin, end): strtod for reals (with an
// exact fast path for plain decimals), strtol for integers.
double parseReal(const char* begin, const char* end);
// strtol on [begin, end), saturated to the 64-bit range.
int64_t parseInteger(const char* begin, const char* end, bool& empty);
