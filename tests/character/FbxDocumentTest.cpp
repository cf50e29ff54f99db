/*
 * Checks that FBX documents survive the trip between memory, binary bytes and ASCII text. The
 * helpers build one sample tree and compare trees. The binary tests write that sample, read it
 * back, then damage the bytes or edit the records. The ASCII tests parse text literals, compare
 * the result with values worked out by hand or by the C library, and push some of them through the
 * binary writer as well. The last two tests run the same reader and writer over corpus files. What
 * the tests share is constant, so they can run in any order.
 */
#include "character/fbx/FbxDocument.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include <string>

namespace
{
// The versions written for the eight "FBX_2011" ... "FBX_2020" choices.
const uint32_t kWrittenVersions[] = {7100, 7200, 7300, 7400, 7500, 7500, 7700, 7700};

FbxRecord record(const char* name)
{
    FbxRecord r;
    r.name = name;
    return r;
}

// A document with every value type, nesting, an empty record and arrays large
// enough to be compressed.
FbxDocument sampleDocument()
{
    // Later tests rely on parts of this tree by name and size: the Objects, Geometry, Vertices
    // path, the 160 doubles in it, and Scalars as Geometry's first child. Changing any of these
    // means changing those tests too.
    FbxDocument doc;
    FbxRecord header = record("FBXHeaderExtension");
    FbxRecord fv = record("FBXVersion");
    fv.values.add(FbxValue::makeInt('I', 7400));
    header.children.add(fv);
    doc.root.children.add(header);

    FbxRecord objects = record("Objects");
    FbxRecord geo = record("Geometry");
    geo.values.add(FbxValue::makeInt('L', 1234567890123LL));
    // The name holds a zero byte, so its length has to be passed along: 4 + 2 + 8 = 14 bytes, with
    // sizeof less one dropping the terminator. Taken as a plain C string it would end after
    // "Cube".
    static const char kName[] = "Cube\0\1Geometry";
    geo.values.add(FbxValue::makeString(kName, sizeof(kName) - 1));
    geo.values.add(FbxValue::makeString("Mesh"));
    FbxRecord scalars = record("Scalars");
    scalars.values.add(FbxValue::makeInt('Y', -12));
    scalars.values.add(FbxValue::makeInt('C', 'T'));
    scalars.values.add(FbxValue::makeInt('I', -7));
    scalars.values.add(FbxValue::makeReal('F', 1.5));
    scalars.values.add(FbxValue::makeReal('D', -0.1));
    // The third of the four raw bytes is zero, so the length is given here too; the 'R' marks the
    // value as raw bytes, not as text.
    scalars.values.add(FbxValue::makeString("\x01\x02\x00\x03", 4, 'R'));
    geo.children.add(scalars);
    // 160 doubles are 1280 bytes, and they repeat every seven elements (0, 0.5 ... 3), so they
    // compress well. CompressedArrayMustInflateToItsDeclaredSize searches the written bytes for
    // exactly this count in compressed form.
    double verts[160];
    for (int i = 0; i < 160; ++i)
        verts[i] = (i % 7) * 0.5;
    FbxRecord vr = record("Vertices");
    vr.values.add(FbxValue::makeArray('d', verts, 160));
    geo.children.add(vr);
    int32_t idx[5] = {0, 1, -3, 2, -1};
    FbxRecord ir = record("PolygonVertexIndex");
    ir.values.add(FbxValue::makeArray('i', idx, 5));
    geo.children.add(ir);
    float f[3] = {1, 2, 3};
    int64_t l[2] = {-1, 46186158000LL};
    uint8_t b[3] = {1, 0, 1};
    FbxRecord arrays = record("Arrays");
    arrays.values.add(FbxValue::makeArray('f', f, 3));
    arrays.values.add(FbxValue::makeArray('l', l, 2));
    arrays.values.add(FbxValue::makeArray('b', b, 3));
    arrays.values.add(FbxValue::makeArray('c', b, 3));
    // An array without elements must keep its type through a round trip. The element type is
    // spelled out because a null pointer gives the template nothing to deduce it from.
    arrays.values.add(FbxValue::makeArray<double>('d', nullptr, 0));
    geo.children.add(arrays);
    objects.children.add(geo);
    doc.root.children.add(objects);
    // This record has neither values nor children, so the writer has to emit a bare header for it
    // and the reader must not drop it.
    doc.root.children.add(record("References"));
    return doc;
}

// Takes the document by value, so the caller's tree keeps its version. A document without the
// header or the version record comes back unchanged; where the version record exists it must
// already hold a value, since the first one is replaced.
FbxDocument withVersion(FbxDocument doc, uint32_t version)
{
    if (FbxRecord* h = doc.root.find("FBXHeaderExtension"))
        if (FbxRecord* v = h->find("FBXVersion"))
            v->values[0] = FbxValue::makeInt('I', version);
    return doc;
}

// back, read from doc written in version, holds doc's record tree: the
// header states the written version, and a doc without a footer of its own
// gained the FileId/CreationTime pair (FileIdentityMatchesTheFooter).
bool sameTree(FbxDocument back, const FbxDocument& doc, uint32_t version)
{
    // Only the top level is searched, and from the back, so that removing a record does not shift
    // the ones still to be visited. With a footer of its own the document keeps its pair, and then
    // the two records take part in the comparison.
    if (!doc.hasFooterId)
        for (int i = back.root.children.count() - 1; i >= 0; --i)
            if (back.root.children[i].name == "FileId" || back.root.children[i].name == "CreationTime")
                back.root.children.remove(i);
    return back.root == withVersion(doc, version).root;
}

std::vector<uint8_t> toVector(const TArray<uint8_t>& a)
{
    return std::vector<uint8_t>(a.begin(), a.end());
}
}  // namespace

