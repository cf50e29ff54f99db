// The export meshes as glTF 2.0: one node and one mesh per export node, one
// material whose base colour is the palette texture, sampled without
// filtering. glTF is Y up in metres: a voxel is 0.1 m and the scene's Z-up
// point (x, y, z) becomes (x, z, -y), a rotation, so windings keep facing out.
#include "character/VoxExportMeshes.h"
#include "character/VoxToFbx.h"
#include "core/TFile.h"
#include "core/TPath.h"
#include "core/VoxFeedback.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
constexpr double kMetresPerVoxel = 0.1;

std::string quoted(const char* s)
{
    std::string out = "\"";
    for (const unsigned char* p = (const unsigned char*)s; *p; ++p)
    {
        if (*p == '"' || *p == '\\')
        {
            out += '\\';
            out += (char)*p;
        }
        else if (*p < 0x20)
        {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", *p);
            out += buf;
        }
        else
            out += (char)*p;
    }
    return out + "\"";
}

// Nine significant digits are enough to read a float back exactly, so printed bounds match the
// stored floats: 0.1f prints as 0.100000001.
std::string number(double v)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "%.9g", v);
    return buf;
}

// The single binary buffer of the output, grown together with the JSON that describes it. View
// indices follow the order of the add calls.
struct Buffer
{
    std::vector<uint8_t> bytes;
    std::string views;  // JSON of the buffer views so far
    int viewCount = 0;

    // Appends data as a new view, 4-byte aligned; returns its index.
    int add(const void* data, size_t size, int target)
    {
        // With 10 bytes held, two zeros are added and the view starts at 12. The padding belongs
        // to no view's byteLength.
        while (bytes.size() % 4)
            bytes.push_back(0);
        size_t offset = bytes.size();
        const uint8_t* b = (const uint8_t*)data;
        bytes.insert(bytes.end(), b, b + size);
        if (viewCount)
            views += ",";
        views += "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) + ",\"byteLength\":" + std::to_string(size);
        // Target 0 leaves the property out, as for the palette image, which is neither vertex nor
        // index data.
        if (target)
            views += ",\"target\":" + std::to_string(target);
        views += "}";
        return viewCount++;
    }
};

// Typed descriptions of the buffer views, numbered in the order they are added. bounds is
// ready-made JSON that has to start with its own comma.
struct Accessors
{
    std::string json;
    int count = 0;

    int add(int view, int componentType, size_t elements, const char* type, const std::string& bounds = std::string())
    {
        if (count)
            json += ",";
        json += "{\"bufferView\":" + std::to_string(view) + ",\"componentType\":" + std::to_string(componentType) +
                ",\"count\":" + std::to_string(elements) + ",\"type\":\"" + type + "\"" + bounds + "}";
        return count++;
    }
};

// Also used for normals, with scale 1, so they turn with the positions. At 0.1 the point (10, 20,
// 30) becomes (1, 3, -2).
void toGltf(const TVec3& p, double scale, float out[3])
{
    out[0] = (float)(p.x * scale);
    out[1] = (float)(p.z * scale);
    out[2] = (float)(-p.y * scale);
}

