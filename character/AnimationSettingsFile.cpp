/*
 * Saves a character's asset settings as XML and loads them back, and fills the bone map from a
 * separate file. One set of visit functions lists the stored fields, and a Writer or a Reader
 * passed to it decides whether each field goes to the XML or comes from it. An import fills a
 * fresh settings object and assigns it to the caller's only after the asset name was accepted.
 * That assignment replaces the bone map too, so readTabBoneMap has to run after an import for its
 * result to last.
 */
#include "character/AnimationSettingsFile.h"

#include "character/BoneMap.h"
#include "core/TPath.h"
#include "generators/PaletteLayout.h"
#include "io/XmlFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
using L = AnimationLimits;

// One walk over the stored fields, shared by the writer and the reader so
// that an element or attribute name is written once.
class SettingsVisitor
{
public:
    virtual ~SettingsVisitor() = default;
    // Single fields need no such question; the lists do, because reading has to create their
    // entries while writing goes through existing ones.
    virtual bool reading() const = 0;
    // The Writer adds a new child on each call, whereas the Reader returns the first child of that
    // name. Repeated elements therefore cannot be read through this call alone.
    virtual XmlNode* element(XmlNode* parent, const char* name) = 0;
    virtual void path(XmlNode* node, const char* name, TString& field) = 0;
    virtual void text(XmlNode* node, const char* name, TString& field) = 0;
    virtual void boolean(XmlNode* node, const char* name, bool& field) = 0;
    // The limits matter only when reading; the Writer ignores them and stores the field as it is.
    virtual void integer(XmlNode* node, const char* name, int32_t& field, int32_t lo, int32_t hi) = 0;
    virtual void real(XmlNode* node, const char* name, float& field, float lo, float hi) = 0;
    virtual void colour(XmlNode* node, const char* name, uint8_t (&rgb)[3]) = 0;
};

// Passes a narrow integer or enum field through the int32_t visitor by way of a local copy. The
// limits must fit in T, or the cast back would change the value.
template <typename T>
void smallInteger(SettingsVisitor& v, XmlNode* node, const char* name, T& field, int32_t lo, int32_t hi)
{
    int32_t value = (int32_t)field;
    v.integer(node, name, value, lo, hi);
    field = (T)value;
}

// Visits one material in either direction. An attribute missing from the file leaves the member at
// the value the caller's material already had.
void visitMaterial(SettingsVisitor& v, XmlNode* m, ModelMaterial& material)
{
    v.text(m, "name", material.name);
    v.integer(m, "meshindex", material.meshGroup, -1, L::kMaxMaterials);
    v.path(m, "texture", material.texture);
    // The upper limit is the count less one, the last valid type.
    smallInteger(v, m, "mat_type", material.materialType, 0, kMaterialTypeCount - 1);
    v.integer(m, "numrows", material.colorRows, 0, L::kMaxColorRows);
    smallInteger(v, m, "clipvalue", material.alphaClip, 0, 255);
    smallInteger(v, m, "tonesbalance", material.tonesBalance, 0, 255);
    v.colour(m, "color", material.importColor);
    v.boolean(m, "overlapping", material.overwrite);
    v.boolean(m, "pointsampling", material.pointSampling);
    v.boolean(m, "clamping", material.clampTexture);
    smallInteger(v, m, "filter", material.mipFilter, 0, kFilterTypeCount - 1);
    v.real(m, "bias", material.mipBias, -L::kMaxMipBias, L::kMaxMipBias);
    v.integer(m, "pbr_type", material.pbrType, 0, kPbrTypeCount - 1);
    v.real(m, "pbr_roughness", material.roughness, 0, 1);
    v.real(m, "pbr_metalness", material.metalness, 0, 1);
    v.real(m, "pbr_emissive", material.emissivity, 0, L::kMaxEmissivity);
}

