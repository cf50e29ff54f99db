/*
 * Loads an FBX file into a flat depth-first list of node records with their transforms, then
 * derives meshes, a skeleton and animation tracks from that list. loadFbxScene has to succeed
 * first, because the later steps read the loader it fills. Parents come before their children and
 * a subtree is one contiguous run, which skeleton building and matching rely on. Loading a
 * character builds its skeleton and mesh; loading an animation later matches another file against
 * that skeleton by name and samples keys for the bones found. Bone transforms are brought to unit
 * scale, while mesh transforms keep their scale.
 */
#include "character/FbxImport.h"

#include "core/TFile.h"
#include "core/TPath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
TString filePart(const TString& p)
{
    return fileName(normalizePath(p.c_str()).c_str());
}

TVec3 toVec(const FbxVec3& v)
{
    return v.toFloat();
}

// Coordinates lie flat, three per control point. The index is not checked here, so callers pass
// control points that triangulate has accepted.
FbxVec3 controlPoint(const FbxMeshData& m, int cp)
{
    return {m.vertices[cp * 3], m.vertices[cp * 3 + 1], m.vertices[cp * 3 + 2]};
}

// Embedded textures go where FBX tools put them: the ".fbm" folder beside
// the file. Files already there are left alone.
void extractEmbeddedMedia(const FbxLoader& loader)
{
    for (const FbxVideoData& v : loader.scene.videos)
    {
        if (!v.content)
            continue;
        // The relative name is preferred here, while resolveTexture prefers the stored one. Only
        // the file part is joined to the media folder, whatever folders the name carries.
        TString name = filePart(v.relativeFileName.isEmpty() ? v.fileName : v.relativeFileName);
        if (name.isEmpty() || name == "." || name == "..")
            continue;
        TString target = loader.mediaFolder + "/" + name;
        if (fileExists(target.c_str()))
            continue;
        // The folder is created only once there is a file to write, so a scene without embedded
        // media leaves no empty folder behind.
        if (!isFolder(loader.mediaFolder.c_str()))
            createFolders(loader.mediaFolder.c_str());
        saveBytesSafely(target.c_str(), v.content->data.data(), (size_t)v.content->data.count());
    }
}

// Tries the stored path as it stands, then the media folder, then the bare file name relative to
// the working directory. An existing media folder ends the search, so the path returned from it
// does not prove that the file is there. An empty result means no texture.
TString resolveTexture(const FbxLoader& loader, const FbxTextureData& t)
{
    TString stored = t.fileName.isEmpty() ? t.relativeFileName : t.fileName;
    if (stored.isEmpty())
        return TString();
    if (fileExists(stored.c_str()))
        return stored;
    TString name = filePart(stored);
    if (!loader.mediaFolder.isEmpty() && isFolder(loader.mediaFolder.c_str()))
        return loader.mediaFolder + "/" + name;
    if (fileExists(name.c_str()))
        return name;
    return TString();
}

// With skinned set, only skeleton nodes become bones, so control nulls stay out. Without it, nodes
// of the none and null kinds count as well, since plain hierarchies can serve as a skeleton.
bool isBoneCandidate(int sceneKind, bool skinned)
{
    if (skinned)
        return sceneKind == kFbxKindSkeleton;
    return sceneKind == kFbxKindNone || sceneKind == kFbxKindNull || sceneKind == kFbxKindSkeleton;
}

void splitMatrix(const FbxMatrix& m, TVec3& position, TQuat& rotation)
{
    position = toVec(m.getTranslation());
    rotation = m.getRotation();
}

// Polygons of at least three corners whose control points all exist, as
// fans of triangles: (first polygon vertex, k, k + 1).
struct TriangleRef
{
    int polygon;
    int pv[3];
};

// Stores positions in the polygon vertex list, not control points, because normals and UVs may be
// looked up per corner. A quad with corners 4 to 7 gives (4, 5, 6) and (4, 6, 7).
void triangulate(const FbxMeshData& m, std::vector<TriangleRef>& out)
{
    int cps = m.controlPointCount();
    for (int p = 0; p < m.polygonCount(); ++p)
    {
        int first = m.polygonStart[p], end = m.polygonStart[p + 1];
        if (end - first < 3)
            continue;
        bool valid = true;
        // One bad index drops the whole polygon, so later code can read vertices through these
        // corners.
        for (int k = first; k < end && valid; ++k)
            valid = m.indices[k] >= 0 && m.indices[k] < cps;
        if (!valid)
            continue;
        for (int k = first + 1; k + 1 < end; ++k)
            out.push_back({p, {first, k, k + 1}});
    }
}