// The loop checks three things about the written version: the document field after reading, the
// version record in the tree, and the raw number in the file header. The second half turns to bare
// records and to writing into an arena.
TEST(FbxBinary, RoundTripEveryVersionAndRecordWidth)
{
    FbxDocument doc = sampleDocument();
    for (uint32_t version : kWrittenVersions)
    {
        TArray<uint8_t> bytes;
        ASSERT_TRUE(writeFbxBinary(doc, version, bytes));
        FbxDocument back;
        ASSERT_TRUE(readFbxBinary(bytes.data(), bytes.count(), back)) << version;
        EXPECT_EQ(back.version, version);
        EXPECT_TRUE(sameTree(back, doc, version)) << version;
        // the footer closes on a 16-byte boundary plus the fixed trailer
        EXPECT_EQ((bytes.count() - 144) % 16, 0) << version;
        // The version is a 32-bit number at offset 23, which is not a multiple of four, so it is
        // copied out instead of being read through a cast pointer.
        uint32_t stored;
        memcpy(&stored, bytes.data() + 23, 4);
        EXPECT_EQ(stored, version);
    }
    // One version below the supported range and one above it: the writer has to return false for
    // both. The same array then takes the output of the bare document, so the writer must replace
    // its contents and not append to them.
    TArray<uint8_t> bytes;
    EXPECT_FALSE(writeFbxBinary(doc, 7000, bytes));
    EXPECT_FALSE(writeFbxBinary(doc, 7800, bytes));

    // records without values take the most room for their size (a header
    // and a null record each), the tightest case for the room the writer
    // sets aside; the output in an arena holds the same bytes
    FbxDocument bare;
    for (int i = 0; i < 200; ++i)
    {
        FbxRecord r = record("A");
        r.children.add(record("B"));
        bare.root.children.add(r);
    }
    // One version on each side of the change in record width: from 7500 on, the offsets and counts
    // in a record header are 64-bit instead of 32-bit, so both header sizes go through the
    // writer's room estimate.
    for (uint32_t version : {7400u, 7500u})
    {
        ASSERT_TRUE(writeFbxBinary(bare, version, bytes)) << version;
        // The returned pointer leads into memory the arena owns, so the arena has to outlive the
        // comparison below.
        FbxArena arena;
        size_t size = 0;
        const uint8_t* inArena = writeFbxBinary(bare, version, arena, size);
        ASSERT_NE(inArena, nullptr) << version;
        EXPECT_EQ(toVector(bytes), std::vector<uint8_t>(inArena, inArena + size)) << version;
        FbxDocument back;
        ASSERT_TRUE(readFbxBinary(bytes.data(), bytes.count(), back)) << version;
        EXPECT_TRUE(sameTree(back, bare, version)) << version;
    }
}

TEST(FbxBinary, CompressedArrayMustInflateToItsDeclaredSize)
{
    FbxDocument doc = sampleDocument();
    TArray<uint8_t> bytes;
    ASSERT_TRUE(writeFbxBinary(doc, 7400, bytes));
    std::vector<uint8_t> v = toVector(bytes);
    // find the Vertices array header: 'd', count 160, encoding 1
    size_t at = 0;
    // The count is little-endian, so 160 shows up as the byte 160 and three zeros. The search runs
    // to the end and keeps the last match; the bound on i keeps all six bytes looked at inside the
    // vector.
    for (size_t i = 0; i + 9 < v.size(); ++i)
        if (v[i] == 'd' && v[i + 1] == 160 && v[i + 2] == 0 && v[i + 3] == 0 && v[i + 4] == 0 && v[i + 5] == 1)
            at = i;
    // Offset 0 lies in the file header and cannot be an array, so it serves as the mark for
    // nothing found.
    ASSERT_NE(at, 0u);
    // All three counts fit in the low byte, so one patched byte is enough. The stream still
    // inflates to 1280 bytes, while 159 elements ask for 1272 and 161 for 1288: too much data must
    // fail just as too little does.
    for (uint8_t count : {159, 161, 255})
    {
        std::vector<uint8_t> bad = v;
        bad[at + 1] = count;
        FbxDocument back;
        EXPECT_FALSE(readFbxBinary(bad.data(), bad.size(), back)) << (int)count;
        // A failed read must not leave a half-built tree behind for a caller to use.
        EXPECT_TRUE(back.root.children.isEmpty());
    }
    // a declared size far beyond what the stream could hold is refused before allocating
    std::vector<uint8_t> huge = v;
    // This is the top byte of the count, which becomes 0x100000a0, or 268435616 elements. At 8
    // bytes each that is a little over 2 GiB.
    huge[at + 4] = 0x10;
    FbxDocument back;
    EXPECT_FALSE(readFbxBinary(huge.data(), huge.size(), back));
}

