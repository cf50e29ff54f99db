// The line-scanner OBJ reader that loadObj replaced, kept as the reference
// the fast reader must match value for value. It is plain and slow on
// purpose: one statement at a time through ObjLineScanner, tokens copied.
#include "ObjReference.h"

#include "io/Mesh.h"
#include "io/ObjMaterials.h"
#include "io/ObjTokens.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{

constexpr size_t kMaxKeyword = 255;
constexpr size_t kMaxValue = 255;
constexpr size_t kMaxFaceLine = 1023;

// 1-based index, or counted back from the end of a list of `count` elements
// when below 1. Values beyond 32 bits saturate, so they stay out of range
// instead of wrapping onto a real element.
int32_t resolveIndex(const char* begin, const char* end, int count)
{
    bool empty;
    int64_t v = parseInteger(begin, end, empty);
    if (empty)
        return -1;
    int64_t index = v >= 1 ? v - 1 : (int64_t)count + v;
    if (index > INT32_MAX)
        return INT32_MAX;
    if (index < INT32_MIN)
        return INT32_MIN;
    return (int32_t)index;
}

MeshCorner parseCorner(const char* begin, const char* end, const Mesh& mesh)
{
    const char* field[3] = {begin, nullptr, nullptr};
    const char* fieldEnd[3] = {end, nullptr, nullptr};
    int fields = 1;
    for (const char* p = begin; p < end; ++p)
        if (*p == '/')
        {
            fieldEnd[fields - 1] = p;
            if (fields == 3)
                break;
            field[fields] = p + 1;
            fieldEnd[fields] = end;
            ++fields;
        }
    MeshCorner c;
    c.position = resolveIndex(field[0], fieldEnd[0], mesh.positions.count());
    if (fields > 1)
        c.uv = resolveIndex(field[1], fieldEnd[1], mesh.uvs.count());
    if (fields > 2)
        c.normal = resolveIndex(field[2], fieldEnd[2], mesh.normals.count());
    return c;
}

void parseFace(const char* begin, const char* end, bool cut, const Mesh& mesh, std::vector<MeshCorner>& corners)
{
    corners.clear();
    const char* p = begin;
    while (p < end)
    {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        const char* tokenBegin = p;
        while (p < end && *p != ' ' && *p != '\t')
            ++p;
        if (p == tokenBegin)
            break;
        // A corner split by the line limit would name a different vertex.
        if (p == end && cut && *end != ' ' && *end != '\t')
            break;
        corners.push_back(parseCorner(tokenBegin, p, mesh));
    }
}

// Sizes the arrays from a quick count of statement lines, so that big files
// do not copy their vertex arrays over and over while growing.
void reserveFor(const char* text, Mesh& mesh)
{
    int v = 0, vn = 0, vt = 0, f = 0;
    for (const char* p = text; *p;)
    {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (p[0] == 'v' && p[1] == ' ')
            ++v;
        else if (p[0] == 'v' && p[1] == 'n')
            ++vn;
        else if (p[0] == 'v' && p[1] == 't')
            ++vt;
        else if (p[0] == 'f' && p[1] == ' ')
            ++f;
        const char* end = strchr(p, '\n');
        if (!end)
            break;
        p = end + 1;
    }
    mesh.positions.reserve(v);
    mesh.normals.reserve(vn);
    mesh.uvs.reserve(vt);
    mesh.triangles.reserve(f);
}

}  // namespace

int loadObjReference(const char* path, float scale, bool zUp, bool mergeSharedTextures, Mesh& out)
{
    out.clear();
    ObjText text;
    if (!path || !readTextFile(path, text))
        return kObjUnreadable;
    TString prefix = objFolderPrefix(path);
    TArray<MeshMaterial> library;
    std::vector<MeshCorner> corners;
    int material = -1;

    reserveFor(text.data(), out);
    ObjLineScanner s(text.data());
    while (s.nextStatement(kMaxKeyword))
    {
        const char* k = s.keyword();
        if (k[0] == 'v' && k[1] == 0)
        {
            double x = s.real(), y = s.real(), z = s.real();
            if (std::isnan(x) || std::isnan(y) || std::isnan(z))
                return kObjNaN;
            TVec3 p = zUp ? TVec3((float)x, (float)-z, (float)y) : TVec3((float)x, (float)y, (float)z);
            out.positions.add(p * scale);
        }
        else if (k[0] == 'v' && k[1] == 'n' && k[2] == 0)
        {
            float x = (float)s.real(), y = (float)s.real(), z = (float)s.real();
            TVec3 n = zUp ? TVec3(x, -z, y) : TVec3(x, y, z);
            out.normals.add(n.normalized());
        }
        else if (k[0] == 'v' && k[1] == 't' && k[2] == 0)
        {
            MeshUv uv;
            uv.u = (float)s.real();
            uv.v = (float)s.real();
            out.uvs.add(uv);
        }
        else if (k[0] == 'f' && k[1] == 0)
        {
            const char* begin;
            const char* end;
            bool cut;
            s.lineSpan(kMaxFaceLine, begin, end, cut);
            parseFace(begin, end, cut, out, corners);
            MeshTriangle t;
            t.group = out.groups.count() - 1;
            t.material = material;
            for (size_t c = 2; c < corners.size(); ++c)
            {
                t.corners[0] = corners[0];
                t.corners[1] = corners[c - 1];
                t.corners[2] = corners[c];
                out.triangles.add(t);
            }
        }
        else if (s.keywordIs("g"))
            out.groups.add(s.token(kMaxValue));
        else if (s.keywordIs("usemtl"))
            material = useObjMaterial(out, s.restOfLine(kMaxValue));
        else if (s.keywordIs("mtllib"))
            loadObjLibrary(prefix, s.restOfLine(kMaxValue), library);
        s.skipLine();
    }

    finishObjMaterials(out, library, mergeSharedTextures);
    return kObjOk;
}