// One primitive: a vertex per distinct (position, normal, uv) of the
// triangles' corners, and 32-bit indices.
std::string meshJson(const VoxExportNode& node, Buffer& buffer, Accessors& accessors)
{
    const Mesh& m = node.mesh;
    std::vector<float> positions, normals, uvs;
    std::vector<uint32_t> indices;
    indices.reserve((size_t)m.triangles.count() * 3);
    std::unordered_map<uint64_t, uint32_t> vertexOf;
    // Two triangles that share two corners need four vertices, two per triangle; the map grows
    // when corners have separate positions.
    vertexOf.reserve((size_t)m.triangles.count() * 2);
    const uint64_t normalCount = (uint64_t)std::max(1, m.normals.count()), uvCount = (uint64_t)std::max(1, m.uvs.count());
    // Starts inverted, so the first vertex sets both bounds.
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (const MeshTriangle& t : m.triangles)
        for (const MeshCorner& c : t.corners)
        {
            // A mixed-radix number, unique while normal and uv stay below their counts. With 6
            // normals and 3 uvs, position 2, normal 1, uv 2 gives (2 * 6 + 1) * 3 + 2 = 41.
            uint64_t key = ((uint64_t)c.position * normalCount + (uint64_t)c.normal) * uvCount + (uint64_t)c.uv;
            // Offers the next free vertex number. If the key is known, emplace keeps the old entry
            // and found.first leads to its number.
            auto found = vertexOf.emplace(key, (uint32_t)(positions.size() / 3));
            if (found.second)
            {
                float p[3], n[3];
                toGltf(m.positions[c.position], kMetresPerVoxel, p);
                toGltf(m.normals[c.normal], 1, n);
                for (int k = 0; k < 3; ++k)
                {
                    positions.push_back(p[k]);
                    normals.push_back(n[k]);
                    lo[k] = std::min(lo[k], p[k]);
                    hi[k] = std::max(hi[k], p[k]);
                }
                uvs.push_back(m.uvs[c.uv].u);
                uvs.push_back(m.uvs[c.uv].v);
            }
            // Done for known and new vertices alike, in corner order, which keeps the winding of
            // the triangles.
            indices.push_back(found.first->second);
        }
    const size_t vertices = positions.size() / 3;
    // glTF requires min and max on position accessors; they are taken from the converted floats,
    // not from voxel units.
    std::string bounds = ",\"min\":[" + number(lo[0]) + "," + number(lo[1]) + "," + number(lo[2]) + "],\"max\":[" +
                         number(hi[0]) + "," + number(hi[1]) + "," + number(hi[2]) + "]";
    // The bytes go in first, then the accessor refers to the view just made. The three attributes
    // share one count, as glTF demands within a primitive.
    int pa = accessors.add(buffer.add(positions.data(), positions.size() * 4, 34962), 5126, vertices, "VEC3", bounds);
    int na = accessors.add(buffer.add(normals.data(), normals.size() * 4, 34962), 5126, vertices, "VEC3");
    int ua = accessors.add(buffer.add(uvs.data(), uvs.size() * 4, 34962), 5126, vertices, "VEC2");
    int ia = accessors.add(buffer.add(indices.data(), indices.size() * 4, 34963), 5125, indices.size(), "SCALAR");
    return "{\"name\":" + quoted(node.name.c_str()) + ",\"primitives\":[{\"attributes\":{\"POSITION\":" +
           std::to_string(pa) + ",\"NORMAL\":" + std::to_string(na) + ",\"TEXCOORD_0\":" + std::to_string(ua) +
           "},\"indices\":" + std::to_string(ia) + ",\"material\":0}]}";
}

// The length test keeps path + n - 4 inside the string for names shorter than the suffix.
bool endsWithGlb(const char* path)
{
    size_t n = strlen(path);
    return n >= 4 && (strcasecmp(path + n - 4, ".glb") == 0);
}

// Least significant byte first on any machine, as the GLB container requires: 12 is written as 0C
// 00 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back((uint8_t)(v >> (8 * k)));
}
}  // namespace