TEST(FbxBinary, RewriteCopiesOnlyTheCompressedArraysThatDidNotChange)
{
    TempDir dir;
    std::string first = dir.file("first.fbx"), again = dir.file("again.fbx"), changed = dir.file("changed.fbx");
    ASSERT_TRUE(saveFbxDocument(sampleDocument(), 7400, first.c_str()));
    FbxDocument doc;
    ASSERT_TRUE(loadFbxDocument(first.c_str(), doc));
    // unchanged: every stream is copied, so the file comes back byte for byte
    ASSERT_TRUE(saveFbxDocument(doc, 7400, again.c_str()));
    // Equal bytes also show that loading kept the identity records and the footer: a second pair
    // added on saving would make the file longer.
    EXPECT_EQ(readFileBytes(again), readFileBytes(first));
    // one element changed in place, same length: that array is compressed anew
    FbxValue& verts = doc.root.find("Objects")->find("Geometry")->find("Vertices")->values[0];
    // The edit below treats the storage as packed doubles, so the element type is checked first.
    ASSERT_EQ(verts.type, 'd');
    double x = 1234.5;
    // Element 100 starts at byte 800 and held 1.0 (100 % 7 = 2, times 0.5). The array keeps its
    // 1280 bytes, so comparing lengths cannot reveal the change; a writer that copied the old
    // stream would bring 1.0 back.
    memcpy(verts.data.data() + 8 * 100, &x, 8);
    ASSERT_TRUE(saveFbxDocument(doc, 7400, changed.c_str()));
    FbxDocument back;
    ASSERT_TRUE(loadFbxDocument(changed.c_str(), back));
    EXPECT_TRUE(back.root == doc.root);
    EXPECT_EQ(back.root.find("Objects")->find("Geometry")->find("Vertices")->values[0].elementDouble(100), 1234.5);
}

// The records of a document read from a file share its storage: copies,
// moves and edits must stay whole once that document is gone or reused.
TEST(FbxBinary, ReadDocumentsCopyMoveAndGrowSafely)
{
    TempDir dir;
    std::string path = dir.file("sample.fbx"), again = dir.file("again.fbx");
    ASSERT_TRUE(saveFbxDocument(sampleDocument(), 7400, path.c_str()));
    FbxDocument copy, moved;
    FbxRecord objects, geometry;
    {
        // This document lives only in the inner block. What is copied or moved out of it is
        // checked after the block, when the document is gone.
        FbxDocument doc;
        ASSERT_TRUE(loadFbxDocument(path.c_str(), doc));
        copy = doc;
        objects = *doc.root.find("Objects");
        FbxRecord* inDoc = doc.root.find("Objects")->find("Geometry");
        // Geometry is moved out of the tree and its place is filled from the separate copy in
        // objects. That makes the tree whole again before the document itself is moved, which the
        // comparisons below depend on.
        geometry = std::move(*inDoc);
        *inDoc = *objects.find("Geometry");
        moved = std::move(doc);
        // the moved-from document reads again into storage of its own
        ASSERT_TRUE(loadFbxDocument(path.c_str(), doc));
        EXPECT_TRUE(doc.root == moved.root);
    }
    // The document that first read the file no longer exists here, so these comparisons touch only
    // what the copies and moves kept alive.
    EXPECT_TRUE(copy.root == moved.root);
    EXPECT_TRUE(*moved.root.find("Objects") == objects);
    EXPECT_TRUE(*objects.find("Geometry") == geometry);
    // the moved document still has its file: a rewrite gives the same bytes
    ASSERT_TRUE(saveFbxDocument(moved, 7400, again.c_str()));
    EXPECT_EQ(readFileBytes(again), readFileBytes(path));
    // lists and strings read from the file grow past the room they had
    FbxRecord* g = moved.root.find("Objects")->find("Geometry");
    // Growing this list may move its own elements, but g stays valid, because the Geometry record
    // itself sits in the list of Objects, which is not touched.
    for (int i = 0; i < 20; ++i)
        g->children.add(record("Extra"));
    g->values.add(FbxValue::makeString("a string longer than its inline room"));
    g->children[0].name = "A record name longer than the inline room";
    ASSERT_TRUE(saveFbxDocument(moved, 7400, again.c_str()));
    FbxDocument back;
    ASSERT_TRUE(loadFbxDocument(again.c_str(), back));
    EXPECT_TRUE(back.root == moved.root);
    // The additions went into the moved document only. If the copy shared lists with it in a way
    // that let edits through, the two trees would still be equal.
    EXPECT_FALSE(back.root == copy.root);
}

