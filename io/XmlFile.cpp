/*
 * Loads XML into a rapidxml document, reads typed attributes from it and writes documents back as
 * indented text. Loading copies the text into a buffer, measures its nesting without recursion and
 * only then parses it in place, so the nodes depend on that buffer. Printing walks the tree and
 * feeds the same XmlWriter that streaming callers use, which keeps both layouts equal. The writer
 * holds back the end of each start tag until it knows whether content follows.
 */
#include "io/XmlFile.h"

#include "core/TFile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Index of the first occurrence of the pattern at or after i, or size.
size_t skipPast(const char* t, size_t size, size_t i, const char* pattern)
{
    // The result lies after the pattern: searching "a-->b" from 0 for "-->" gives 4. When the
    // pattern is missing, the result is size, which ends the scan in xmlNestingDepth.
    size_t n = strlen(pattern);
    for (; i + n <= size; ++i)
        if (memcmp(t + i, pattern, n) == 0)
            return i + n;
    return size;
}

// The length is checked first, so the comparison does not read past the text.
bool startsAt(const char* t, size_t size, size_t i, const char* pattern)
{
    size_t n = strlen(pattern);
    return i + n <= size && memcmp(t + i, pattern, n) == 0;
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Recurses once per level, so the stack use follows the depth of the tree. Names and values are
// taken with their sizes and do not rely on a terminator.
void printNode(const XmlNode* node, XmlWriter& w)
{
    switch (node->type())
    {
    case rapidxml::node_element:
    {
        w.open(std::string(node->name(), node->name_size()).c_str());
        for (const rapidxml::xml_attribute<char>* a = node->first_attribute(); a; a = a->next_attribute())
            w.attribute(std::string(a->name(), a->name_size()).c_str(), std::string(a->value(), a->value_size()).c_str());
        // When parsing, rapidxml also stores an element's first text as the element's own value.
        // The value is therefore printed only when there are no child nodes, or that text would
        // appear twice. A lone text child goes inline; mixed content gets one line per node.
        const XmlNode* child = node->first_node();
        if (!child)
            w.text(node->value(), node->value_size());
        else if (!child->next_sibling() && child->type() == rapidxml::node_data)
            w.text(child->value(), child->value_size());
        else
            for (; child; child = child->next_sibling())
                printNode(child, w);
        w.close();
        break;
    }
    case rapidxml::node_data:
        w.textLine(node->value(), node->value_size());
        break;
    default:
        break;  // only elements and text are kept by load() and built by addElement()
    }
}

void printDocument(const rapidxml::xml_document<char>& doc, XmlWriter& w)
{
    for (const XmlNode* node = doc.first_node(); node; node = node->next_sibling())
        printNode(node, w);
}

// A null name matches every node. Comparing the sizes first keeps "bone" from matching "bones".
bool nameMatches(const XmlNode* node, const char* name)
{
    return !name || (node->name_size() == strlen(name) && memcmp(node->name(), name, node->name_size()) == 0);
}

// The first element at or after n among its siblings (of that name when given).
XmlNode* elementFrom(XmlNode* n, const char* name)
{
    for (; n; n = n->next_sibling())
        if (n->type() == rapidxml::node_element && nameMatches(n, name))
            return n;
    return nullptr;
}

}  // namespace

