/*
 * Checks the XML document class from both directions: trees built in memory are compared with
 * exact printed text and read back from disk, and literal texts are parsed to see which are
 * accepted. Two helpers supply the rejection and truncation tests, one parsing each text in a
 * fresh document, the other generating nested elements of a chosen depth. The attribute readers
 * are checked last, on present, malformed and absent values and on null nodes. Tests that touch
 * the disk work in a TempDir of their own.
 */
#include "io/XmlFile.h"

#include "TestSupport.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Uses a new document for each call, so no result depends on what an earlier text left behind.
bool parses(const std::string& text)
{
    XmlFile xml;
    return xml.parse(text.data(), text.size());
}

// Opens all elements and then closes them all, so the text is balanced at any depth and only the
// depth can be the reason for a refusal.
std::string nested(int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<a>";
    for (int i = 0; i < depth; ++i)
        s += "</a>";
    return s;
}

}  // namespace

TEST(XmlFile, PrintsRapidxmlLayoutAndReadsItBack)
{
    XmlFile xml;
    XmlNode* root = xml.addElement(nullptr, "voxanim");
    xml.addAttribute(root, "version", "1.0");
    xml.addAttribute(root, "name", "");
    XmlNode* skeleton = xml.addElement(root, "skeleton");
    XmlNode* bone = xml.addElement(skeleton, "bone");
    xml.addAttribute(bone, "name", "Hips");
    xml.addElement(root, "animations");
    EXPECT_STREQ(xml.print().c_str(),
                 "<voxanim version=\"1.0\" name=\"\">\n"
                 "\t<skeleton>\n"
                 "\t\t<bone name=\"Hips\"/>\n"
                 "\t</skeleton>\n"
                 "\t<animations/>\n"
                 "</voxanim>\n");

    TempDir dir;
    ASSERT_TRUE(xml.save(dir.file("a.xml").c_str()));
    XmlFile back;
    ASSERT_TRUE(back.load(dir.file("a.xml").c_str()));
    EXPECT_STREQ(back.print().c_str(), xml.print().c_str());
    // A root asked for by name must match the top element; skeleton exists, but one level down.
    EXPECT_EQ(back.root("skeleton"), nullptr);
    ASSERT_NE(back.root("voxanim"), nullptr);
    EXPECT_STREQ(xmlAttribute(xmlFirstElement(xmlFirstElement(back.root(), "skeleton"), "bone"), "name"), "Hips");
}