// Scene material index per polygon, mapped into the loader's list.
int polygonMaterial(const FbxLoader& loader, const FbxSceneNode& node, const FbxMeshData& m, int polygon)
{
    const TArray<double>& ids = m.materials.direct;
    if (ids.count() == 0)
        return -1;
    // A list with a single entry applies to the whole mesh; a longer one is read per polygon, and
    // a polygon past its end has no material. The value is a slot in the node's own material list:
    // with ids {0, 2}, polygon 1 uses node slot 2, and that slot holds the scene material index.
    int slot = ids.count() < 2 ? fbxToInt(ids[0]) : polygon < ids.count() ? fbxToInt(ids[polygon]) : -1;
    if (slot < 0 || slot >= node.materials.count())
        return -1;
    int sceneMaterial = node.materials[slot];
    // The loader's list is searched by scene index. It is empty when materials were not loaded,
    // and then the result is -1.
    for (int i = 0; i < loader.materials.count(); ++i)
        if (loader.materials[i].material == sceneMaterial)
            return i;
    return -1;
}

FbxVec3 cornerNormal(const FbxMeshData& m, const TriangleRef& t, int c)
{
    int pv = t.pv[c];
    int i = m.normals.lookup(t.polygon, pv, m.indices[pv]);
    double n[3];
    if (i >= 0 && fbxElementValue(m.normals, i, n))
        return {n[0], n[1], n[2]};
    // no stored normal: the face normal
    FbxVec3 a = controlPoint(m, m.indices[t.pv[0]]), b = controlPoint(m, m.indices[t.pv[1]]),
            d = controlPoint(m, m.indices[t.pv[2]]);
    // The cross product of two edges follows the corner order and has no unit length;
    // appendTriangle normalizes it.
    FbxVec3 e1 = b - a, e2 = d - a;
    return {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
}

// Corners are not shared: each triangle adds three positions and three normals of its own, and
// three UVs when the mesh has them. Group and material are stored as given, with -1 for none.
void appendTriangle(const FbxMeshData& m, const TriangleRef& t, const FbxMatrix& pm, const FbxMatrix& nm, int group,
                    int material, Mesh& mesh)
{
    MeshTriangle tri;
    for (int c = 0; c < 3; ++c)
    {
        int pv = t.pv[c];
        int cp = m.indices[pv];
        tri.corners[c].position = mesh.positions.count();
        mesh.positions.add(toVec(pm.transformPoint(controlPoint(m, cp))));
        tri.corners[c].normal = mesh.normals.count();
        // nm is the inverse transpose of pm. Under uneven scale pm itself would tilt normals off
        // their surface, and normalizing afterwards removes the length that scaling leaves.
        mesh.normals.add(toVec(nm.transformVector(cornerNormal(m, t, c))).normalized());
        if (m.uvs.present)
        {
            int ui = m.uvs.lookup(t.polygon, pv, cp);
            double uv[2] = {0, 0};
            fbxElementValue(m.uvs, ui, uv);
            tri.corners[c].uv = mesh.uvs.count();
            MeshUv u;
            u.u = fbxToFloat(uv[0]);
            u.v = fbxToFloat(uv[1]);
            mesh.uvs.add(u);
        }
        tri.corners[c].color = -1;
    }
    tri.group = group;
    tri.material = material;
    tri.flags = 0;
    mesh.triangles.add(tri);
}

// The offset is the right-hand factor, so it acts on a vertex before the node's global transform
// does.
FbxMatrix meshTransform(const FbxLoader& loader, const FbxNodeRecord& rec)
{
    // The geometric offset moves the mesh but not the node's children.
    return rec.global * loader.scene.geometricTransform(rec.node);
}

// Appends in the loader's order, the same order polygonMaterial's results refer to. The extract
// functions take the mesh's material count as their base, so this has to run after them; run
// earlier, it would shift their indices too far.
void appendMaterials(const FbxLoader& loader, Mesh& mesh)
{
    for (const FbxMaterialRecord& r : loader.materials)
    {
        MeshMaterial m;
        m.name = r.name;
        m.texture = r.texture;
        m.color[0] = r.r;
        m.color[1] = r.g;
        m.color[2] = r.b;
        mesh.materials.add(m);
    }
}

// Starting at from lets a caller scale only what it has just added. Normals are left alone, since
// a uniform positive factor does not change their direction.
void scalePositions(Mesh& mesh, int from, float scale)
{
    if (scale == 1)
        return;
    for (int i = from; i < mesh.positions.count(); ++i)
        mesh.positions[i] *= scale;
}

// Records of root's subtree: contiguous in depth-first order, up to the next
// record that is no deeper than root.
int subtreeEnd(const FbxLoader& loader, int root)
{
    int i = root + 1;
    while (i < loader.nodes.count() && loader.nodes[i].depth > loader.nodes[root].depth)
        ++i;
    return i;
}

// Skeleton matching against the subtree of one candidate record. Records are
// found by name through one index of the whole list, and each (bone, record)
// pair of the parent-chain walks is decided once, so a deep hierarchy costs
// about its size rather than its square.
struct SkeletonMatcher
{
    // Both are held by reference, so they must outlive the matcher, and the node list must not
    // change once the constructor has indexed it.
    const FbxLoader& loader;
    const VoxSkeleton& skeleton;
    std::unordered_map<std::string, std::vector<int>> recordsByName;  // ascending record indices
    std::vector<int> ends;                                            // subtree end of each record
    // Whether the parent chains of a (bone, record) pair agree. The answer depends on the
    // candidate, where record chains end, and on looseRoots, so matches clears it on entry.
    std::unordered_map<uint64_t, bool> decided;
    // A skinned skeleton can have several roots below non-bone nodes (a
    // control null above the bones); with this set a root bone matches a node
    // of its name anywhere in the candidate's subtree.
    bool looseRoots = false;

    SkeletonMatcher(const FbxLoader& l, const VoxSkeleton& s) : loader(l), skeleton(s)
    {
        int n = loader.nodes.count();
        // A subtree still open after the last record runs to the end of the list, hence n as the
        // starting value.
        ends.assign(n, n);
        std::vector<int> open;  // records whose subtree is still open
        for (int i = 0; i < n; ++i)
        {
            // A record closes every open one that is at least as deep. With depths 0, 1, 2, 1,
            // record 3 closes records 2 and 1, and both get end 3.
            while (!open.empty() && loader.nodes[open.back()].depth >= loader.nodes[i].depth)
            {
                ends[open.back()] = i;
                open.pop_back();
            }
            open.push_back(i);
            recordsByName[loader.nodes[i].name.c_str()].push_back(i);
        }
    }

    // First record named name in [from, to), -1 when none.
    int find(const TString& name, int from, int to) const
    {
        auto it = recordsByName.find(name.c_str());
        if (it == recordsByName.end())
            return -1;
        // The constructor adds records in list order, so each name's indices are sorted and a
        // binary search finds the first one at or after from.
        auto at = std::lower_bound(it->second.begin(), it->second.end(), from);
        return at != it->second.end() && *at < to ? *at : -1;
    }

    // True when each bone's name is found in the candidate's subtree and the names along both
    // parent chains agree to their ends. Only the first record of a name is tried, so a later
    // duplicate is no second chance. A skeleton without bones would match any candidate, so
    // loadAnimation tests for that before it asks.
    bool matches(int candidate)
    {
        decided.clear();
        std::vector<uint64_t> walked;
        for (int first = 0; first < skeleton.bones.count(); ++first)
        {
            int n = find(skeleton.bones[first].name, candidate, ends[candidate]);
            if (n < 0)
                return false;
            // Walk both parent chains while the names agree; the bone matches
            // when both end at the same step.
            int b = first;
            bool result = false;
            walked.clear();
            for (;;)
            {
                // The bone fills the high 32 bits and the record the low ones, so bone 2 with
                // record 5 gives 0x200000005.
                uint64_t key = (uint64_t)(uint32_t)b << 32 | (uint32_t)n;
                auto known = decided.find(key);
                if (known != decided.end())
                {
                    // An earlier walk has settled the rest of this chain, and the steps before it
                    // agreed, so its answer holds for them too.
                    result = known->second;
                    break;
                }
                walked.push_back(key);
                if (skeleton.bones[b].name != loader.nodes[n].name)
                    break;
                int pb = skeleton.bones[b].parent;
                // A parent that does not come before its bone counts as none. The bone index
                // therefore falls with each step, and a cycle in the parents cannot keep the walk
                // going.
                pb = pb >= 0 && pb < b ? pb : -1;
                // The chain stops at the candidate even when the file has nodes above it, so a
                // skeleton can sit below extra parents.
                int pn = n == candidate ? -1 : loader.nodes[n].parent;
                if (pb < 0 || pn < 0)
                {
                    // Normally both chains must run out together, which puts the root bone on the
                    // candidate itself. With looseRoots a root bone may end on a deeper record,
                    // but a record chain that ends before the bone's still fails.
                    result = pb < 0 && (pn < 0 || looseRoots);
                    break;
                }
                b = pb;
                n = pn;
            }
            // All pairs on this walk lead to the same end, so they share its result.
            for (uint64_t key : walked)
                decided[key] = result;
            if (!result)
                return false;
        }
        return true;
    }
};

// Rotation is stored as x, y, z, w. A key has no room for scale, so callers pass matrices already
// at unit scale.
VoxKeyframe keyFrom(const FbxMatrix& m, float time)
{
    VoxKeyframe k;
    FbxVec3 t = m.getTranslation();
    TQuat q = m.getRotation();
    k.position[0] = fbxToFloat(t.x);
    k.position[1] = fbxToFloat(t.y);
    k.position[2] = fbxToFloat(t.z);
    k.rotation[0] = q.x;
    k.rotation[1] = q.y;
    k.rotation[2] = q.z;
    k.rotation[3] = q.w;
    k.time = time;
    return k;
}
}  // namespace