TEST(FbxBinary, EveryTruncationAndBytePatchEndsCleanly)
{
    FbxDocument doc = sampleDocument();
    for (uint32_t version : {7400u, 7500u})
    {
        TArray<uint8_t> bytes;
        ASSERT_TRUE(writeFbxBinary(doc, version, bytes));
        std::vector<uint8_t> v = toVector(bytes);
        // A cut near the end may still leave all records readable, so success is allowed, but only
        // with the whole tree. A shortened tree reported as a good read fails the test.
        for (size_t n = 0; n < v.size(); ++n)
        {
            std::vector<uint8_t> cut(v.begin(), v.begin() + n);
            FbxDocument back;
            if (readFbx(cut.data(), cut.size(), back))
            {
                EXPECT_TRUE(sameTree(back, doc, version)) << n;
            }
        }
        // The first 27 bytes, the signature and the version, are left alone, so the patched data
        // is still taken for a binary file of this version and the damage reaches the record
        // parser.
        for (size_t i = 27; i < v.size(); ++i)
            for (uint8_t x : {0x00, 0xff, 0x80})
            {
                std::vector<uint8_t> patched = v;
                // Zero xors the byte with itself and so clears it, 0xff inverts it and 0x80 flips
                // its top bit: 0x64 becomes 0x00, 0x9b and 0xe4.
                patched[i] ^= x ? x : patched[i];
                FbxDocument back;
                // The result is ignored on purpose: a patch inside a number or a string can still
                // give a readable document. What counts is that the call returns.
                readFbx(patched.data(), patched.size(), back);
            }
    }
}

// The tests find Model, Geometry and Video by their position under Objects, so new records belong
// after them. The layout is uneven by design: an array and a base64 value run over line ends, a
// comment follows values on the same line, and one array of zero elements has no element list.
static const char kAsciiSample[] =
    "; FBX 7.4.0 project file\n"
    "; comment line\n"
    "FBXHeaderExtension:  {\n"
    "\tFBXVersion: 7400\n"
    "}\n"
    "Objects:  {\n"
    "\tModel: 42, \"Model::Hips\", \"LimbNode\" {\n"
    "\t\tVersion: 232\n"
    "\t\tProperties70:  {\n"
    "\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",1,2.5,-3 ; trailing comment\n"
    "\t\t\tP: \"InheritType\", \"enum\", \"\", \"\",1\n"
    "\t\t\tP: \"LocalStart\", \"KTime\", \"Time\", \"\",1924423250\n"
    "\t\t}\n"
    "\t\tShading: Y\n"
    "\t}\n"
    "\tGeometry: 7, \"Geometry::\", \"Mesh\" {\n"
    "\t\tVertices: *6 {\n"
    "\t\t\ta: 0,0,0,1,\n2,3\n"
    "\t\t} \n"
    "\t\tPolygonVertexIndex: *3 {\n"
    "\t\t\ta: 0,1,-3\n"
    "\t\t} \n"
    "\t\tEmpty: *0 {\n"
    "\t\t}\n"
    "\t}\n"
    "\tVideo: 9, \"Video::tex\", \"Clip\" {\n"
    "\t\tContent: , \"SGVsbG8s\",\n\"IHdvcmxk\"\n"
    "\t}\n"
    "\tAnimationLayer: 11, \"AnimLayer::Base\", \"\" {\n"
    "\t}\n"
    "\tNoBlock: 12, \"\", \"\"\n"
    "\tAnimationCurve: 13, \"AnimCurve::\", \"\" {\n"
    "\t\tKeyAttrDataFloat: *4 {\n\t\t\ta: -0.5,0,218434820,-1\n\t\t}\n"
    "\t}\n"
    "}\n"
    "Connections:  {\n"
    "\t;Model::Hips, Model::RootNode\n"
    "\tC: \"OO\",42,0\n"
    "}\n";

