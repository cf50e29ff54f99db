// The pointer-walking OBJ reader against the line-scanner reader it replaced:
// every result code, value bit and index must be the same, on the corpus, on
// hand-picked number and index forms, and on random statement soup that
// crosses the reader's internal piece boundaries.
#include "ObjReference.h"
#include "io/Mesh.h"

#include "TestSupport.h"

#include <cstring>
#include <fstream>
#include <random>

namespace
{

// Runs loadObj and loadObjReference on the same file and demands equal results. Files come from
// the corpus, from a table of edge forms and from Soup, whose text writeText puts on disk;
// expectSameAsReference then loads each with both readers and firstDifference compares the meshes.
// Floats are compared by their bits, so -0 differs from +0 and a NaN equals an identical NaN, the
// reverse of what == would say.
bool sameBits(float a, float b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// Describes the first difference, or "" when the meshes are identical.
std::string firstDifference(const Mesh& a, const Mesh& b)
{
    auto vecs = [](const char* what, const TArray<TVec3>& x, const TArray<TVec3>& y) -> std::string {
        if (x.count() != y.count())
            return std::string(what) + " count " + std::to_string(x.count()) + " vs " + std::to_string(y.count());
        // Counts are known to be equal here, so i is valid in both arrays. The message prints six
        // decimals, so two values reported as different may look the same.
        for (int i = 0; i < x.count(); ++i)
            for (int k = 0; k < 3; ++k)
                if (!sameBits(x[i][k], y[i][k]))
                    return std::string(what) + " " + std::to_string(i) + "." + std::to_string(k) + ": " +
                           std::to_string(x[i][k]) + " vs " + std::to_string(y[i][k]);
        return "";
    };
    std::string d = vecs("position", a.positions, b.positions);
    if (d.empty())
        d = vecs("normal", a.normals, b.normals);
    if (!d.empty())
        return d;
    if (a.uvs.count() != b.uvs.count())
        return "uv count";
    for (int i = 0; i < a.uvs.count(); ++i)
        if (!sameBits(a.uvs[i].u, b.uvs[i].u) || !sameBits(a.uvs[i].v, b.uvs[i].v))
            return "uv " + std::to_string(i);
    if (a.triangles.count() != b.triangles.count())
        return "triangle count " + std::to_string(a.triangles.count()) + " vs " + std::to_string(b.triangles.count());
    // Compares whole triangles byte by byte, so every field takes part, not just the position
    // indices.
    for (int i = 0; i < a.triangles.count(); ++i)
        if (memcmp(&a.triangles[i], &b.triangles[i], sizeof(MeshTriangle)) != 0)
            return "triangle " + std::to_string(i);
    if (a.groups.count() != b.groups.count())
        return "group count";
    for (int i = 0; i < a.groups.count(); ++i)
        if (!(a.groups[i] == b.groups[i]))
            return "group " + std::to_string(i);
    if (a.materials.count() != b.materials.count())
        return "material count";
    for (int i = 0; i < a.materials.count(); ++i)
    {
        const MeshMaterial& x = a.materials[i];
        const MeshMaterial& y = b.materials[i];
        if (!(x.name == y.name) || !(x.texture == y.texture) || !sameBits(x.color[0], y.color[0]) ||
            !sameBits(x.color[1], y.color[1]) || !sameBits(x.color[2], y.color[2]))
            return "material " + std::to_string(i);
    }
    // For colors only the number of entries is compared.
    return a.colors.count() == b.colors.count() ? "" : "colors";
}

struct Options
{
    float scale;
    bool zUp, merge;
};
// The second set turns on all the optional work at once. 0.37 has no exact binary form, so scaling
// at a different point of the number conversion can show up in the last bits.
const Options kOptions[] = {{1.0f, false, false}, {0.37f, true, true}};

// Loads with both readers under every option set and compares.
void expectSameAsReference(const std::string& path, const std::string& label)
{
    for (const Options& o : kOptions)
    {
        Mesh fast, reference;
        int r = loadObj(path.c_str(), o.scale, o.zUp, o.merge, fast);
        int expected = loadObjReference(path.c_str(), o.scale, o.zUp, o.merge, reference);
        // Refusals count as well: when both readers return the same error code, the meshes they
        // leave behind must still match.
        ASSERT_EQ(expected, r) << label;
        ASSERT_EQ("", firstDifference(fast, reference)) << label << " zUp " << o.zUp;
    }
}

std::string writeText(const TempDir& dir, const std::string& name, const std::string& text)
{
    std::string path = dir.file(name);
    // Binary mode keeps \r\n and embedded zero bytes as given. The temporary stream is closed at
    // the end of this statement, so the file is complete before a reader opens it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Builds OBJ text that is mostly plausible and partly broken, drawing each choice from one seeded
// generator. A seed fixes the sequence of numbers, but C++ leaves the order in which operands of +
// are evaluated open, so another compiler may produce different text from the same seed. Adding or
// moving a pick call changes everything generated after it.
class Soup
{
public:
    explicit Soup(uint32_t seed) : rng_(seed) {}

    // Returns 0 to n - 1; n must be positive, since zero would divide by zero.
    int pick(int n) { return (int)(rng_() % (uint32_t)n); }

    std::string digits(int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += (char)('0' + pick(10));
        return s;
    }

    // About one value in twelve comes from the odd list, and seven in twelve are short ordinary
    // decimals from the default case. Since digits(0) is empty, even that case can yield a lone
    // sign, a lone point or nothing.
    std::string real()
    {
        static const char* const odd[] = {"nan", "-inf", "0x1A", ".", "-", "+", "1.2.3", "5abc", "1e400", "-0",
                                          "1e-400", "+.5", "7.", "9007199254740993", "9007199254740992.5",
                                          "0.00000000000000000000001", "3.4028236e38", "1,5", "\x01", "1e"};
        std::string sign = pick(4) == 0 ? "-" : pick(8) == 0 ? "+" : "";
        switch (pick(12))
        {
        case 0:
            return odd[pick((int)(sizeof odd / sizeof *odd))];
        case 1:  // mantissas around the short path's 18 digits and 2^53
            return sign + digits(1 + pick(22)) + "." + digits(pick(24));
        case 2:
            return sign + digits(1 + pick(3)) + "." + digits(pick(5)) + (pick(2) ? "e" : "E") +
                   (pick(2) ? "-" : "") + std::to_string(pick(40));
        case 3:
            return sign + "0." + std::string((size_t)pick(30), '0') + digits(1 + pick(6));
        case 4:
            // Up to 299 digits, where anything beyond about 39 significant digits is too large for
            // a float.
            return sign + digits(pick(300));
        default:
            return sign + digits(pick(4)) + (pick(6) ? "." : "") + digits(pick(9));
        }
    }

    // Half of the results lie between 0 and 11. OBJ counts from 1, so 0 is out of range by itself,
    // and higher ones may point past what the file has defined so far. Negative forms count back
    // from the latest element.
    std::string index()
    {
        switch (pick(10))
        {
        case 0:
            return "";
        case 1:
            return digits(17 + pick(5));  // around the short path's limit
        case 2:
            return "-" + digits(17 + pick(5));
        case 3:
            return pick(2) ? "+3" : "12x";
        case 4:
            return "-" + std::to_string(pick(6));
        default:
            return std::to_string(pick(12));
        }
    }

    std::string corner()
    {
        switch (pick(7))
        {
        case 0:
            return index() + "/" + index();
        case 1:
            return index() + "/" + index() + "/" + index();
        case 2:
            return index() + "//" + index();
        case 3:
            return index() + "/" + index() + "/" + index() + "/" + index();
        case 4:
            return pick(2) ? "/" : "//";
        default:
            return index();
        }
    }

    // The single space is listed three times to make it the commonest. The forms with \r and \x01
    // probe which bytes both readers treat as blanks.
    std::string blank()
    {
        static const char* const blanks[] = {" ", " ", " ", "\t", "  ", " \t", "\r ", " \x01 "};
        return blanks[pick(8)];
    }

    std::string line()
    {
        static const char* const lead[] = {"", "", "", "", " ", "\t", "\x0b", " \x1f", "\x80"};
        // Mostly near misses of real keywords, such as vx, ff, usemtlx and a capital V, which a
        // reader that matches only the first letters would wrongly accept.
        static const char* const other[] = {"o obj", "# v 1 2 3", "s off", "vx 1 2 3", "v\x01 1 2 3", "ff 1 2 3",
                                            "usemtlx a", "vp 1 2", "#", "g", "usemtl", "V 1 2 3", "mtllib"};
        static const char* const materials[] = {"red", "blue", "green", "red ", "none", ""};
        std::string s = lead[pick(9)];
        // Out of 20, positions and faces get 5 each, normals and uvs 2 each, g, usemtl and mtllib
        // 1 each, and the other list the remaining 3.
        int kind = pick(20);
        if (kind < 5)
            s += "v" + blank() + real() + blank() + real() + blank() + real() + (pick(6) ? "" : blank() + real());
        else if (kind < 7)
            s += "vn" + blank() + real() + blank() + real() + blank() + real();
        else if (kind < 9)
            s += "vt" + blank() + real() + blank() + real();
        else if (kind < 14)
        {
            s += "f";
            // One face in eight has 150 to 299 corners; the rest have 0 to 6, so faces with too
            // few corners occur as well.
            int corners = pick(8) == 0 ? 150 + pick(150) : pick(7);
            for (int i = 0; i < corners; ++i)
                s += blank() + corner();
        }
        else if (kind == 14)
            s += "g" + blank() + (pick(4) ? "part" + std::to_string(pick(5)) : std::string(300, 'g'));
        else if (kind == 15)
            s += "usemtl" + blank() + materials[pick(6)];
        else if (kind == 16)
            s += std::string("mtllib") + blank() + (pick(3) ? "lib.mtl" : "missing.mtl");
        else
            s += other[pick((int)(sizeof other / sizeof *other))];
        if (pick(5) == 0)
            s += blank();
        return s + (pick(10) == 0 ? "\r\n" : "\n");
    }

private:
    std::mt19937 rng_;
};

}  // namespace

TEST(CorpusObjEquivalence, EveryCorpusObjMatchesTheReference)
{
    QX_REQUIRE_CORPUS();
    std::vector<std::string> files = corpusFiles("obj", ".obj");
    // An empty list would let the loop below pass without comparing anything.
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files)
        expectSameAsReference(path, path);
}

TEST(ObjEquivalence, EdgeFormsMatchTheReference)
{
    TempDir dir;
    writeText(dir, "lib.mtl", "newmtl red\nKd 1 0 0\nmap_Kd t/red.png\nnewmtl blue\nmap_Kd t/red.png\n");
    // Defines three positions but a single uv and a single normal, so a corner such as 2/2/2 has a
    // valid position and two indices out of range.
    const std::string verts = "v 1 2 3\nv 4 5 6\nv 7 8 9\nvt 0.5 0.5\nvn 0 0 1\n";
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. The case with an
    // embedded zero byte passes its length of 17 explicitly, because construction from a plain
    // literal would stop at that byte.
    const std::string cases[] = {
        "",
        "v",
        "v 1 2 3",
        "\n\n   \t\n",
        "v 9007199254740993 9007199254740992 123456789012345678\n",
        "v 1234567890123456789 0.1234567890123456789 12345678901234567.8\n",
        "v 0.0000000000000000000001 1e22 1e23\nvn 1e-45 0 0\nvn 0 0 0\nvt -0 +0\n",
        "v 1.5abc .5 -.5\nv + - .\nv 1.2.3 0x10 inf\n",
        "v " + std::string(300, '7') + " 1 2\n",
        verts + "f 1 2 3\x01\n",
        verts + "f 123456789012345678 1234567890123456789 12345678901234567890123\n",
        verts + "f -123456789012345678 -1234567890123456789 -99999999999999999999999\n",
        verts + "f 1a/1b/1c 2/// 3/1/1/1 /1/1 //1\nf + - +1\n",
        verts + "f 1 2 3 " + std::string(2000, '1') + "\n",
        verts + "v 1 2 nan\nf 1 2 3\n",
        verts + std::string("f 1 2 3\0 f 3 2 1\n", 17) + verts,
        verts + "f\x0b 1 2 3\nv\x0b 1 2 3\n\x0b\x0bv 5 5 5\n",
        "v 1\r 2\r 3\r\n\r\rf 1\r1 1 1\n",
        "mtllib lib.mtl\n" + verts + "usemtl blue\nf 1 2 3\ng a b\nusemtl red\nf 3 2 1\ng\nusemtl\nf 1 1 1\n",
    };
    int n = 0;
    for (const std::string& text : cases)
    {
        std::string path = writeText(dir, "e" + std::to_string(n++) + ".obj", text);
        expectSameAsReference(path, text.substr(0, 60));
    }
}

TEST(ObjEquivalence, RandomFilesMatchTheReference)
{
    TempDir dir;
    writeText(dir, "lib.mtl", "newmtl red\nKd 1 0 0\nmap_Kd t/red.png\nnewmtl blue\nKd 0 0 1\nnewmtl green\n"
                              "map_Kd t/red.png\nnewmtl red \nmap_Kd C:/x.png\n");
    for (uint32_t seed = 1; seed <= 300; ++seed)
    {
        Soup soup(seed);
        // Every tenth file is long enough to span several pieces of the
        // reader's buffer; a few carry one line longer than a piece.
        int lines = seed % 10 == 0 ? 6000 : 10 + soup.pick(150);
        std::string text;
        for (int i = 0; i < lines; ++i)
        {
            text += soup.line();
            if (seed % 30 == 0 && i == lines / 2)
                text += "f 1 2 3 " + std::string(70000, ' ') + "-1\n# " + std::string(140000, 'x') + "\n";
        }
        // Removes the final newline, so the last statement ends at the end of the file, or at a
        // lone \r if the line ended in \r\n.
        if (seed % 7 == 0)
            text.pop_back();
        // Puts a zero byte in the middle of the text, wherever that falls, even inside a number or
        // keyword.
        if (seed % 25 == 0)
            text.insert(text.size() / 2, 1, '\0');
        std::string path = writeText(dir, "r.obj", text);
        expectSameAsReference(path, "seed " + std::to_string(seed));
        // A failed ASSERT in the helper returns only from the helper. Without this check one
        // difference would be followed by reports from the remaining seeds.
        if (HasFatalFailure())
            return;
    }
}