int FbxLoader::recordOf(int sceneNode) const
{
    for (int i = 0; i < nodes.count(); ++i)
        if (nodes[i].node == sceneNode)
            return i;
    return -1;
}

// Clears the loader before reading, so a failed load leaves no nodes or materials of the previous
// file. Messages are given for a wrong file type and for corrupt content; a file that cannot be
// read fails silently. Success is set before the records are built, as nothing after that point
// fails.
bool loadFbxScene(FbxLoader& loader, const char* path, const FbxLoadOptions& options, VoxFeedback* feedback)
{
    const bool loadMaterials = options.loadMaterials;
    loader.success = false;
    loader.isFbx = false;
    loader.blender = false;
    loader.nodes.clear();
    loader.materials.clear();
    loader.scene = FbxScene();
    loader.document.clear();
    loader.path = path;
    loader.mediaFolder = TString();
    if (loadMaterials)
    {
        TString name = fileName(path);
        if (name.endsWith(".fbx", false))
            name = name.substr(0, name.length() - 4);
        // The source a/Hero.fbx gives a/Hero.fbm. A bare file name has no folder part and gets a
        // dot in its place, so the result is ./Hero.fbm.
        TString folder = parentFolder(path);
        loader.mediaFolder = (folder.isEmpty() ? TString(".") : folder) + "/" + name + ".fbm";
    }
    // the file's bytes are needed only while the document is read
    FbxArena file;
    size_t size = 0;
    const uint8_t* bytes = readFbxFile(path, file, size);
    if (!bytes)
        return false;
    // The type is tested before parsing, so that a foreign file and a damaged FBX file give
    // different messages.
    if (!isFbxBinary(bytes, size) && !isFbxAscii(bytes, size))
    {
        if (feedback)
            feedback->ask(kAskOk, "FBX SDK returned: %s", "Unexpected file type");
        return false;
    }
    if (!readFbx(bytes, size, loader.document) || !loader.scene.build(loader.document))
    {
        if (feedback)
            feedback->ask(kAskOk, "FBX SDK returned: %s", "File is corrupted");
        loader.document.clear();
        return false;
    }
    loader.isFbx = true;
    loader.version = loader.document.version;
    loader.blender = loader.scene.isBlender();
    loader.success = true;

    FbxScene& scene = loader.scene;
    // Set before globalTransforms is called, because the records below keep the transforms it
    // returns.
    scene.setConversion(true, options.zUp ? kFbxAxesZUp : kFbxAxesYUp);

    std::vector<int> recordOfNode(scene.nodes.size(), -1);
    std::vector<FbxMatrix> globals;
    scene.globalTransforms(kFbxTimeInfinite, globals);
    for (int n : scene.depthFirst)
    {
        const FbxSceneNode& sn = scene.nodes[n];
        FbxNodeRecord r;
        r.node = n;
        r.name = sn.name;
        r.id = sn.id;
        // The parent's record already exists at this point, because depthFirst gives a parent
        // before its children. Both the index and the depth depend on that.
        r.parent = sn.parent >= 0 ? recordOfNode[sn.parent] : -1;
        r.depth = r.parent >= 0 ? loader.nodes[r.parent].depth + 1 : 0;
        r.parentId = sn.parent >= 0 ? scene.nodes[sn.parent].id : 0;
        // Node 0 gets the identity for both transforms, which also avoids a parent lookup for it.
        // For the others, local is the node's global with the parent's global divided out.
        r.global = n == 0 ? FbxMatrix() : globals[n];
        r.local = n == 0 ? FbxMatrix() : globals[sn.parent].inverse() * globals[n];
        r.kind = sn.kind == kFbxKindNull       ? kImportKindNull
                 : sn.kind == kFbxKindSkeleton ? kImportKindSkeleton
                 : sn.kind == kFbxKindMesh     ? kImportKindMesh
                                               : kImportKindOther;
        recordOfNode[n] = loader.nodes.count();
        loader.nodes.add(r);
    }

    if (loadMaterials)
    {
        // Extraction has to come before the materials, because resolveTexture looks at whether the
        // media folder exists.
        if (options.extractMedia)
            extractEmbeddedMedia(loader);
        for (int i = 0; i < (int)scene.materials.size(); ++i)
        {
            const FbxMaterialData& m = scene.materials[i];
            FbxMaterialRecord r;
            r.name = m.name;
            r.material = i;
            r.r = fbxToFloat(m.diffuse[0]);
            r.g = fbxToFloat(m.diffuse[1]);
            r.b = fbxToFloat(m.diffuse[2]);
            int t = m.diffuseTexture;
            // A layered texture is replaced by its first layer that is not layered itself; nested
            // layers are not searched. If there is none, t becomes -1 and the texture path stays
            // empty.
            if (t >= 0 && scene.textures[t].layered)
            {
                int inner = -1;
                for (int l : scene.textures[t].layers)
                    if (!scene.textures[l].layered)
                    {
                        inner = l;
                        break;
                    }
                t = inner;
            }
            if (t >= 0)
                r.texture = resolveTexture(loader, scene.textures[t]);
            loader.materials.add(r);
        }
    }
    return true;
}

