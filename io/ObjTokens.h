// Line and token scanning shared by the OBJ and MTL readers. Works on a
// NUL-terminated buffer from which every CR was already removed; every value
// is cut at its length limit instead of overrunning a buffer.
#pragma once

#include "core/TString.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Reads a whole file into `text` with a terminating zero and every CR
// dropped. False when the file cannot be read.
bool readTextFile(const char* path, std::vector<char>& text);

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
