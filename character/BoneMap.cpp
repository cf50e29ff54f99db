/*
 * Converts bone mappings between their XML form and the flat shape list, and can start such a list
 * from a model's shape names. The two readers differ in how they fill an XmlFile and then share
 * readDocument; the two writers share writeDocument. Attachments point at their bone by list
 * index, so whoever reorders or removes entries has to renumber the parents too.
 */
#include "character/BoneMap.h"

#include "io/XmlFile.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"

namespace
{

// The three floats are written starting at x, so this relies on TVec3 holding x, y and z one after
// another.
TVec3 vectorAttribute(const XmlNode* node, const char* name)
{
    TVec3 v;
    xmlAttributeFloats(node, name, &v.x, 3);
    return v;
}

BoneMapReadStatus readDocument(const XmlFile& xml, BoneMap& map)
{
    map = BoneMap();
    XmlNode* root = xml.root("bonemap");
    if (!root)
        return kBoneMapOtherRoot;
    map.globalOffset = vectorAttribute(root, "global_offset");
    for (XmlNode* b = xmlFirstElement(root, "bone"); b; b = xmlNextElement(b, "bone"))
    {
        BoneMapShape bone;
        bone.shapeName = xmlAttribute(b, "name");
        if (bone.shapeName.isEmpty())
            continue;
        bone.rigName = xmlAttribute(b, "rig_name");
        bone.offset = vectorAttribute(b, "offset");
        // Taken before the add, so it is the bone's own index: with two entries already listed the
        // bone lands at 2 and its shapes get parent 2.
        int index = map.shapes.count();
        map.shapes.add(bone);
        for (XmlNode* s = xmlFirstElement(b, "shape"); s; s = xmlNextElement(s, "shape"))
        {
            BoneMapShape shape;
            shape.shapeName = xmlAttribute(s, "name");
            shape.offset = vectorAttribute(s, "offset");
            shape.parent = index;
            map.shapes.add(shape);
        }
    }
    return kBoneMapRead;
}

void writeDocument(const BoneMap& map, XmlWriter& w)
{
    w.open("bonemap");
    w.attribute("global_offset", map.globalOffset.toString());
    const TArray<BoneMapShape>& shapes = map.shapes;
    for (int i = 0; i < shapes.count(); ++i)
    {
        if (shapes[i].parent != -1)
            continue;
        w.open("bone");
        w.attribute("rig_name", shapes[i].rigName);
        w.attribute("name", shapes[i].shapeName);
        w.attribute("offset", shapes[i].offset.toString());
        // Rescans the whole list for each bone, so an attachment may stand anywhere in it, even
        // before its bone.
        for (int j = 0; j < shapes.count(); ++j)
            if (j != i && shapes[j].parent == i)
            {
                w.open("shape");
                w.attribute("name", shapes[j].shapeName);
                w.attribute("offset", shapes[j].offset.toString());
                w.close();
            }
        w.close();
    }
    w.close();
}

}  // namespace

bool boneMapFromVox(const char* voxPath, BoneMap& map, int* unnamed)
{
    map = BoneMap();
    if (unnamed)
        *unnamed = 0;
    VoxDocument document;
    if (!loadVox(document, voxPath))
        return false;
    for (const SceneNode* node : document.nodes())
    {
        if (node->kind != kNodeShape)
            continue;
        if (node->name.isEmpty())
        {
            if (unnamed)
                ++*unnamed;
            continue;
        }
        // Several nodes may share a name; the first one makes the entry and the later ones are
        // dropped, since the file refers to shapes by name alone.
        bool seen = false;
        for (const BoneMapShape& s : map.shapes)
            seen = seen || s.shapeName == node->name;
        if (!seen)
        {
            BoneMapShape bone;
            bone.shapeName = node->name;
            map.shapes.add(bone);
        }
    }
    return true;
}

BoneMapReadStatus readBoneMap(const char* path, BoneMap& map)
{
    XmlFile xml;
    if (!xml.load(path))
    {
        map = BoneMap();
        return kBoneMapUnreadable;
    }
    return readDocument(xml, map);
}

BoneMapReadStatus parseBoneMap(const char* text, size_t size, BoneMap& map)
{
    XmlFile xml;
    if (!xml.parse(text, size))
    {
        map = BoneMap();
        return kBoneMapUnreadable;
    }
    return readDocument(xml, map);
}

bool writeBoneMap(const BoneMap& map, const char* path)
{
    XmlWriter w;
    writeDocument(map, w);
    return w.save(path);
}

TString printBoneMap(const BoneMap& map)
{
    XmlWriter w;
    writeDocument(map, w);
    return TString(w.output().c_str(), w.output().size());
}

int normalizeBoneMap(BoneMap& map)
{
    // Shapes only ever become bones here, so a parent found to be a bone
    // stays one: one pass is enough.
    int changed = 0;
    TArray<BoneMapShape>& shapes = map.shapes;
    for (int i = 0; i < shapes.count(); ++i)
    {
        int32_t p = shapes[i].parent;
        // Parents {-1, 0, 1} become {-1, 0, -1} with a result of 1: entry 2 hung on an attachment.
        // Of two attachments pointing at each other, the first turns into a bone and the second
        // may then stay on it.
        if (p == -1 || (p >= 0 && p < shapes.count() && p != i && shapes[p].parent == -1))
            continue;
        shapes[i].parent = -1;
        ++changed;
    }
    return changed;
}