// Returns the first record of the none, skeleton or null kind in depth-first order, or -1. Record
// 0 is passed over, so the scene's top node does not become the root.
int findSkeletonRoot(const FbxLoader& loader)
{
    for (int i = 1; i < loader.nodes.count(); ++i)
    {
        const FbxNodeRecord& r = loader.nodes[i];
        int kind = loader.scene.nodes[r.node].kind;
        if (kind == kFbxKindNone || kind == kFbxKindSkeleton)
            return i;
        if (kind == kFbxKindNull)
        {
            // A parent of 0 or -1 counts as top level. Blender wraps its bones in such a null,
            // which is no bone, so the search moves on to the nodes below it.
            bool topLevel = r.parent <= 0;
            if (loader.blender && topLevel && r.name.compare("armature", false) == 0)
                continue;
            return i;
        }
    }
    return -1;
}

// Bones are added in record order, so a parent bone comes before its children; the lookup in
// globals and the parent test in SkeletonMatcher need this. With skinned set the root may be a
// null: it is then left out itself, but its subtree is still gone through. The skeleton ends up
// empty when there is no root or no fitting node.
void buildSkeleton(const FbxLoader& loader, bool skinned, VoxSkeleton& skeleton)
{
    skeleton.bones.clear();
    int root = findSkeletonRoot(loader);
    if (root < 0)
        return;
    int end = subtreeEnd(loader, root);
    std::unordered_map<int64_t, int> boneOfNode;
    std::vector<FbxMatrix> globals;
    for (int i = root; i < end; ++i)
    {
        const FbxNodeRecord& r = loader.nodes[i];
        if (!isBoneCandidate(loader.scene.nodes[r.node].kind, skinned))
            continue;
        VoxBone bone;
        bone.name = r.name;
        // Only the direct parent is looked up, and only among nodes that became bones. A bone
        // below a skipped node therefore becomes a root instead of being attached to a farther
        // ancestor.
        auto p = boneOfNode.find(r.parentId);
        bone.parent = i != root && p != boneOfNode.end() ? p->second : -1;
        // Scale goes before the parent is divided out, so offsets stay in scene units. A parent at
        // x 10 with scale 2 and a child at x 14 give a local x of 4, not 2.
        FbxMatrix global = r.global.withUnitScale();
        int index = skeleton.bones.count();
        // Every bone without a parent bone is placed by its global transform,
        // not only the first: in skinned mode a null between bones leaves
        // several roots, and an identity would put them all at the origin.
        if (bone.parent >= 0)
            splitMatrix(globals[bone.parent].inverse() * global, bone.localPosition, bone.localRotation);
        else
            splitMatrix(global, bone.localPosition, bone.localRotation);
        boneOfNode[r.id] = index;
        globals.push_back(global);
        skeleton.bones.add(bone);
    }
    skeleton.updateGlobals();
}

