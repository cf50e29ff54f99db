// The one way this program reads and writes XML files (settings, animation,
// bone-map and prefab files), over rapidxml.
//
// Reading:
//     XmlFile xml;
//     if (!xml.load(path)) return false;            // missing, too big, too deep or bad XML
//     XmlNode* root = xml.root("bonemap");           // null when the root is named otherwise
//     for (XmlNode* b = xmlFirstElement(root, "bone"); b; b = xmlNextElement(b, "bone"))
//         name = xmlAttribute(b, "name");            // "" when missing
//
// Writing:
//     XmlFile xml;
//     XmlNode* root = xml.addElement(nullptr, "bonemap");
//     xml.addAttribute(root, "global_offset", offset.toString().c_str());
//     ok = xml.save(path);                           // temporary file, then rename
//
// Loading is safe on untrusted files: the file size is bounded, the nesting
// depth is bounded before rapidxml (which recurses per level) sees the text,
// and parse errors come back as false. Output has rapidxml's default layout
// (no declaration, one node per line, tab indentation) and escapes every
// character that would change the document's meaning.
#pragma once

#include "core/TString.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

using XmlNode = rapidxml::xml_node<char>;

class XmlFile
{
public:
    static constexpr int64_t kDefaultMaxBytes = int64_t(256) << 20;
    // Far beyond any file of this program; keeps rapidxml's recursion small.
    static constexpr int kMaxDepth = 256;

    XmlFile() = default;
    XmlFile(const XmlFile&) = delete;
    XmlFile& operator=(const XmlFile&) = delete;

    // Replaces the document with the file's. False when the file cannot be
    // read, holds more than maxBytes, nests deeper than kMaxDepth or does not
    // parse; the document is then empty.
    bool load(const char* path, int64_t maxBytes = kDefaultMaxBytes);
    // The same for text in memory (size bytes, need not be zero-terminated).
    bool parse(const char* text, size_t size);

    // The first element of the document; with a name, null unless the
    // element has that name.
    XmlNode* root(const char* name = nullptr) const;

    // Appends a new element to parent (null: to the document). The name is copied.
    XmlNode* addElement(XmlNode* parent, const char* name);
    // Appends an attribute; name and value are copied.
    void addAttribute(XmlNode* node, const char* name, const char* value);
    void addAttribute(XmlNode* node, const char* name, const TString& value) { addAttribute(node, name, value.c_str()); }

    // The document as text.
    TString print() const;
    // Writes print() to a temporary file beside path and renames it over
    // path; false (and path untouched) when any step fails.
    bool save(const char* path) const;

private:
    // Parses text_, which ends in a zero byte.
    bool parseText();

    rapidxml::xml_document<char> doc_;
    std::vector<char> text_;  // the parsed text; rapidxml's nodes point into it
};

// Streaming output in the same layout as XmlFile::print(), for files written
// in one pass: no document is built, so large files (animation keys) cost
// little more than formatting their numbers.
//
//   XmlWriter w;
//   w.open("bonemap");
//   w.attribute("global_offset", "0.0 0.0 0.0");
//   w.open("bone"); w.attribute("name", name); w.close();
//   w.close();
//   ok = w.save(path);
class XmlWriter
{
public:
    // Starts an element inside the current one (at the top level when none is open).
    void open(const char* name);
    // An attribute of the element just opened (before any child or text);
    // the value is escaped.
    void attribute(const char* name, const char* value);
    void attribute(const char* name, const TString& value) { attribute(name, value.c_str()); }
    // The same for a value known to need no escaping (numbers).
    void plainAttribute(const char* name, const char* value);
    // Text of the element just opened, printed inline: <a>text</a>.
    void text(const char* value, size_t length);
    // A text node among element children, on a line of its own.
    void textLine(const char* value, size_t length);
    // Ends the innermost open element ("/>" when it has no content).
    void close();

    // The document so far; complete once every element is closed.
    const std::string& output() const { return out_; }
    // Writes output() through a temporary file and a rename.
    bool save(const char* path) const;

private:
    void endStartTag();

    std::string out_;
    std::vector<std::string> open_;
    bool startTagOpen_ = false;
    bool inlineText_ = false;
};

// Maximum element nesting of text[0, size), counted the way rapidxml opens
// and closes elements (comments, CDATA, declarations and quoted attribute
// values skipped). Stops counting once limit is passed and returns limit + 1.
int xmlNestingDepth(const char* text, size_t size, int limit);

// Appends text to out with &, <, >, " and ' as entities and tab, line feed and
// carriage return as character references. Other control characters cannot
// appear in an XML 1.0 document at all and are written as '?'.
void xmlEscape(const char* text, size_t length, std::string& out);

// Reading helpers; every one accepts a null node.
// First child element (of that name when name is given), or null.
XmlNode* xmlFirstElement(const XmlNode* parent, const char* name = nullptr);
// Next sibling element (of that name when name is given), or null.
XmlNode* xmlNextElement(const XmlNode* node, const char* name = nullptr);
// The attribute's text, or fallback when the node or attribute is missing.
const char* xmlAttribute(const XmlNode* node, const char* name, const char* fallback = "");
bool xmlHasAttribute(const XmlNode* node, const char* name);
// Decimal integer; fallback when missing or not a number; clamped to int32.
int32_t xmlAttributeInt(const XmlNode* node, const char* name, int32_t fallback);
// Real number; fallback when missing or not a number.
float xmlAttributeFloat(const XmlNode* node, const char* name, float fallback);
// "true" or "false"; anything else gives fallback.
bool xmlAttributeBool(const XmlNode* node, const char* name, bool fallback);
// Settings files: an attribute read over a field that keeps its value when
// the attribute is missing. Integers: the leading decimal integer (text that
// is no number reads as 0) clamped to [lo, hi]. Reals: clamped to [lo, hi];
// "nan" and "inf" parse but are refused. True when the field was set.
bool xmlReadInt(const XmlNode* node, const char* name, int32_t& field, int32_t lo, int32_t hi);
bool xmlReadReal(const XmlNode* node, const char* name, float& field, float lo, float hi);
// Up to count reals separated by spaces ("%f %f %f"); values[] holds the
// defaults, and components missing from the text keep them.
void xmlAttributeFloats(const XmlNode* node, const char* name, float* values, int count);