TEST(FbxAscii, ReadsIntoTheBinaryForm)
{
    FbxDocument doc;
    // One is taken off the size so that the literal's terminating zero is not parsed as text.
    ASSERT_TRUE(readFbx((const uint8_t*)kAsciiSample, sizeof(kAsciiSample) - 1, doc));
    EXPECT_TRUE(doc.ascii);
    EXPECT_EQ(doc.version, 7400u);
    const FbxRecord* objects = doc.root.find("Objects");
    ASSERT_NE(objects, nullptr);
    const FbxRecord& model = objects->children[0];
    EXPECT_EQ(model.values[0].type, 'L');
    EXPECT_EQ(model.values[0].integer, 42);
    // Text files write class and name as "Model::Hips". The reader turns this around into the
    // binary form: the name, the two separator bytes, then the class.
    static const char kBinName[] = "Hips\0\1Model";
    EXPECT_TRUE(model.values[1] == FbxValue::makeString(kBinName, sizeof(kBinName) - 1));
    const FbxRecord* props = model.find("Properties70");
    ASSERT_NE(props, nullptr);
    ASSERT_EQ(props->children.count(), 3);
    const FbxRecord& t = props->children[0];
    // Four strings and three numbers. The numbers take their type from the property, not from
    // their spelling: "1" under "Lcl Translation" becomes a double, while the same "1" under
    // "enum" stays a 32-bit integer.
    ASSERT_EQ(t.values.count(), 7);
    EXPECT_EQ(t.values[4].type, 'D');
    EXPECT_EQ(t.values[5].real, 2.5);
    EXPECT_EQ(t.values[6].real, -3);
    EXPECT_EQ(props->children[1].values[4].type, 'I');
    // 1924423250 would fit in 32 bits; it is 64-bit because the property is a time.
    EXPECT_EQ(props->children[2].values[4].type, 'L');
    EXPECT_EQ(model.find("Shading")->values[0].type, 'C');
    EXPECT_EQ(model.find("Shading")->values[0].integer, 'Y');

    const FbxRecord& geo = objects->children[1];
    const FbxValue& verts = geo.find("Vertices")->values[0];
    EXPECT_EQ(verts.type, 'd');
    ASSERT_EQ(verts.arrayCount(), 6);
    EXPECT_EQ(verts.elementDouble(5), 3);
    const FbxValue& idx = geo.find("PolygonVertexIndex")->values[0];
    EXPECT_EQ(idx.type, 'i');
    EXPECT_EQ(idx.elementInt(2), -3);
    // The block of this array has no element list, and it must still give an array value, not a
    // record without values.
    EXPECT_EQ(geo.find("Empty")->values[0].arrayCount(), 0);

    // The two quoted pieces decode to "Hello," and " world" and must end up joined in one raw
    // value. The comma in front of them must not produce an empty value of its own.
    const FbxValue& content = objects->children[2].find("Content")->values[0];
    EXPECT_EQ(content.type, 'R');
    EXPECT_EQ(std::string((const char*)content.data.data(), content.data.count()), "Hello, world");

    // Object ids are 64-bit here even when they are as small as 42 and 0, the same type the ids of
    // the objects have.
    const FbxRecord& c = doc.root.find("Connections")->children[0];
    EXPECT_EQ(c.values[1].type, 'L');
    EXPECT_EQ(c.values[2].type, 'L');

    // slopes are reals, the packed weight words keep their bits
    const FbxValue& attr = objects->find("AnimationCurve")->find("KeyAttrDataFloat")->values[0];
    ASSERT_EQ(attr.type, 'f');
    ASSERT_EQ(attr.arrayCount(), 4);
    EXPECT_EQ(attr.elementDouble(0), -0.5);
    // Elements 2 and 3 start at byte 8. Converted to float, 218434820 would be rounded, since
    // floats of that size are 16 apart, so the integer's bits are stored as they are; -1 becomes
    // all ones.
    uint32_t words[2];
    memcpy(words, attr.data.data() + 8, 8);
    EXPECT_EQ(words[0], 218434820u);
    EXPECT_EQ(words[1], 0xffffffffu);

    // "{}" is kept apart from no block at all
    EXPECT_TRUE(objects->find("AnimationLayer")->emptyBlock);
    EXPECT_FALSE(objects->find("NoBlock")->emptyBlock);
    EXPECT_FALSE(objects->find("Model")->emptyBlock);

    // the ASCII document writes as binary and reads back the same
    TArray<uint8_t> bytes;
    ASSERT_TRUE(writeFbxBinary(doc, 7400, bytes));
    FbxDocument back;
    ASSERT_TRUE(readFbxBinary(bytes.data(), bytes.count(), back));
    EXPECT_TRUE(sameTree(back, doc, 7400));
    EXPECT_TRUE(back.root.find("Objects")->find("AnimationLayer")->emptyBlock);
}