TEST(XmlFile, EscapesWhatWouldChangeTheDocument)
{
    // Markup characters, both quotes, whitespace that attribute normalisation
    // would turn into spaces, and a control character XML 1.0 cannot hold.
    const std::string name = "a&b<c>d\"e'f\tg\nh\ri\x01j";
    XmlFile xml;
    XmlNode* root = xml.addElement(nullptr, "r");
    xml.addAttribute(root, "name", name.c_str());
    EXPECT_STREQ(xml.print().c_str(), "<r name=\"a&amp;b&lt;c&gt;d&quot;e&apos;f&#9;g&#10;h&#13;i?j\"/>\n");

    TempDir dir;
    std::string path = dir.file("e.xml");
    ASSERT_TRUE(xml.save(path.c_str()));
    XmlFile back;
    ASSERT_TRUE(back.load(path.c_str()));
    // Compared with a literal and not with name, because the control character was replaced by a
    // question mark when printed and cannot come back.
    EXPECT_EQ(std::string(xmlAttribute(back.root("r"), "name")), "a&b<c>d\"e'f\tg\nh\ri?j");

    // An independent parser agrees that the file is well-formed.
    if (system("command -v xmllint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint not installed";
    EXPECT_EQ(system(("xmllint --noout '" + path + "'").c_str()), 0);
}

TEST(XmlFile, RefusesWhatItCannotReadSafely)
{
    TempDir dir;
    XmlFile xml;
    EXPECT_FALSE(xml.load(dir.file("missing.xml").c_str()));
    EXPECT_FALSE(xml.load(dir.path().c_str()));  // a folder

    std::string path = dir.file("big.xml");
    ASSERT_TRUE(writeFileBytes(path, std::vector<uint8_t>(100, ' ')));
    // The file has 100 bytes and the limit is 99, the smallest excess that must be refused.
    EXPECT_FALSE(xml.load(path.c_str(), 99));

    struct Case
    {
        std::string text;
        bool ok;
    } cases[] = {
        {"<voxanim/>", true},
        {"", true},
        {"<a><b></a>", false},
        {"<a x=1/>", false},
        {"<a x=\"1\"", false},
        {"<a>&#xFFFFFFFF;</a>", false},
        {nested(XmlFile::kMaxDepth), true},
        {nested(XmlFile::kMaxDepth + 1), false},
        {nested(200000), false},
        {std::string(100000, '<'), false},
    };
    // The message is cut to 40 characters because nested(200000) alone is 1,400,000 characters
    // long.
    for (const Case& c : cases)
        EXPECT_EQ(parses(c.text), c.ok) << c.text.substr(0, 40);

    // A refused file leaves an empty document, not the previous one.
    ASSERT_TRUE(xml.parse("<x/>", 4));
    EXPECT_FALSE(xml.parse("<y", 2));
    EXPECT_EQ(xml.root(), nullptr);
}

TEST(XmlFile, NestingDepthFollowsRapidxmlLexing)
{
    // The expected depth is the largest number of elements open at once, and a self-closing
    // element counts as a level: in the first case d lies in c, which lies in a, giving 3.
    struct Case
    {
        std::string text;
        int depth;
    } cases[] = {
        {"<a><b/><c><d/></c></a>", 3},
        {"<a x=\"/>\"><b/></a>", 2},          // "/>" inside a value does not close
        {"<a x='<b><c>'/>", 1},                // nor does '<' open
        {"<!-- <a><b><c> --><a/>", 1},
        {"<![CDATA[<a><b>]]><a/>", 1},
        {"<?xml version=\"1.0\"?><a><b/></a>", 2},
        {"<!DOCTYPE r [<!ELEMENT r ANY>]><a><b/></a>", 2},
        {"<a>text > more<b/></a>", 2},
        {std::string("<a\0<b><c><d>", 12), 1},  // a zero byte ends the text for rapidxml too
    };
    for (const Case& c : cases)
        EXPECT_EQ(xmlNestingDepth(c.text.data(), c.text.size(), 100), c.depth) << c.text;
    // Four elements are opened, but with a limit of 2 the answer is 3: counting ends once the
    // limit is passed.
    EXPECT_EQ(xmlNestingDepth("<a><a><a><a>", 12, 2), 3);
}

TEST(XmlFile, EveryTruncationEndsCleanly)
{
    const std::string text =
        "<?xml version=\"1.0\"?>\n<!-- c -->\n<root a=\"1 &amp; 2\">\n\t<b x='&#65;'>text</b>\n\t<![CDATA[x]]>\n</root>\n";
    ASSERT_TRUE(parses(text));
    // Each prefix is copied into its own string, so the bytes after the cut are not there to be
    // read by mistake.
    for (size_t n = 0; n < text.size(); ++n)
        parses(text.substr(0, n));  // true or false, never a crash (ASan checks the reads)
}

TEST(XmlFile, AttributeReadersGiveDefaults)
{
    XmlFile xml;
    const char text[] = "<r i=\"42\" big=\"99999999999\" f=\"2.5\" bad=\"x\" t=\"true\" v=\"1 2\"/>";
    ASSERT_TRUE(xml.parse(text, sizeof(text) - 1));
    XmlNode* r = xml.root();
    EXPECT_EQ(xmlAttributeInt(r, "i", -1), 42);
    // A number beyond 32 bits is clamped; it neither wraps nor falls back to the default.
    EXPECT_EQ(xmlAttributeInt(r, "big", -1), INT32_MAX);
    EXPECT_EQ(xmlAttributeInt(r, "bad", -1), -1);
    EXPECT_EQ(xmlAttributeInt(r, "none", 7), 7);
    EXPECT_EQ(xmlAttributeFloat(r, "f", 0), 2.5f);
    EXPECT_EQ(xmlAttributeFloat(r, "bad", 3), 3.0f);
    EXPECT_TRUE(xmlAttributeBool(r, "t", false));
    // The default is true here, so a reader that took unknown text for false would fail.
    EXPECT_TRUE(xmlAttributeBool(r, "bad", true));
    EXPECT_FALSE(xmlAttributeBool(nullptr, "t", false));
    // Prefilled with recognisable values: the attribute holds two numbers, so the last two slots
    // must keep 9 and 1.
    float v[4] = {9, 9, 9, 1};
    xmlAttributeFloats(r, "v", v, 4);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 9);
    EXPECT_EQ(v[3], 1);
    EXPECT_EQ(xmlFirstElement(nullptr), nullptr);
    EXPECT_STREQ(xmlAttribute(nullptr, "x", "d"), "d");
}