// The mesh of an imported node record, or null when the record is no mesh.
static const FbxMeshData* recordMesh(const FbxLoader& loader, const FbxNodeRecord& rec)
{
    const FbxSceneNode& node = loader.scene.nodes[rec.node];
    if (rec.kind != kImportKindMesh || node.mesh < 0)
        return nullptr;
    return &loader.scene.meshes[node.mesh];
}

// Appends to the mesh without clearing it and puts triangles in no group. materialBase shifts
// indices past the materials already there: with 3 present, loader material 1 becomes 4.
void extractStaticMeshes(const FbxLoader& loader, Mesh& mesh)
{
    const FbxScene& scene = loader.scene;
    int materialBase = mesh.materials.count();
    for (const FbxNodeRecord& rec : loader.nodes)
    {
        const FbxMeshData* mp = recordMesh(loader, rec);
        if (!mp)
            continue;
        const FbxMeshData& m = *mp;
        const FbxSceneNode& node = scene.nodes[rec.node];
        std::vector<TriangleRef> tris;
        triangulate(m, tris);
        FbxMatrix pm = meshTransform(loader, rec);
        FbxMatrix nm = pm.inverse().transposed();
        for (const TriangleRef& t : tris)
        {
            int material = polygonMaterial(loader, node, m, t.polygon);
            appendTriangle(m, t, pm, nm, -1, material >= 0 ? material + materialBase : -1, mesh);
        }
    }
}

