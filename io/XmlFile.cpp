#include "io/XmlFile.h"

#include "core/TFile.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Index of the first occurrence of the pattern at or after i, or size.
size_t skipPast(const char* t, size_t size, size_t i, const char* pattern)
{
    size_t n = strlen(pattern);
    for (; i + n <= size; ++i)
        if (memcmp(t + i, pattern, n) == 0)
            return i + n;
    return size;
}

bool startsAt(const char* t, size_t size, size_t i, const char* pattern)
{
    size_t n = strlen(pattern);
    return i + n <= size && memcmp(t + i, pattern, n) == 0;
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void printNode(const XmlNode* node, int indent, std::string& out);

void printElement(const XmlNode* node, int indent, std::string& out)
{
    out.append((size_t)indent, '\t');
    out += '<';
    out.append(node->name(), node->name_size());
    for (const rapidxml::xml_attribute<char>* a = node->first_attribute(); a; a = a->next_attribute())
    {
        out += ' ';
        out.append(a->name(), a->name_size());
        out += "=\"";
        xmlEscape(a->value(), a->value_size(), out);
        out += '"';
    }
    const XmlNode* child = node->first_node();
    if (node->value_size() == 0 && !child)
    {
        out += "/>";
        return;
    }
    out += '>';
    if (!child)
        xmlEscape(node->value(), node->value_size(), out);
    else if (!child->next_sibling() && child->type() == rapidxml::node_data)
        xmlEscape(child->value(), child->value_size(), out);
    else
    {
        out += '\n';
        for (; child; child = child->next_sibling())
            printNode(child, indent + 1, out);
        out.append((size_t)indent, '\t');
    }
    out += "</";
    out.append(node->name(), node->name_size());
    out += '>';
}

void printNode(const XmlNode* node, int indent, std::string& out)
{
    switch (node->type())
    {
    case rapidxml::node_element:
        printElement(node, indent, out);
        break;
    case rapidxml::node_data:
        out.append((size_t)indent, '\t');
        xmlEscape(node->value(), node->value_size(), out);
        break;
    default:
        return;  // only elements and text are kept by load() and built by addElement()
    }
    out += '\n';
}

void printDocument(const rapidxml::xml_document<char>& doc, std::string& out)
{
    for (const XmlNode* node = doc.first_node(); node; node = node->next_sibling())
        printNode(node, 0, out);
}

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
            for (i += 9; i < size; ++i)
            {
                if (t[i] == '[')
                    ++brackets;
                else if (t[i] == ']')
                    --brackets;
                else if (t[i] == '>' && brackets == 0)
                    break;
            }
            ++i;
        }
        else if (startsAt(t, size, i, "<!"))
            i = skipPast(t, size, i, ">");
        else
        {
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

void xmlEscape(const char* text, size_t length, std::string& out)
{
    for (size_t i = 0; i < length; ++i)
    {
        unsigned char c = (unsigned char)text[i];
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
        default:
            out += c < 0x20 ? '?' : (char)c;
        }
    }
}

bool XmlFile::load(const char* path, int64_t maxBytes)
{
    doc_.clear();
    text_.clear();
    // Read straight into the parse buffer, which keeps one byte for the terminator.
    auto storage = [this](size_t size) -> void* {
        text_.resize(size + 1);
        return text_.data();
    };
    if (maxBytes < 0 || !readWholeFile(path, (uint64_t)maxBytes, storage))
    {
        text_.clear();
        return false;
    }
    text_.resize(std::max<size_t>(text_.size(), 1));
    text_.back() = 0;
    return parseText();
}

bool XmlFile::parse(const char* text, size_t size)
{
    doc_.clear();
    text_.assign(text, text + size);
    text_.push_back(0);
    return parseText();
}

bool XmlFile::parseText()
{
    bool ok = xmlNestingDepth(text_.data(), text_.size() - 1, kMaxDepth) <= kMaxDepth;
    if (ok)
    {
        try
        {
            doc_.parse<0>(text_.data());
        }
        catch (const rapidxml::parse_error&)
        {
            ok = false;
        }
    }
    if (!ok)
    {
        doc_.clear();
        text_.clear();
    }
    return ok;
}

XmlNode* XmlFile::root(const char* name) const
{
    XmlNode* first = xmlFirstElement(&doc_);
    return first && nameMatches(first, name) ? first : nullptr;
}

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
    std::string out;
    printDocument(doc_, out);
    return TString(out.c_str(), out.size());
}

bool XmlFile::save(const char* path) const
{
    std::string out;
    printDocument(doc_, out);
    return saveBytesSafely(path, out.data(), out.size());
}

XmlNode* xmlFirstElement(const XmlNode* parent, const char* name)
{
    return parent ? elementFrom(parent->first_node(), name) : nullptr;
}

XmlNode* xmlNextElement(const XmlNode* node, const char* name)
{
    return node ? elementFrom(node->next_sibling(), name) : nullptr;
}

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
    long long v = strtoll(text, &end, 10);
    if (end == text)
        return fallback;
    if (v < INT32_MIN)
        return INT32_MIN;
    if (v > INT32_MAX)
        return INT32_MAX;
    return (int32_t)v;
}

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
        char* end = nullptr;
        float v = strtof(text, &end);
        if (end == text)
            return;
        values[i] = v;
        text = end;
    }
}