void visitSequence(SettingsVisitor& v, XmlNode* e, AnimationSequence& sequence)
{
    v.text(e, "name", sequence.name);
    v.integer(e, "samplingrate", sequence.samplingRate, 0, L::kMaxSamplingRate);
    v.boolean(e, "loop", sequence.looping);
    v.path(e, "file", sequence.file);
}

// Visits all stored settings under root. Adding a field here covers both export and import, so its
// name cannot differ between them.
void visitSettings(SettingsVisitor& v, XmlNode* root, CharacterAssetSettings& s)
{
    XmlNode* vox = v.element(root, "vox_input");
    v.path(vox, "bindpose", s.tposeFbxPath);
    v.path(vox, "vox", s.tposeVoxPath);
    v.integer(vox, "bonedirection", s.boneDirection, kBoneDirectionX, kBoneDirectionZ);

    XmlNode* mesh = v.element(root, "mesh_input");
    v.path(mesh, "bindpose", s.tposeMeshPath);
    v.real(mesh, "scale", s.uniformScale, L::kMinUniformScale, L::kMaxUniformScale);
    TArray<ModelMaterial>& materials = s.modelSettings.materials;
    if (v.reading())
    {
        // Empties the list first, so the result holds just the materials in the file.
        materials.clear();
        // Stops at the limit, so further material elements are ignored and do not fail the import.
        for (XmlNode* m = xmlFirstElement(mesh, "material"); m && materials.count() < L::kMaxMaterials;
             m = xmlNextElement(m, "material"))
        {
            ModelMaterial material;
            visitMaterial(v, m, material);
            materials.add(material);
        }
    }
    else
        for (ModelMaterial& material : materials)
            visitMaterial(v, v.element(mesh, "material"), material);

    XmlNode* options = v.element(root, "options");
    v.text(options, "name", s.name);
    v.integer(options, "exporttype", s.exportType, kExportMod, kExportPlayer);
    v.real(options, "voxelscale", s.voxelScale, L::kMinVoxelScale, L::kMaxVoxelScale);
    v.boolean(options, "selfcollision", s.selfCollision);
    v.boolean(options, "textureoverlay", s.textureOverlay);
    v.real(options, "shapedensity", s.shapeDensity, L::kMinDensity, L::kMaxDensity);
    v.path(options, "nodestemplate", s.nodesTemplatePath);

    v.path(v.element(root, "skeleton"), "bonemappingfile", s.boneMappingPath);

    XmlNode* animations = v.element(root, "animations");
    // These defaults must be visited before the sequences below, which start from them.
    v.integer(animations, "samplingrate", s.defaultSamplingRate, 0, L::kMaxSamplingRate);
    v.boolean(animations, "looping", s.defaultLooping);
    v.boolean(animations, "binaryformat", s.binaryOutput);
    if (v.reading())
    {
        s.sequences.clear();
        for (XmlNode* e = xmlFirstElement(animations, "sequence"); e && s.sequences.count() < L::kMaxSequences;
             e = xmlNextElement(e, "sequence"))
        {
            AnimationSequence sequence;
            // A sequence without its own attribute takes the file's default: with a default rate
            // of 30, a sequence that has no samplingrate gets 30.
            sequence.samplingRate = s.defaultSamplingRate;
            sequence.looping = s.defaultLooping;
            visitSequence(v, e, sequence);
            s.sequences.add(sequence);
        }
    }
    else
        for (AnimationSequence& sequence : s.sequences)
            visitSequence(v, v.element(animations, "sequence"), sequence);
}