// Skips meshes without a skin. Each triangle is given whole to one cluster and its vertices are
// stored in that bone's space, so nothing is blended between bones. The group carries the name of
// the linked node.
void extractSkinnedMeshes(const FbxLoader& loader, Mesh& mesh)
{
    const FbxScene& scene = loader.scene;
    int materialBase = mesh.materials.count();
    for (const FbxNodeRecord& rec : loader.nodes)
    {
        const FbxMeshData* mp = recordMesh(loader, rec);
        if (!mp || mp->skin < 0)
            continue;
        const FbxMeshData& m = *mp;
        const FbxSceneNode& node = scene.nodes[rec.node];
        const FbxSkin& skin = scene.skins[m.skin];
        if (skin.clusters.count() == 0)
            return;
        std::vector<TriangleRef> tris;
        triangulate(m, tris);
        FbxMatrix s = meshTransform(loader, rec);
        struct ClusterInfo
        {
            int group;
            // bind takes a mesh point into the bone's space; normal is its inverse transpose, for
            // the normals.
            FbxMatrix bind, normal;
        };
        // The weights of each control point, as (cluster, weight) in cluster
        // order: a triangle then looks at its corners' few entries instead
        // of asking every cluster (a later weight of one cluster and point
        // replaces the earlier one).
        const int points = m.controlPointCount();
        std::vector<std::vector<std::pair<int, double>>> weightsAt((size_t)points);
        std::vector<ClusterInfo> infos(skin.clusters.count());
        for (int c = 0; c < skin.clusters.count(); ++c)
        {
            const FbxCluster& cl = skin.clusters[c];
            ClusterInfo& info = infos[c];
            // The two lists can differ in length, and the surplus of the longer one is ignored.
            int n = std::min(cl.indexes.count(), cl.weights.count());
            for (int k = 0; k < n; ++k)
            {
                int point = cl.indexes[k];
                if (point < 0 || point >= points)
                    continue;
                auto& list = weightsAt[(size_t)point];
                // Clusters are handled one after another, so an earlier entry of cluster c for
                // this point can only be the last in the list.
                if (!list.empty() && list.back().first == c)
                    list.back().second = cl.weights[k];
                else
                    list.emplace_back(c, cl.weights[k]);
            }
            TString linkName = cl.linkNode >= 0 ? scene.nodes[cl.linkNode].name : TString();
            // Groups are shared by name, so clusters in several meshes that link to the same bone
            // name use one group. A cluster without a link gets an empty name and the identity as
            // its bone transform.
            info.group = mesh.groups.indexOf(linkName);
            if (info.group < 0)
            {
                info.group = mesh.groups.count();
                mesh.groups.add(linkName);
            }
            int linkRecord = cl.linkNode >= 0 ? loader.recordOf(cl.linkNode) : -1;
            // Unit scale, as in buildSkeleton, so that the stored vertices fit the skeleton's own
            // bone transforms.
            FbxMatrix b = linkRecord >= 0 ? loader.nodes[linkRecord].global.withUnitScale() : FbxMatrix();
            info.bind = b.inverse() * s;
            info.normal = info.bind.inverse().transposed();
        }
        // Per triangle, each cluster's score is its largest weight on the
        // three corners; the first cluster with the highest positive score
        // takes the triangle.
        std::vector<double> score(infos.size(), 0.0);
        std::vector<int> touched;
        for (const TriangleRef& t : tris)
        {
            touched.clear();
            for (int k = 0; k < 3; ++k)
            {
                int point = m.indices[t.pv[k]];
                if (point < 0 || point >= points)
                    continue;
                for (const auto& w : weightsAt[(size_t)point])
                    if (w.second > score[(size_t)w.first])
                    {
                        // A score of 0 means the cluster is not listed yet. Zero and negative
                        // weights never pass the test above, so each cluster enters touched once.
                        if (score[(size_t)w.first] == 0)
                            touched.push_back(w.first);
                        score[(size_t)w.first] = w.second;
                    }
            }
            int best = -1;
            double bestScore = 0;
            for (int c : touched)
            {
                // touched is in the order the corners met the clusters, so ties need their own
                // test: cluster 3 and then 1, both at 0.5, give 1.
                if (score[(size_t)c] > bestScore || (score[(size_t)c] == bestScore && c < best))
                {
                    bestScore = score[(size_t)c];
                    best = c;
                }
                score[(size_t)c] = 0;
            }
            // No corner has a positive weight, so there is no bone to carry the triangle and it is
            // dropped.
            if (best < 0)
                continue;
            int material = polygonMaterial(loader, node, m, t.polygon);
            appendTriangle(m, t, infos[best].bind, infos[best].normal, infos[best].group,
                           material >= 0 ? material + materialBase : -1, mesh);
        }
    }
}