TEST(FbxAscii, NumbersReadAsTheCLibraryReadsThem)
{
    // Each number token as a value and as an array element; the expected
    // value is strtoll's when the whole token is a 64-bit integer, else
    // strtod's (which reads a number at the token's start).
    const char* tokens[] = {"0", "-0", "7", "0012", "-2147483648", "2147483648", "999999999999999999",
                            "-999999999999999999", "1000000000000000000", "9223372036854775807",
                            "-9223372036854775808", "9223372036854775808", "1.5", "-0.1", "0.30000000000000004",
                            "3.14159265358979323846264338327950288", "1e23", "8.5e-3", "1E+300", "2.2250738585072011e-308",
                            "4.9e-324", "1e-400", "1e400", "-1e400", "+3", "+2.5", "1.", ".5", "-.5", "0x10", "1.5e",
                            "1e+", "-nan", "12abc", "1.5.5",
                            // around the limits of the exactly rounded short form (2^53, 10^22, 19 digits)
                            "-5.55567026138306", "-1.98758485225881e-08", "0.0799999982118607", "-0.0", "2.5E-3",
                            "9007199254740992e-22", "9007199254740993e-22", "9007199254740991.5", "1e22", "1e-22",
                            "3e-23", "1e0022", "1e00022", "0000000000000000000001.5", "1234567890.123456789",
                            "1234567890.1234567891", "0.000000000000000000000000001", "1.7976931348623157e308"};
    // The list of values ends with an extra 0 after the last comma, which is why n + 1 values are
    // expected below.
    std::string text = "; FBX 7.4.0 project file\nValues: ";
    std::string elements;
    for (const char* t : tokens)
    {
        text += std::string(t) + ", ";
        elements += std::string(elements.empty() ? "" : ",") + t;
    }
    // the same elements in an array typed by its name (more elements than
    // declared), in one typed by its elements (integers until a real), and
    // in a 64-bit integer one
    text += "0\nVertices: *1 {\n\ta: " + elements + "\n}\n";
    text += "Untyped: *2 {\n\ta: " + elements + "\n}\n";
    text += "KeyTime: *70 {\n\ta: " + elements + "\n}\n";
    // The declared counts are wrong in both directions: 1 and 2 are too few and 70 is too many for
    // the 53 tokens. The number of elements found decides the array's size.
    FbxDocument doc;
    ASSERT_TRUE(readFbx((const uint8_t*)text.data(), text.size(), doc));
    const FbxRecord* values = doc.root.find("Values");
    const FbxRecord* verts = doc.root.find("Vertices");
    ASSERT_NE(values, nullptr);
    ASSERT_NE(verts, nullptr);
    const FbxValue& untyped = doc.root.find("Untyped")->values[0];
    const FbxValue& times = doc.root.find("KeyTime")->values[0];
    const int n = (int)(sizeof(tokens) / sizeof(tokens[0]));
    ASSERT_EQ(values->values.count(), n + 1);
    ASSERT_EQ(verts->values[0].arrayCount(), n);
    ASSERT_EQ(untyped.type, 'd');
    ASSERT_EQ(untyped.arrayCount(), n);
    ASSERT_EQ(times.type, 'l');
    ASSERT_EQ(times.arrayCount(), n);
    for (int i = 0; i < n; ++i)
    {
        const char* t = tokens[i];
        char* stop = nullptr;
        // strtoll reports overflow through errno but does not reset it on success, so an old error
        // would make the next token look like a real.
        errno = 0;
        long long asInteger = strtoll(t, &stop, 10);
        // "9223372036854775808" overflows, "12abc" is not used up and ".5" gives no integer at
        // all, so these three go to strtod. "0x10" does as well, since base 10 stops at the x, and
        // strtod then reads it as 16.
        bool integer = errno == 0 && *stop == 0 && (t[0] == '-' || t[0] == '+' || (t[0] >= '0' && t[0] <= '9'));
        double real = integer ? (double)asInteger : strtod(t, nullptr);
        const FbxValue& v = values->values[i];
        if (integer)
        {
            EXPECT_EQ(v.type, asInteger >= INT32_MIN && asInteger <= INT32_MAX ? 'I' : 'L') << t;
            EXPECT_EQ(v.integer, asInteger) << t;
        }
        else
        {
            EXPECT_EQ(v.type, 'D') << t;
            // the same bits (NaN compares by its bits too)
            EXPECT_EQ(memcmp(&v.real, &real, 8), 0) << t << " " << v.real << " " << real;
        }
        // Comparing bytes tells -0.0 from 0, which == would not: the token "-0" is an integer and
        // gives plus zero, while "-0.0" keeps its sign.
        double element = verts->values[0].elementDouble(i), other = untyped.elementDouble(i);
        EXPECT_EQ(memcmp(&element, &real, 8), 0) << t;
        EXPECT_EQ(memcmp(&other, &real, 8), 0) << t;
        EXPECT_EQ(times.elementInt(i), integer ? asInteger : fbxToInt64(real)) << t;
    }
}