class Writer : public SettingsVisitor
{
public:
    // Keeps a reference and a bare pointer, so the XML file and the path string must outlive the
    // writer.
    Writer(XmlFile& xml, const char* settingsPath) : xml_(xml), base_(settingsPath) {}
    bool reading() const override { return false; }
    XmlNode* element(XmlNode* parent, const char* name) override { return xml_.addElement(parent, name); }
    void path(XmlNode* node, const char* name, TString& field) override
    {
        // Paths are stored relative to the settings file, so a folder holding both can be moved as
        // a whole. An empty field stays empty and does not turn into a path to somewhere.
        xml_.addAttribute(node, name, field.isEmpty() ? TString() : relativePath(base_, field.c_str()));
    }
    void text(XmlNode* node, const char* name, TString& field) override { xml_.addAttribute(node, name, field); }
    void boolean(XmlNode* node, const char* name, bool& field) override
    {
        xml_.addAttribute(node, name, field ? "true" : "false");
    }
    void integer(XmlNode* node, const char* name, int32_t& field, int32_t, int32_t) override
    {
        xml_.addAttribute(node, name, TString::format("%i", field));
    }
    void real(XmlNode* node, const char* name, float& field, float, float) override
    {
        xml_.addAttribute(node, name, TString::fromFloat(field));
    }
    void colour(XmlNode* node, const char* name, uint8_t (&rgb)[3]) override
    {
        // A fourth number, fixed at 255, follows the three channels; the Reader stops after three
        // and does not look at it.
        xml_.addAttribute(node, name, TString::format("%i %i %i %i", rgb[0], rgb[1], rgb[2], 255));
    }

private:
    XmlFile& xml_;
    const char* base_;
};

class Reader : public SettingsVisitor
{
public:
    explicit Reader(const char* settingsPath) : base_(settingsPath) {}
    bool reading() const override { return true; }
    // A missing parent leaves its attributes at their defaults.
    XmlNode* element(XmlNode* parent, const char* name) override { return xmlFirstElement(parent, name); }
    void path(XmlNode* node, const char* name, TString& field) override
    {
        // An absent attribute keeps the current value, whereas one that is present but empty
        // clears the field.
        if (!xmlHasAttribute(node, name))
            return;
        const char* value = xmlAttribute(node, name);
        // Undoes the Writer's relative form. Without a settings path there is nothing to resolve
        // against, so the text is taken as it stands.
        field = *base_ && *value ? resolvePath(base_, value) : TString(value);
    }
    void text(XmlNode* node, const char* name, TString& field) override
    {
        if (xmlHasAttribute(node, name))
            field = xmlAttribute(node, name);
    }
    void boolean(XmlNode* node, const char* name, bool& field) override
    {
        // Only the exact text "true" counts as true; "True" and "1" both give false.
        if (xmlHasAttribute(node, name))
            field = !strcmp(xmlAttribute(node, name), "true");
    }
    void integer(XmlNode* node, const char* name, int32_t& field, int32_t lo, int32_t hi) override
    {
        xmlReadInt(node, name, field, lo, hi);
    }
    void real(XmlNode* node, const char* name, float& field, float lo, float hi) override
    {
        xmlReadReal(node, name, field, lo, hi);
    }
    void colour(XmlNode* node, const char* name, uint8_t (&rgb)[3]) override
    {
        if (!xmlHasAttribute(node, name))
            return;
        // Starts from the current colour, so channels missing at the end of the text keep their
        // values.
        long long c[3] = {rgb[0], rgb[1], rgb[2]};
        const char* p = xmlAttribute(node, name);
        for (int i = 0; i < 3; ++i)
        {
            char* end = nullptr;
            long long v = strtoll(p, &end, 10);
            // No number was found at p, so parsing stops: "10,20" sets the first channel to 10 and
            // ends at the comma.
            if (end == p)
                break;
            c[i] = v;
            p = end;
        }
        // Clamping is done in the wide type before the cast, so "300 -5 12" becomes 255, 0, 12 and
        // does not wrap round.
        for (int i = 0; i < 3; ++i)
            rgb[i] = (uint8_t)std::clamp<long long>(c[i], 0, 255);
    }

private:
    const char* base_;
};

// The message is optional; callers may pass null.
void setMessage(TString* message, const TString& text)
{
    if (message)
        *message = text;
}