// Chooses the reader by file extension in any case and fails for other extensions. FBX content is
// added to what the mesh already holds.
bool loadMesh(Mesh& mesh, const char* path, float scale, bool zUp)
{
    TString p(path);
    if (p.endsWith(".obj", false))
        return loadObj(path, scale, zUp, false, mesh) == kObjOk;
    if (!p.endsWith(".fbx", false))
        return false;
    FbxLoadOptions options;
    options.loadMaterials = true;
    options.zUp = zUp;
    FbxLoader loader;
    if (!loadFbxScene(loader, path, options, nullptr))
        return false;
    // Taken before extraction, so that scaling leaves earlier positions alone.
    int firstPosition = mesh.positions.count();
    extractStaticMeshes(loader, mesh);
    appendMaterials(loader, mesh);
    scalePositions(mesh, firstPosition, scale);
    return true;
}

// Replaces the skeleton and the mesh but leaves the animations alone. When the file cannot be
// loaded the character is unchanged; when it has no bones the skeleton is left empty and the old
// mesh stays.
bool loadSkinnedCharacter(VoxCharacter& character, const char* path, float scale, bool skinned, VoxFeedback* feedback)
{
    (void)feedback;  // the loader's own error text is not shown for characters
    FbxLoadOptions options;
    options.loadMaterials = true;
    FbxLoader loader;
    if (!loadFbxScene(loader, path, options, nullptr))
        return false;
    buildSkeleton(loader, skinned, character.skeleton);
    if (character.skeleton.bones.isEmpty())
        return false;
    character.mesh.clear();
    if (skinned)
        extractSkinnedMeshes(loader, character.mesh);
    else
        extractStaticMeshes(loader, character.mesh);
    scalePositions(character.mesh, 0, scale);
    appendMaterials(loader, character.mesh);
    return true;
}