TEST(FbxAscii, IntegerPropertiesBeyond32BitsStay64Bit)
{
    // "int" properties are 32-bit in binary files; a value that does not
    // fit stays whole as a 64-bit one, so that the binary form reads back
    // the same
    const char text[] = "; FBX 7.4.0 project file\nProperties70:  {\n"
                        "\tP: \"A\", \"int\", \"Integer\", \"\",4294967296\n"
                        "\tP: \"B\", \"int\", \"Integer\", \"\",-7\n"
                        "\tP: \"C\", \"enum\", \"\", \"\",-1e20\n"
                        "}\n";
    FbxDocument doc;
    ASSERT_TRUE(readFbx((const uint8_t*)text, sizeof(text) - 1, doc));
    const FbxRecord& props = doc.root.children[0];
    ASSERT_EQ(props.children.count(), 3);
    // 4294967296 is 2^32, so cutting it to 32 bits would leave 0.
    EXPECT_EQ(props.children[0].values[4].type, 'L');
    EXPECT_EQ(props.children[0].values[4].integer, 4294967296LL);
    EXPECT_EQ(props.children[1].values[4].type, 'I');
    EXPECT_EQ(props.children[1].values[4].integer, -7);
    EXPECT_EQ(props.children[2].values[4].type, 'L');
    // -1e20 lies outside even the 64-bit range, so the expected value comes from the shared
    // conversion function; a plain cast would be undefined behaviour.
    EXPECT_EQ(props.children[2].values[4].integer, fbxToInt64(-1e20));
    TArray<uint8_t> bytes;
    ASSERT_TRUE(writeFbxBinary(doc, 7400, bytes));
    FbxDocument back;
    ASSERT_TRUE(readFbxBinary(bytes.data(), bytes.count(), back));
    EXPECT_TRUE(sameTree(back, doc, 7400));
}

TEST(FbxAscii, Base64ContentOnAndOffGroupBoundaries)
{
    // Line breaks and padding may fall anywhere in a group of four digits.
    const struct
    {
        // The text brings its own quotes, and the line breaks and blanks in it lie inside them.
        const char* text;
        const char* bytes;
    } cases[] = {
        {"\"SGVsbG8sIHdvcmxk\"", "Hello, world"},
        {"\"SG\nVsbG8sIHdv\r\ncmxk\"", "Hello, world"},
        {"\"S\nGVs bG8\tsIHdvcmxkIQ==\"", "Hello, world!"},
        {"\"SGk=\"", "Hi"},
        {"\"SGVsbG8sIHdvcmxkISE=\"", "Hello, world!!"},
    };
    for (const auto& c : cases)
    {
        std::string text = std::string("; FBX 7.4.0 project file\nContent: ") + c.text + "\n";
        FbxDocument doc;
        ASSERT_TRUE(readFbx((const uint8_t*)text.data(), text.size(), doc)) << c.text;
        // The result is built with its stored length, so stray bytes left over from the padding
        // would show up as a difference.
        const FbxValue& content = doc.root.find("Content")->values[0];
        EXPECT_EQ(std::string((const char*)content.data.data(), content.data.count()), c.bytes) << c.text;
    }
}

TEST(FbxBinary, FileIdentityMatchesTheFooter)
{
    // Without a footer of its own a document is written with the FileId,
    // CreationTime and footer code that belong together, right after the
    // header; the vendor SDK reads a file whose three disagree as empty.
    static const uint8_t kFileId[16] = {0x28, 0xb3, 0x2a, 0xeb, 0xb6, 0x24, 0xcc, 0xc2,
                                        0xbf, 0xc8, 0xb0, 0x2a, 0xa9, 0x2b, 0xfc, 0xf1};
    static const uint8_t kFooter[16] = {0xfa, 0xbc, 0xab, 0x09, 0xd0, 0xc8, 0xd4, 0x66,
                                        0xb1, 0x76, 0xfb, 0x83, 0x1c, 0xf7, 0x26, 0x7e};
    // The document comes from text and has no footer, so the writer has to supply the identity
    // records and the footer code itself.
    FbxDocument doc;
    ASSERT_TRUE(readFbx((const uint8_t*)kAsciiSample, sizeof(kAsciiSample) - 1, doc));
    TArray<uint8_t> bytes;
    ASSERT_TRUE(writeFbxBinary(doc, 7700, bytes));
    FbxDocument back;
    ASSERT_TRUE(readFbxBinary(bytes.data(), bytes.count(), back));
    ASSERT_GE(back.root.children.count(), 3);
    EXPECT_EQ(back.root.children[0].name, "FBXHeaderExtension");
    EXPECT_EQ(back.root.children[1].name, "FileId");
    EXPECT_TRUE(back.root.children[1].values[0] ==
                FbxValue::makeString((const char*)kFileId, sizeof(kFileId), 'R'));
    EXPECT_EQ(back.root.children[2].name, "CreationTime");
    EXPECT_EQ(back.root.children[2].values[0].asString(), "1970-01-01 10:00:00:000");
    ASSERT_TRUE(back.hasFooterId);
    EXPECT_EQ(memcmp(back.footerId, kFooter, 16), 0);

    // a document with its own footer keeps its own pair
    back.footerId[0] ^= 1;
    back.root.children[2].values[0] = FbxValue::makeString("2020-02-02 10:00:00:000");
    ASSERT_TRUE(writeFbxBinary(back, 7700, bytes));
    FbxDocument again;
    ASSERT_TRUE(readFbxBinary(bytes.data(), bytes.count(), again));
    EXPECT_TRUE(again.root == back.root);
    EXPECT_EQ(memcmp(again.footerId, back.footerId, 16), 0);
}

