/*
 * Writes a mesh as OBJ text: a header line, then positions, normals, uvs and triangles; groups and
 * materials are left out. Each line is formatted into a local array and goes through a 64 KiB
 * buffer to the output stream. A failure is remembered rather than acted on at once, and the save
 * reports it after the final flush.
 */
#include "core/TFile.h"
#include "core/TPath.h"
#include "core/TStream.h"
#include "io/Mesh.h"

#include <cstdarg>
#include <cstdio>

namespace
{

// Lends its own buffer to the stream, so finish() has to run before the writer goes away: it
// flushes the rest and detaches the buffer.
class LineWriter
{
public:
    explicit LineWriter(TOutputStream& out) : out_(out) { out_.setBuffer(buffer_, sizeof(buffer_)); }

    void line(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[1025];
        va_list args;
        va_start(args, format);
        int n = vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        if (n < 0)
        {
            ok_ = false;
            return;
        }
        // vsnprintf returns the length the full text needs, which may exceed the array; at most
        // 1024 characters are written.
        size_t length = (size_t)n < sizeof(text) ? (size_t)n : sizeof(text) - 1;
        // The write comes first in the condition, so later lines are still attempted after a
        // failure, but ok_ cannot become true again.
        ok_ = out_.writeBuffered(text, length) && ok_;
    }
    bool finish()
    {
        ok_ = out_.flushBuffer() && ok_;
        out_.setBuffer(nullptr, 0);
        return ok_;
    }

private:
    TOutputStream& out_;
    uint8_t buffer_[1 << 16];
    bool ok_ = true;
};

// A negative index marks a missing uv or normal, and one such corner is enough to drop that field
// for the whole triangle.
bool allValid(const MeshTriangle& t, int32_t MeshCorner::*field)
{
    for (const MeshCorner& c : t.corners)
        if (c.*field < 0)
            return false;
    return true;
}

void writeMesh(LineWriter& w, const char* path, const Mesh& mesh, int majorVersion, int minorVersion)
{
    w.line("# Quarrow v%i.%i OBJ File: '%s'\r\n\r\n", majorVersion, minorVersion, fileName(path).c_str());
    for (const TVec3& p : mesh.positions)
        w.line("v %f %f %f\r\n", p.x, p.y, p.z);
    for (const TVec3& n : mesh.normals)
        w.line("vn %f %f %f\r\n", n.x, n.y, n.z);
    for (const MeshUv& uv : mesh.uvs)
        w.line("vt %f %f\r\n", uv.u, uv.v);
    bool meshUv = !mesh.uvs.isEmpty(), meshNormal = !mesh.normals.isEmpty();
    for (const MeshTriangle& t : mesh.triangles)
    {
        // A triangle lacking uvs or normals in a mesh that has them gets the
        // shorter form; an index 0 would make the file unreadable.
        bool uv = meshUv && allValid(t, &MeshCorner::uv);
        bool normal = meshNormal && allValid(t, &MeshCorner::normal);
        // Mesh indices count from 0 and OBJ indices from 1. Position 0 with uv 2 and no normal is
        // written as "1/3".
        const MeshCorner* c = t.corners;
        if (uv && normal)
            w.line("f %i/%i/%i %i/%i/%i %i/%i/%i\r\n", c[0].position + 1, c[0].uv + 1, c[0].normal + 1,
                   c[1].position + 1, c[1].uv + 1, c[1].normal + 1, c[2].position + 1, c[2].uv + 1, c[2].normal + 1);
        else if (uv)
            w.line("f %i/%i %i/%i %i/%i\r\n", c[0].position + 1, c[0].uv + 1, c[1].position + 1, c[1].uv + 1,
                   c[2].position + 1, c[2].uv + 1);
        else if (normal)
            w.line("f %i//%i %i//%i %i//%i\r\n", c[0].position + 1, c[0].normal + 1, c[1].position + 1,
                   c[1].normal + 1, c[2].position + 1, c[2].normal + 1);
        else
            w.line("f %i %i %i\r\n", c[0].position + 1, c[1].position + 1, c[2].position + 1);
    }
}

}  // namespace

bool saveObj(const char* path, const Mesh& mesh, int majorVersion, int minorVersion)
{
    return saveStreamSafely(path, [&](TOutputStream& file) {
        LineWriter w(file);
        writeMesh(w, path, mesh, majorVersion, minorVersion);
        return w.finish();
    });
}