// Adds one animation, and only at the very end, so the failures before that leave the character as
// it was. The root must be settled first, since the time span, the tracks and the keys all depend
// on it.
bool loadAnimation(VoxCharacter& character, const char* path, const char* name, const FbxSamplingOptions& sampling,
                   VoxFeedback* feedback)
{
    const float samplingRate = sampling.rate;
    const bool parentRelative = sampling.parentRelative, rootMotion = sampling.rootMotion;
    FbxLoader loader;
    if (!loadFbxScene(loader, path, FbxLoadOptions(), feedback))
        return false;
    const FbxScene& scene = loader.scene;
    const VoxSkeleton& skeleton = character.skeleton;

    int root = findSkeletonRoot(loader);
    if (root >= 0 && !skeleton.bones.isEmpty())
    {
        SkeletonMatcher matcher(loader, skeleton);
        const int first = root;
        // Two passes start from the same record. The strict one goes first, because a loose match
        // could settle on a node above the one where the whole skeleton fits exactly.
        while (root < loader.nodes.count() && !matcher.matches(root))
            ++root;
        if (root >= loader.nodes.count())
        {
            matcher.looseRoots = true;
            for (root = first; root < loader.nodes.count() && !matcher.matches(root);)
                ++root;
        }
        if (root >= loader.nodes.count())
            root = -1;
    }
    if (root < 0)
    {
        if (feedback)
            feedback->ask(kAskOk, "Skeleton mismatch!");
        return false;
    }

    int rootNode = loader.nodes[root].node;
    int64_t start = 0, stop = 0;
    // When the root node yields no interval, the current stack's local span is used, and without a
    // stack there is no time range at all.
    if (!scene.animationInterval(rootNode, start, stop))
    {
        if (scene.currentStack < 0)
        {
            if (feedback)
                feedback->ask(kAskOk, "No animation time-info found in file: %s", path);
            return false;
        }
        start = scene.stacks[scene.currentStack].localStart;
        stop = scene.stacks[scene.currentStack].localStop;
    }
    // A sampling rate below 1 selects the file's own frame rate.
    double rate = samplingRate >= 1 ? samplingRate : scene.settings.frameRate();
    double seconds = ((double)stop - (double)start) / (double)kFbxTicksPerSecond;
    // a corrupt time span or rate must not ask for billions of keys
    double keyCount = seconds * rate + 1;
    // The tests are negated so that a NaN is refused too: it compares false with everything, and
    // the negation turns that into true.
    if (!(seconds >= 0) || seconds > 1e7 || !(keyCount <= (double)sampling.maxKeys))
    {
        if (feedback)
            feedback->ask(kAskOk, "Animation too long: %s needs %.0f keys per bone, more than %lld", path,
                          keyCount, (long long)sampling.maxKeys);
        return false;
    }
    // The count is rounded and at least 1, then the step is fitted to it so that the last key
    // lands on the stop time. 1.02 seconds at 30 per second is 30.6, so 31 frames, a step of about
    // 0.0329 and 32 keys.
    int frames = std::max(1, (int)std::floor(seconds * rate + 0.5));
    double step = seconds / frames;

    VoxAnimation anim;
    anim.source = path;
    anim.name = name;
    anim.startBone = 0;
    anim.rate = fbxToFloat(rate);
    anim.rootMotion = rootMotion;

    int end = subtreeEnd(loader, root);
    FbxMatrix rootRest = loader.nodes[root].global.withUnitScale();
    // the first bone of each name, as findBone gives it
    std::unordered_map<std::string, int> boneByName;
    // Walking backwards lets an earlier bone overwrite a later one of the same name.
    for (int b = skeleton.bones.count() - 1; b >= 0; --b)
        boneByName[skeleton.bones[b].name.c_str()] = b;
    std::vector<int> trackNodes;
    std::unordered_map<int, int> nodeOfBone;
    for (int i = root; i < end; ++i)
    {
        const FbxNodeRecord& r = loader.nodes[i];
        // Passing false lets nulls and nodes of the none kind drive a bone of their name, even
        // when the skeleton was built from skeleton nodes only.
        if (!isBoneCandidate(scene.nodes[r.node].kind, false))
            continue;
        auto found = boneByName.find(r.name.c_str());
        if (found == boneByName.end())
            continue;
        int bone = found->second;
        // Several nodes can share a bone's name. Each gets a track of its own, but only the first
        // serves as the parent for child keys.
        if (nodeOfBone.count(bone) == 0)
            nodeOfBone[bone] = r.node;
        trackNodes.push_back(r.node);
        anim.trackBones.add(bone);
        anim.tracks.add(TArray<VoxKeyframe>());
        anim.tracks.last().reserve(frames + 1);
    }
    // Parent-relative keys are relative to the node of the bone's parent
    // bone, as the skeleton's locals are: a non-bone node between two bones
    // (skinned skeletons) is not a parent of its own, and every root bone's
    // keys are global.
    std::vector<int> keyParents(trackNodes.size(), -1);
    for (size_t k = 0; k < trackNodes.size(); ++k)
    {
        int parentBone = skeleton.bones[anim.trackBones[(int)k]].parent;
        if (parentBone < 0)
            continue;
        auto p = nodeOfBone.find(parentBone);
        // When the parent bone has no node in this subtree, the node's direct scene parent is
        // used. The value -1 is left for keys that stay global.
        keyParents[k] = p != nodeOfBone.end() ? p->second : scene.nodes[trackNodes[k]].parent;
    }
    // All globals of one key time at once, each parent's reused by its children.
    std::vector<FbxMatrix> globals;
    for (int j = 0; j <= frames && !trackNodes.empty(); ++j)
    {
        // Computed from j each time instead of being summed up, so rounding errors do not build up
        // over a long animation.
        int64_t t = start + (int64_t)std::llround(j * step * (double)kFbxTicksPerSecond);
        scene.globalTransforms(t, globals);
        FbxMatrix rootNow = globals[rootNode].withUnitScale();
        for (size_t k = 0; k < trackNodes.size(); ++k)
        {
            int node = trackNodes[k];
            FbxMatrix global = globals[node].withUnitScale();
            // parentRelative takes precedence over rootMotion. Otherwise keys are relative to the
            // root's rest transform, which keeps its travel, or to its current one, which removes
            // it. An unrotated root at rest at x 2 and now at x 5 gets x 3 with root motion and x
            // 0 without.
            FbxMatrix key;
            if (parentRelative)
                key = keyParents[k] < 0 ? global : globals[keyParents[k]].withUnitScale().inverse() * global;
            else if (rootMotion)
                key = rootRest.inverse() * global;
            else
                key = rootNow.inverse() * global;
            anim.tracks[(int)k].add(keyFrom(key, (float)(j * step)));
        }
    }
    character.animations.add(std::move(anim));
    return true;
}