TEST(FbxAscii, MalformedTextFailsCleanly)
{
    // In order: a block left open, a closing brace without a block, a string without its end, an
    // array left open, an array without its brace, and text without the FBX heading.
    const char* cases[] = {
        "; FBX 7.4.0 project file\nObjects: {\n",
        "; FBX 7.4.0 project file\n}\n",
        "; FBX 7.4.0 project file\nA: \"unterminated\n",
        "; FBX 7.4.0 project file\nA: *3 { a: 1,2\n",
        "; FBX 7.4.0 project file\nA: *3 a: 1\n",
        "not an fbx file",
    };
    for (const char* text : cases)
    {
        FbxDocument doc;
        EXPECT_FALSE(readFbx((const uint8_t*)text, strlen(text), doc)) << text;
    }
    // Ten thousand blocks, each opened inside the last. The reader has to give up with false
    // instead of running out of stack.
    std::string deep = "; FBX 7.4.0 project file\n";
    for (int i = 0; i < 10000; ++i)
        deep += "A: {";
    // The prefixes below are read into this same document, so each read also starts from whatever
    // the one before it left.
    FbxDocument doc;
    EXPECT_FALSE(readFbx((const uint8_t*)deep.data(), deep.size(), doc));
    // every prefix of a good file ends in true or false, never worse
    for (size_t n = 0; n < sizeof(kAsciiSample) - 1; ++n)
        readFbx((const uint8_t*)kAsciiSample, n, doc);
}

TEST(CorpusFbxDocument, EveryFileParsesAndRoundTripsInEveryVersion)
{
    QX_REQUIRE_CORPUS();
    auto files = corpusFiles("fbx", ".fbx");
    // The count is exact, so adding or removing a corpus file means updating it here.
    ASSERT_EQ(files.size(), 8u);
    for (const std::string& f : files)
    {
        FbxDocument doc;
        ASSERT_TRUE(loadFbxDocument(f.c_str(), doc)) << f;
        EXPECT_NE(doc.root.find("Objects"), nullptr) << f;
        EXPECT_NE(doc.root.find("Connections"), nullptr) << f;
        // each distinct file version once; the scene-level test covers all eight choices
        for (uint32_t version : {7100u, 7200u, 7300u, 7400u, 7500u, 7700u})
        {
            // The same loaded document is written for each version, so writing must not alter it.
            // Files with a footer of their own and files without one both pass through sameTree,
            // which treats their identity records accordingly.
            TArray<uint8_t> bytes;
            ASSERT_TRUE(writeFbxBinary(doc, version, bytes)) << f;
            FbxDocument back;
            ASSERT_TRUE(readFbxBinary(bytes.data(), bytes.count(), back)) << f << " " << version;
            EXPECT_TRUE(sameTree(back, doc, version)) << f << " " << version;
        }
    }
}

TEST(CorpusFbxDocument, HeaderVersionsAsListed)
{
    QX_REQUIRE_CORPUS();
    struct Case
    {
        // The path is relative to the corpus root, and its upper and lower case matter on some
        // file systems.
        const char* file;
        uint32_t version;
        bool ascii;
    } cases[] = {
        {"fbx/assimp-nonbsd/jeep1.fbx", 7300, false},
        {"fbx/assimp/boxWithCompressedCTypeArray.FBX", 7500, false},
        {"fbx/assimp/embedded_ascii/box.FBX", 7400, true},
        {"fbx/assimp/huesitos.fbx", 7400, false},
        {"fbx/three.js/mixamo.fbx", 7700, false},
        {"fbx/ufbx/blender_293_barbarian_7400_binary.fbx", 7400, false},
        {"fbx/ufbx/max_transformed_skin_7500_ascii.fbx", 7500, true},
        {"fbx/ufbx/maya_kenney_character_7700_binary.fbx", 7700, false},
    };
    for (const Case& c : cases)
    {
        FbxDocument doc;
        ASSERT_TRUE(loadFbxDocument(corpusPath(c.file).c_str(), doc)) << c.file;
        // Both answers come from the loaded file itself; the numbers in some of the file names
        // play no part in the check.
        EXPECT_EQ(doc.version, c.version) << c.file;
        EXPECT_EQ(doc.ascii, c.ascii) << c.file;
    }
}