// A single forward scan that keeps only a counter, so deeply nested input costs no stack. For
// <a><b/><c/></a> it returns 2.
int xmlNestingDepth(const char* t, size_t size, int limit)
{
    // Mirrors rapidxml's lexing with flags 0, where a zero byte ends the text.
    size = strnlen(t, size);
    int depth = 0, deepest = 0;
    size_t i = 0;
    while (i < size)
    {
        if (t[i] != '<')
        {
            ++i;
            continue;
        }
        if (startsAt(t, size, i, "</"))
        {
            // A stray closing tag must not push the depth below 0, or it would hide a level opened
            // later.
            if (depth > 0)
                --depth;
            i = skipPast(t, size, i, ">");
        }
        else if (startsAt(t, size, i, "<?"))
            i = skipPast(t, size, i + 2, "?>");
        else if (startsAt(t, size, i, "<!--"))
            i = skipPast(t, size, i + 4, "-->");
        else if (startsAt(t, size, i, "<![CDATA["))
            i = skipPast(t, size, i + 9, "]]>");
        else if (startsAt(t, size, i, "<!DOCTYPE") && i + 9 < size && isXmlSpace(t[i + 9]))
        {
            // rapidxml balances [ and ] inside a doctype and nothing else.
            int brackets = 0;
            // In <!DOCTYPE a [<!ENTITY b "c">]> the first '>' is met with brackets at 1 and passed
            // over; the last one ends the doctype.
            for (i += 9; i < size; ++i)
            {
                if (t[i] == '[')
                    ++brackets;
                else if (t[i] == ']')
                    --brackets;
                else if (t[i] == '>' && brackets == 0)
                    break;
            }
            // Steps over the '>'. If the text ended first, i becomes size + 1, which ends the
            // outer loop as well.
            ++i;
        }
        else if (startsAt(t, size, i, "<!"))
            i = skipPast(t, size, i, ">");
        else
        {
            // An element counts even when it closes itself, as it is a level while open. With
            // limit 2, <a><b><c> returns 3 at the third tag and the rest is not scanned.
            if (++depth > deepest)
            {
                deepest = depth;
                if (deepest > limit)
                    return limit + 1;
            }
            // The tag up to its '>', attribute values skipped whole; "/>"
            // closes it at once.
            char previous = 0;
            for (++i; i < size && t[i] != '>'; ++i)
            {
                // Holds the last character before '>'. After a quoted value it is the quote, so <a
                // b="x/"> is not taken for a self-closing tag, and a '>' inside the quotes does
                // not end the tag.
                previous = t[i];
                if (t[i] == '"' || t[i] == '\'')
                {
                    char quote = t[i];
                    for (++i; i < size && t[i] != quote; ++i)
                    {
                    }
                }
            }
            if (previous == '/' && i < size)
                --depth;
            ++i;
        }
    }
    return deepest;
}

// Copies unchanged stretches in one go: "a<b" appends "a", then "&lt;", then the remaining "b"
// after the loop.
void xmlEscape(const char* text, size_t length, std::string& out)
{
    size_t run = 0;  // start of the bytes not yet copied
    for (size_t i = 0; i < length; ++i)
    {
        // Unsigned, so UTF-8 bytes from 0x80 up pass unchanged instead of comparing as negative
        // and falling under 0x20.
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x20 && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'')
            continue;
        out.append(text + run, i - run);
        run = i + 1;
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += '?';
        }
    }
    out.append(text + run, length - run);
}

bool XmlFile::load(const char* path, int64_t maxBytes)
{
    // The nodes point into text_, so the document is emptied before its buffer changes.
    doc_.clear();
    text_.clear();
    // Read straight into the parse buffer, which keeps one byte for the terminator.
    auto storage = [this](size_t size) -> void* {
        text_.resize(size + 1);
        return text_.data();
    };
    // A negative limit is refused before the cast, which would turn it into a huge one.
    if (maxBytes < 0 || !readWholeFile(path, (uint64_t)maxBytes, storage))
    {
        text_.clear();
        return false;
    }
    // Guarantees at least one byte, so that back() is valid even for an empty buffer.
    text_.resize(std::max<size_t>(text_.size(), 1));
    text_.back() = 0;
    return parseText();
}

bool XmlFile::parse(const char* text, size_t size)
{
    doc_.clear();
    // rapidxml writes into the text it parses, so it works on a private copy and the caller's
    // bytes stay as they were.
    text_.assign(text, text + size);
    text_.push_back(0);
    return parseText();
}