// Shared last step of the file and text imports. settingsPath is used only to resolve stored paths
// and may be empty, but must not be null, because the Reader looks at its first character.
bool importFrom(XmlFile& xml, CharacterAssetSettings& settings, const char* settingsPath, TString* message)
{
    // The root's name and version are not checked: its children are read by
    // name, in any order.
    XmlNode* root = xml.root();
    // Starting from a new object means that fields missing from the file get their defaults and
    // not the caller's old values.
    CharacterAssetSettings read;
    Reader reader(settingsPath);
    visitSettings(reader, root, read);
    // Checked before the assignment below, so a refused name leaves the caller's settings as they
    // were.
    if (!isSafeAssetName(read.name.c_str()))
    {
        setMessage(message, TString::format("The asset name '%s' would leave the output folder", read.name.c_str()));
        return false;
    }
    settings = read;
    return true;
}
}  // namespace

bool exportAnimationSettings(const CharacterAssetSettings& settings, const char* path)
{
    XmlFile xml;
    XmlNode* root = xml.addElement(nullptr, "quarrow");
    xml.addAttribute(root, "version", "3");
    Writer writer(xml, path);
    // The visitor takes its fields by non-const reference because the Reader fills them, so the
    // const settings are copied first.
    CharacterAssetSettings copy = settings;
    visitSettings(writer, root, copy);
    return xml.save(path);
}

bool importAnimationSettings(CharacterAssetSettings& settings, const char* path, TString* message)
{
    XmlFile xml;
    if (!xml.load(path))
    {
        setMessage(message, "xml file is corrupt");
        return false;
    }
    return importFrom(xml, settings, path, message);
}

bool importAnimationSettingsText(CharacterAssetSettings& settings, const char* text, size_t size,
                                 const char* settingsPath, TString* message)
{
    XmlFile xml;
    if (!xml.parse(text, size))
    {
        setMessage(message, "xml file is corrupt");
        return false;
    }
    // A null path becomes an empty one, which leaves relative paths in the text unresolved.
    return importFrom(xml, settings, settingsPath ? settingsPath : "", message);
}

// Rebuilds the bone map and global offset from a bone map file. Both are reset before the file is
// read, so any result other than kTabBoneMapRead leaves them cleared and not at their old values.
TabBoneMapResult readTabBoneMap(CharacterAssetSettings& settings, const char* path)
{
    settings.globalOffset = TVec3();
    settings.boneMap.clear();
    BoneMap map;
    BoneMapReadStatus status = readBoneMap(path, map);
    if (status == kBoneMapUnreadable)
        return kTabBoneMapCorrupt;
    if (status == kBoneMapOtherRoot)
        return kTabBoneMapIgnored;
    settings.globalOffset = map.globalOffset;
    for (const BoneMapShape& shape : map.shapes)
    {
        BoneMapEntry entry;
        // A parent index outside the list marks an entry that is a bone itself; an index inside it
        // marks a shape attached to that bone.
        if (shape.parent < 0 || shape.parent >= map.shapes.count())
        {
            // Uses find and not the index operator, so that only rig names already in the mapping
            // are updated and no new ones are added.
            auto mapped = settings.nameMapping.find(shape.rigName);
            if (mapped != settings.nameMapping.end())
                mapped->second = shape.shapeName;
            entry.bone = shape.shapeName;
            entry.offset = shape.offset;
        }
        else
        {
            const BoneMapShape& bone = map.shapes[shape.parent];
            entry.bone = bone.shapeName;
            // The shape's offset is added to that of its bone: (0, 1, 0) and (0, 0.5, 0) give (0,
            // 1.5, 0).
            entry.offset = bone.offset + shape.offset;
            entry.isShape = true;
        }
        // Entries are keyed by shape name, so when a name occurs twice the later one replaces the
        // earlier.
        settings.boneMap[shape.shapeName] = entry;
    }
    return kTabBoneMapRead;
}