bool exportGltf(const ExportFbxOptions& options, VoxFeedback* feedback)
{
    VoxExportScene scene;
    if (!buildVoxExportScene(options, kExportMesh, scene, feedback))
        return false;
    if (feedback)
    {
        feedback->endStage();
        feedback->beginStage(0, "Saving glTF...");
    }
    const char* output = options.outputFbx.c_str();
    const bool binary = endsWithGlb(output);
    Buffer buffer;
    Accessors accessors;
    std::string nodes, meshes, sceneNodes;
    // Node i uses mesh i, and the scene lists node i, because one of each is appended per pass.
    for (int i = 0; i < scene.nodes.count(); ++i)
    {
        VoxExportNode& node = scene.nodes[i];
        const char* comma = i ? "," : "";
        meshes += comma + meshJson(node, buffer, accessors);
        float t[3];
        // The translation takes the same rotation and scale as the vertices, or nodes would be
        // placed along the wrong axes.
        toGltf(TVec3((float)node.translation[0], (float)node.translation[1], (float)node.translation[2]),
               kMetresPerVoxel, t);
        nodes += std::string(comma) + "{\"name\":" + quoted(node.name.c_str()) + ",\"mesh\":" + std::to_string(i) +
                 ",\"translation\":[" + number(t[0]) + "," + number(t[1]) + "," + number(t[2]) + "]}";
        sceneNodes += comma + std::to_string(i);
        // The vertices now live in the buffer, so the mesh is dropped before the next one is
        // converted.
        node.mesh.clear();
    }
    // A .glb carries the PNG as one more buffer view; otherwise only the file name is stored,
    // relative to the .gltf beside it.
    std::string image;
    if (binary)
        image = "{\"bufferView\":" +
                std::to_string(buffer.add(scene.paletteImage.data(), (size_t)scene.paletteImage.count(), 0)) +
                ",\"mimeType\":\"image/png\"}";
    else
        image = "{\"uri\":" + quoted(fileName(scene.palettePath.c_str()).c_str()) + "}";
    // Has to come before byteLength is written below, so that the JSON and the binary chunk state
    // the same length, a multiple of 4.
    while (buffer.bytes.size() % 4)
        buffer.bytes.push_back(0);

    TString binPath;
    std::string bufferJson = "{\"byteLength\":" + std::to_string(buffer.bytes.size());
    if (!binary)
    {
        TString base(output);
        // Without an extension ".bin" goes at the end. The search stops at a slash, so "a.b/scene"
        // gives "a.b/scene.bin" and "out/scene.gltf" gives "out/scene.bin".
        int dot = base.length();
        for (int k = base.length() - 1; k >= 0 && base[k] != '/' && base[k] != '\\'; --k)
            if (base[k] == '.')
            {
                dot = k;
                break;
            }
        binPath = TString(output, (size_t)dot) + ".bin";
        bufferJson += ",\"uri\":" + quoted(fileName(binPath.c_str()).c_str());
    }
    bufferJson += "}";
    // Material, texture, sampler, image and buffer exist once, which is why the references to them
    // are index 0.
    std::string json = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"Quarrow\"},\"scene\":0,\"scenes\":[{\"nodes\":[" +
                       sceneNodes + "]}],\"nodes\":[" + nodes + "],\"meshes\":[" + meshes +
                       "],\"materials\":[{\"name\":\"palette\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{"
                       "\"index\":0},\"metallicFactor\":0,\"roughnessFactor\":1}}],\"textures\":[{\"sampler\":0,"
                       "\"source\":0}],\"samplers\":[{\"magFilter\":9728,\"minFilter\":9728,\"wrapS\":33071,"
                       "\"wrapT\":33071}],\"images\":[" +
                       image + "],\"accessors\":[" + accessors.json + "],\"bufferViews\":[" + buffer.views +
                       "],\"buffers\":[" + bufferJson + "]}";

    // For text output the .bin is saved first and the .gltf only if that worked, so a new .gltf is
    // not written without its buffer.
    bool ok;
    if (binary)
    {
        // GLB chunks are multiples of 4 bytes long. JSON is padded with spaces, which parsers
        // skip, before its size is used.
        while (json.size() % 4)
            json += ' ';
        std::vector<uint8_t> glb;
        glb.reserve(28 + json.size() + buffer.bytes.size());
        put32(glb, 0x46546C67);  // "glTF"
        put32(glb, 2);
        // The whole file: 12 bytes of header, 8 in front of each chunk, and the contents. JSON of
        // 1000 and a buffer of 5000 bytes give 6028.
        put32(glb, (uint32_t)(12 + 8 + json.size() + 8 + buffer.bytes.size()));
        put32(glb, (uint32_t)json.size());
        put32(glb, 0x4E4F534A);  // "JSON"
        glb.insert(glb.end(), json.begin(), json.end());
        put32(glb, (uint32_t)buffer.bytes.size());
        put32(glb, 0x004E4942);  // "BIN\0"
        glb.insert(glb.end(), buffer.bytes.begin(), buffer.bytes.end());
        // The length fields hold 32 bits, so a larger file is refused before anything is saved
        // under the output name.
        ok = glb.size() <= UINT32_MAX && saveBytesSafely(output, glb.data(), glb.size());
    }
    else
        ok = saveBytesSafely(binPath.c_str(), buffer.bytes.data(), buffer.bytes.size()) &&
             saveBytesSafely(output, (const uint8_t*)json.data(), json.size());
    // Reached on success and failure alike, so the saving stage is closed before the error box
    // appears.
    if (feedback)
    {
        feedback->endStage();
        if (!ok)
            feedback->ask(kAskOk, "Failed to write glTF file '%s'", output);
    }
    return ok;
}