bool XmlFile::parseText()
{
    // The size passed leaves out the terminator. The order matters: the depth must be known before
    // rapidxml recurses.
    bool ok = xmlNestingDepth(text_.data(), text_.size() - 1, kMaxDepth) <= kMaxDepth;
    if (ok)
    {
        try
        {
            // Flags 0 translate entities and write string terminators inside text_. The buffer
            // must not be resized or freed while nodes are in use.
            doc_.parse<0>(text_.data());
        }
        catch (const rapidxml::parse_error&)
        {
            ok = false;
        }
    }
    // A parse error can leave a partly built tree, so both the tree and its text are dropped.
    if (!ok)
    {
        doc_.clear();
        text_.clear();
    }
    return ok;
}

// Only the first element is considered: when its name differs, the result is null even if a later
// top-level element matches.
XmlNode* XmlFile::root(const char* name) const
{
    XmlNode* first = xmlFirstElement(&doc_);
    return first && nameMatches(first, name) ? first : nullptr;
}

// The node and its name live in the document's memory pool, so the pointer is good until the next
// load() or parse(), or until this object is destroyed.
XmlNode* XmlFile::addElement(XmlNode* parent, const char* name)
{
    XmlNode* node = doc_.allocate_node(rapidxml::node_element, doc_.allocate_string(name));
    (parent ? parent : &doc_)->append_node(node);
    return node;
}

void XmlFile::addAttribute(XmlNode* node, const char* name, const char* value)
{
    node->append_attribute(doc_.allocate_attribute(doc_.allocate_string(name), doc_.allocate_string(value)));
}

TString XmlFile::print() const
{
    XmlWriter w;
    printDocument(doc_, w);
    return TString(w.output().c_str(), w.output().size());
}

bool XmlFile::save(const char* path) const
{
    XmlWriter w;
    printDocument(doc_, w);
    return w.save(path);
}

// The '>' is delayed so that close() can still write "/>" and text() can continue on the same
// line.
void XmlWriter::endStartTag()
{
    if (startTagOpen_)
    {
        out_ += ">\n";
        startTagOpen_ = false;
    }
}

// Indents by the number of elements already open, so a top-level element gets no tab. Opening a,
// then b, then closing both gives <a>, a tab with <b/>, and </a>, each on its own line.
void XmlWriter::open(const char* name)
{
    endStartTag();
    out_.append(open_.size(), '\t');
    out_ += '<';
    out_ += name;
    open_.emplace_back(name);
    startTagOpen_ = true;
    inlineText_ = false;
}

void XmlWriter::attribute(const char* name, const char* value)
{
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    xmlEscape(value, strlen(value), out_);
    out_ += '"';
}

// The value goes out as it is, so a quote, '<' or '&' in it would break the document.
void XmlWriter::plainAttribute(const char* name, const char* value)
{
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    out_ += value;
    out_ += '"';
}

void XmlWriter::text(const char* value, size_t length)
{
    // Empty text leaves the start tag open, so close() still writes "/>". A second call for the
    // same element does nothing, because the first has ended the start tag.
    if (length == 0 || !startTagOpen_)
        return;
    out_ += '>';
    xmlEscape(value, length, out_);
    startTagOpen_ = false;
    inlineText_ = true;
}

void XmlWriter::textLine(const char* value, size_t length)
{
    endStartTag();
    out_.append(open_.size(), '\t');
    xmlEscape(value, length, out_);
    out_ += '\n';
}

// A call with no element open does nothing.
void XmlWriter::close()
{
    if (open_.empty())
        return;
    if (startTagOpen_)
        out_ += "/>\n";
    else
    {
        // Inline text keeps the closing tag on its line; after child lines the tag is indented to
        // the element's own level, one less than the open count.
        if (!inlineText_)
            out_.append(open_.size() - 1, '\t');
        out_ += "</";
        out_ += open_.back();
        out_ += ">\n";
    }
    open_.pop_back();
    // Both flags now describe the parent, which has a child line and so needs an indented closing
    // tag of its own.
    startTagOpen_ = false;
    inlineText_ = false;
}

// Writes the output as it stands; elements still open are not closed first.
bool XmlWriter::save(const char* path) const
{
    return saveBytesSafely(path, out_.data(), out_.size());
}

XmlNode* xmlFirstElement(const XmlNode* parent, const char* name)
{
    return parent ? elementFrom(parent->first_node(), name) : nullptr;
}

XmlNode* xmlNextElement(const XmlNode* node, const char* name)
{
    return node ? elementFrom(node->next_sibling(), name) : nullptr;
}

// The returned text belongs to the document and lasts no longer than it does; fallback is returned
// as the same pointer.
const char* xmlAttribute(const XmlNode* node, const char* name, const char* fallback)
{
    const rapidxml::xml_attribute<char>* a = node ? node->first_attribute(name) : nullptr;
    return a ? a->value() : fallback;
}

bool xmlHasAttribute(const XmlNode* node, const char* name)
{
    return node && node->first_attribute(name);
}

int32_t xmlAttributeInt(const XmlNode* node, const char* name, int32_t fallback)
{
    const char* text = xmlAttribute(node, name, nullptr);
    if (!text)
        return fallback;
    char* end = nullptr;
    // Trailing characters are ignored, so "12px" reads as 12. On overflow strtoll returns its own
    // limit, which the checks below clamp to the matching int32 end.
    long long v = strtoll(text, &end, 10);
    if (end == text)
        return fallback;
    if (v < INT32_MIN)
        return INT32_MIN;
    if (v > INT32_MAX)
        return INT32_MAX;
    return (int32_t)v;
}

// Unlike xmlReadReal, this lets "nan" and "inf" through, as strtof accepts them.
float xmlAttributeFloat(const XmlNode* node, const char* name, float fallback)
{
    const char* text = xmlAttribute(node, name, nullptr);
    if (!text)
        return fallback;
    char* end = nullptr;
    float v = strtof(text, &end);
    return end == text ? fallback : v;
}

bool xmlAttributeBool(const XmlNode* node, const char* name, bool fallback)
{
    const char* text = xmlAttribute(node, name, nullptr);
    if (text && strcmp(text, "true") == 0)
        return true;
    if (text && strcmp(text, "false") == 0)
        return false;
    return fallback;
}

void xmlAttributeFloats(const XmlNode* node, const char* name, float* values, int count)
{
    const char* text = xmlAttribute(node, name, nullptr);
    if (!text)
        return;
    for (int i = 0; i < count; ++i)
    {
        // strtof skips leading white space and stops at anything else: "1 2" with count 3 sets two
        // values, while "1,2" sets only the first.
        char* end = nullptr;
        float v = strtof(text, &end);
        if (end == text)
            return;
        values[i] = v;
        text = end;
    }
}

bool xmlReadInt(const XmlNode* node, const char* name, int32_t& field, int32_t lo, int32_t hi)
{
    if (!xmlHasAttribute(node, name))
        return false;
    long long v = strtoll(xmlAttribute(node, name), nullptr, 10);
    // Text that is no number gives 0, which is clamped too: with [1, 10] the field becomes 1. lo
    // must not exceed hi.
    field = (int32_t)std::clamp<long long>(v, lo, hi);
    return true;
}

bool xmlReadReal(const XmlNode* node, const char* name, float& field, float lo, float hi)
{
    if (!xmlHasAttribute(node, name))
        return false;
    double v = strtod(xmlAttribute(node, name), nullptr);
    // Also refuses numbers too large for a double, such as "1e999", which strtod returns as
    // infinity. The field keeps its value.
    if (!std::isfinite(v))
        return false;
    // Clamped as a double first, so the conversion to float stays within lo and hi.
    field = (float)std::clamp(v, (double)lo, (double)hi);
    return true;
}
