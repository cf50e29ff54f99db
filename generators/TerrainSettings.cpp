/*
 * Turns a TerrainToolSettings record into an XML settings file and back. One function,
 * visitSettings, names the elements and attributes and hands the matching fields to a
 * SettingsVisitor; Writer adds them to the document, Reader looks them up and overwrites the
 * fields it finds. Export runs the walk over a copy of the settings with a Writer and then saves.
 * Both imports, from a file or from text, load the XML first and meet in importFrom, which checks
 * root and version before a Reader fills a copy that replaces the caller's record at the end.
 */
#include "generators/TerrainSettings.h"

#include "core/TPath.h"
#include "io/XmlFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

TerrainFillType TerrainToolSettings::fillType() const
{
    return fillFlood ? kTerrainFillFlood : fillRaster ? kTerrainFillRaster : kTerrainFillNone;
}

// Derives both flags from the one type, so they are not set together here and fillType() gives the
// same type back.
void TerrainToolSettings::setFillType(TerrainFillType type)
{
    fillFlood = type == kTerrainFillFlood;
    fillRaster = type == kTerrainFillRaster;
}

namespace
{
// The position in this array is the value of optimizeMethod, so the order must stay. Both lookup
// functions below use the count 3, and runTerrainTool clamps the method to 0 ... 2; a new name has
// to change those too.
const char* const kMethodNames[] = {"Terrain Split", "Terrain Uniform", "Model"};

// One walk over the file's elements and attributes in file order, shared by
// export (which adds them) and import (which reads those present), so that
// the two can never disagree on a name.
class SettingsVisitor
{
public:
    virtual ~SettingsVisitor() = default;
    virtual bool reading() const = 0;
    // The root element.
    virtual XmlNode* top() = 0;
    // The child element of parent; null on import when it or parent is absent.
    virtual XmlNode* element(XmlNode* parent, const char* name) = 0;
    virtual void path(XmlNode* node, const char* name, TString& field) = 0;
    virtual void boolean(XmlNode* node, const char* name, bool& field) = 0;
    virtual void integer(XmlNode* node, const char* name, int32_t& field, int32_t lo, int32_t hi) = 0;
    virtual void real(XmlNode* node, const char* name, float& field, float lo, float hi) = 0;
    virtual void filter(XmlNode* node, const char* name, FilterType& field) = 0;
    virtual void method(XmlNode* node, const char* name, int32_t& field) = 0;

    // Passes the byte through a 32-bit temporary so that integer() serves both directions. On
    // export the temporary comes back unchanged; on import it is clamped to lo ... hi, which lies
    // within 0 ... 255, so the cast loses nothing: "300" becomes 255. With the attribute absent
    // the old value is written back.
    void byte(XmlNode* node, const char* name, uint8_t& field, int lo = 0, int hi = 255)
    {
        int32_t v = field;
        integer(node, name, v, lo, hi);
        field = (uint8_t)v;
    }
    void colour(XmlNode* parent, const char* name, uint8_t (&rgb)[3])
    {
        XmlNode* node = element(parent, name);
        byte(node, "r", rgb[0]);
        byte(node, "g", rgb[1]);
        byte(node, "b", rgb[2]);
    }
};

// On import an absent channel element makes c null, and the fields of m then keep what the caller
// had.
void visitChannel(SettingsVisitor& v, XmlNode* parent, const char* name, TerrainMaterial& m)
{
    XmlNode* c = v.element(parent, name);
    v.byte(c, "type", m.materialType, 0, kMaterialTypeCount - 1);
    v.integer(c, "slots", m.colorRows, 0, TerrainLimits::kMaxColorRows);
    v.integer(c, "pbr_type", m.pbrType, 0, kPbrTypeCount - 1);
    v.real(c, "pbr_roughness", m.roughness, 0, 1);
    v.real(c, "pbr_metalness", m.metalness, 0, 1);
    v.real(c, "pbr_emissive", m.emissivity, 0, TerrainLimits::kMaxEmissivity);
    v.byte(c, "tones_balance", m.tonesBalance);
}

// The order of the calls is the order in which export writes the file, while import finds its
// values by name. Renaming an element or attribute therefore makes files written earlier lose that
// value, whereas moving a row only changes the layout of new files. The ranges given here take
// effect on import alone.
void visitSettings(SettingsVisitor& v, TerrainToolSettings& s)
{
    using L = TerrainLimits;
    XmlNode* root = v.top();
    XmlNode* mesh = v.element(root, "input_mesh");
    v.path(mesh, "input_file", s.meshPath);
    v.boolean(mesh, "swap_xy", s.swapYZ);
    v.real(mesh, "uniform_scale", s.uniformScale, L::kMinScale, L::kMaxScale);
    // Visited on import only, so an exported file has no such attribute and reading it back leaves
    // acceptNaNs as the caller had it.
    if (v.reading())
        v.boolean(mesh, "replace_nans", s.acceptNaNs);

    XmlNode* hm = v.element(root, "input_heightmap");
    v.path(hm, "input_file", s.heightMapPath);
    v.path(hm, "output_mesh", s.outputMeshPath);
    v.boolean(hm, "normalize_heightmap", s.normalizeHeightMap);
    XmlNode* size = v.element(hm, "size");
    v.integer(size, "x", s.sizeX, 0, L::kMaxSize);
    v.integer(size, "y", s.sizeY, 0, L::kMaxSize);
    v.integer(size, "z", s.sizeZ, 0, L::kMaxSize);
    v.integer(hm, "mesh_res", s.meshResolution, 0, L::kMaxSize);

    v.path(v.element(root, "output_vox"), "output_file", s.outputPath);

    XmlNode* color = v.element(root, "color_map");
    v.path(color, "input_file", s.colorMapPath);
    v.integer(color, "default_index", s.defaultIndex, 0, L::kMaxDefaultIndex);
    v.colour(color, "default_color", s.defaultColor);
    XmlNode* mip = v.element(color, "mipmap");
    v.filter(mip, "filter", s.colorFilter);
    v.real(mip, "bias", s.colorMipBias, -L::kMipBias, L::kMipBias);

    XmlNode* material = v.element(root, "material_map");
    v.path(material, "input_file", s.materialMapPath);
    v.boolean(material, "fixed_palette", s.fixedIndexPalette);
    // The index here is the index into s.channels, which runTerrainTool carries on to its channel
    // ranges; the order red, green, blue, alpha must match on both sides.
    static const char* const kChannels[4] = {"red_channel", "green_channel", "blue_channel", "alpha_channel"};
    for (int i = 0; i < 4; ++i)
        visitChannel(v, material, kChannels[i], s.channels[i]);

    XmlNode* disp = v.element(root, "displacement_map");
    v.path(disp, "input_file", s.displacementPath);
    v.integer(disp, "height", s.displacementHeight, 0, L::kMaxDepth);
    v.boolean(disp, "signed", s.displacementSigned);
    v.boolean(disp, "normalize_disp", s.normalizeDisplacement);

    XmlNode* soil = v.element(root, "soil_map");
    v.path(soil, "input_file", s.soilMapPath);
    v.integer(soil, "depth", s.soilDepth, 0, L::kMaxDepth);
    v.boolean(soil, "normalize_soil", s.normalizeSoil);

    XmlNode* grass = v.element(root, "grass_map");
    v.path(grass, "input_file", s.grassDensityPath);
    v.path(grass, "color_file", s.grassColorPath);
    v.integer(grass, "height", s.grassMaxHeight, 0, L::kMaxGrassHeight);
    v.real(grass, "density", s.grassMaxDensity, 0.01f, 1.0f);
    v.integer(grass, "ground_blend", s.grassGroundBlend, 0, 100);
    v.boolean(grass, "normalize_grass", s.normalizeGrassDensity);
    v.path(grass, "heightmap_file", s.grassHeightPath);
    v.boolean(grass, "normalize_heightmap", s.normalizeGrassHeight);
    v.integer(grass, "num_colorrows", s.grassColorRows, 0, L::kMaxColorRows);
    v.integer(v.element(grass, "mat_range"), "max", s.grassMaterialType, 0, kMaterialTypeCount - 1);

    XmlNode* fill = v.element(root, "fill_layer");
    XmlNode* types = v.element(fill, "fill_types");
    v.boolean(types, "flood", s.fillFlood);
    v.boolean(types, "raster", s.fillRaster);
    v.integer(fill, "num_layers", s.fillLayerCount, 0, L::kMaxFillLayers);
    v.integer(v.element(fill, "fill_mat"), "type", s.fillMaterialType, 0, kMaterialTypeCount - 1);
    v.colour(fill, "beg_color", s.fillBeginColor);
    v.colour(fill, "end_color", s.fillEndColor);

    v.boolean(v.element(root, "solid_fill"), "enable", s.solidFill);

    XmlNode* trim = v.element(root, "trim");
    v.integer(trim, "negx", s.trimNegX, 0, L::kMaxTrim);
    v.integer(trim, "posx", s.trimPosX, 0, L::kMaxTrim);
    v.integer(trim, "negy", s.trimNegY, 0, L::kMaxTrim);
    v.integer(trim, "posy", s.trimPosY, 0, L::kMaxTrim);
    v.integer(trim, "negz", s.trimNegZ, 0, L::kMaxTrim);
    v.integer(trim, "posz", s.trimPosZ, 0, L::kMaxTrim);

    XmlNode* misc = v.element(root, "misc");
    v.integer(misc, "iterations", s.paletteIterations, 0, L::kMaxIterations);
    v.boolean(misc, "compress", s.compressedOutput);
    v.boolean(misc, "multifiles", s.multifileOutput);
    v.boolean(misc, "gamma", s.gamma);
    v.integer(misc, "trans_clip", s.transparencyClip, 0, 255);
    v.boolean(misc, "optimize_scene", s.optimizeScene);
    v.integer(misc, "optimize_count", s.targetCount, 0, L::kMaxTargetCount);
    v.method(misc, "optimize_accuracy", s.optimizeMethod);
    v.boolean(misc, "connectivity", s.connectivity);
}

class Writer : public SettingsVisitor
{
public:
    // Keeps the settings path as a bare pointer, so the string has to outlive the visitor.
    Writer(XmlFile& xml, XmlNode* root, const char* settingsPath) : xml_(xml), root_(root), base_(settingsPath) {}
    bool reading() const override { return false; }
    XmlNode* top() override { return root_; }
    XmlNode* element(XmlNode* parent, const char* name) override { return xml_.addElement(parent, name); }
    void path(XmlNode* node, const char* name, TString& field) override
    {
        if (field.isEmpty())
        {
            xml_.addAttribute(node, name, "");
            return;
        }
        // A relative path is relative to the working folder: import resolves
        // against the settings file's folder, so store where it really is.
        TString full = field;
        if (!isAbsolutePath(field.c_str()))
        {
            // The error_code overload reports failure without throwing; the field is then used as
            // it was given. lexically_normal resolves the dots in the text alone: with the working
            // folder /w, "maps/../c.png" becomes "/w/c.png".
            std::error_code error;
            std::filesystem::path absolute = std::filesystem::absolute(field.c_str(), error);
            if (!error)
                full = absolute.lexically_normal().generic_string().c_str();
        }
        xml_.addAttribute(node, name, relativePath(base_, full.c_str()));
    }
    void boolean(XmlNode* node, const char* name, bool& field) override
    {
        xml_.addAttribute(node, name, field ? "true" : "false");
    }
    // Writes the value as it stands and ignores the range, so a round trip can change it: a sizeX
    // of 20000 is stored as 20000 and read back as 16384.
    void integer(XmlNode* node, const char* name, int32_t& field, int32_t, int32_t) override
    {
        xml_.addAttribute(node, name, TString::format("%i", field));
    }
    // Five decimals are enough for the smallest scale, 0.0001, but finer digits are lost: 0.123456
    // is stored as 0.12346.
    void real(XmlNode* node, const char* name, float& field, float, float) override
    {
        xml_.addAttribute(node, name, TString::format("%.5f", (double)field));
    }
    void filter(XmlNode* node, const char* name, FilterType& field) override
    {
        xml_.addAttribute(node, name, filterTypeName(field));
    }
    // Stores the name instead of the number; a number outside 0 ... 2 is written as the name of
    // method 0.
    void method(XmlNode* node, const char* name, int32_t& field) override
    {
        xml_.addAttribute(node, name, terrainOptimizeMethodName(field));
    }

private:
    XmlFile& xml_;
    XmlNode* root_;
    const char* base_;
};

// Overwrites a field when its attribute is present and leaves it alone otherwise, which is how a
// partial file is laid over existing settings.
class Reader : public SettingsVisitor
{
public:
    Reader(XmlNode* root, const char* settingsPath) : root_(root), base_(settingsPath) {}
    bool reading() const override { return true; }
    XmlNode* top() override { return root_; }
    // A missing parent leaves its children missing too.
    XmlNode* element(XmlNode* parent, const char* name) override { return xmlFirstElement(parent, name); }
    void path(XmlNode* node, const char* name, TString& field) override
    {
        if (xmlHasAttribute(node, name))
            field = *base_ ? resolvePath(base_, xmlAttribute(node, name)) : TString(xmlAttribute(node, name));
    }
    void boolean(XmlNode* node, const char* name, bool& field) override
    {
        // The comparison is exact: "True" or "1" switches the field off, and an absent attribute
        // keeps it.
        if (xmlHasAttribute(node, name))
            field = !strcmp(xmlAttribute(node, name), "true");
    }
    void integer(XmlNode* node, const char* name, int32_t& field, int32_t lo, int32_t hi) override
    {
        if (!xmlHasAttribute(node, name))
            return;
        // Decimal as strtol reads it: text that is no number is 0; then the
        // row's range.
        long long v = strtoll(xmlAttribute(node, name), nullptr, 10);
        // Clamped while still 64 bits wide. strtoll stops at the ends of its own range on
        // overflow, so a number far too large ends up at hi instead of wrapping in the cast to 32
        // bits.
        field = (int32_t)std::clamp<long long>(v, lo, hi);
    }
    void real(XmlNode* node, const char* name, float& field, float lo, float hi) override
    {
        if (!xmlHasAttribute(node, name))
            return;
        // Text that is no number gives 0, which the clamp then lifts to lo: a uniform_scale of
        // "abc" becomes 0.0001. A number too large for a double, such as "1e999", comes back
        // infinite and is refused below, so the field keeps its value.
        double v = strtod(xmlAttribute(node, name), nullptr);
        if (!std::isfinite(v))
            return;  // "nan" and "inf" parse, but are no setting
        field = (float)std::clamp(v, (double)lo, (double)hi);
    }
    void filter(XmlNode* node, const char* name, FilterType& field) override
    {
        if (xmlHasAttribute(node, name))
            field = filterTypeFromName(xmlAttribute(node, name));
    }
    // An unknown name sets method 0 and does not keep the old value; only an absent attribute does
    // that.
    void method(XmlNode* node, const char* name, int32_t& field) override
    {
        if (xmlHasAttribute(node, name))
            field = terrainOptimizeMethodOfName(xmlAttribute(node, name));
    }

private:
    XmlNode* root_;
    const char* base_;
};

void setMessage(TString* message, const TString& text)
{
    if (message)
        *message = text;
}

// The common end of both imports. Root and version are checked before a field is read, and a
// failure here returns with the reason in message and settings untouched.
bool importFrom(XmlFile& xml, TerrainToolSettings& settings, const char* settingsPath, TString* message)
{
    XmlNode* root = xml.root("quarrow");
    if (!root)
    {
        setMessage(message, "the file has no \"quarrow\" root element");
        return false;
    }
    // A missing version counts as 0, and so does one that is no number; both are accepted, as is a
    // version below 3.
    long long version = strtoll(xmlAttribute(root, "version", "0"), nullptr, 10);
    if (version > 3)
    {
        setMessage(message, TString::format("the file's version %lld is newer than 3", version));
        return false;
    }
    // Read into a copy: nothing changes unless the whole file was taken.
    TerrainToolSettings read = settings;
    Reader reader(root, settingsPath);
    visitSettings(reader, read);
    settings = read;
    return true;
}
}  // namespace

const char* terrainOptimizeMethodName(int method)
{
    return kMethodNames[method >= 0 && method < 3 ? method : 0];
}

int terrainOptimizeMethodOfName(const char* name)
{
    for (int i = 0; i < 3; ++i)
        if (!strcmp(name, kMethodNames[i]))
            return i;
    return 0;
}

bool exportTerrainSettings(const TerrainToolSettings& settings, const char* path)
{
    XmlFile xml;
    XmlNode* root = xml.addElement(nullptr, "quarrow");
    // The same number as the upper limit in importFrom. Raise both together, or the import refuses
    // the files written here.
    xml.addAttribute(root, "version", "3");
    Writer writer(xml, root, path);
    // The visitor takes its fields by mutable reference because import writes to them; the copy
    // lets a const record go through the same walk.
    TerrainToolSettings copy = settings;
    visitSettings(writer, copy);
    return xml.save(path);
}

bool importTerrainSettings(TerrainToolSettings& settings, const char* path, TString* message)
{
    XmlFile xml;
    if (!xml.load(path))
    {
        setMessage(message, "the file cannot be read, is too large, nested too deep or is not well-formed XML");
        return false;
    }
    return importFrom(xml, settings, path, message);
}

bool importTerrainSettingsText(TerrainToolSettings& settings, const char* text, size_t size, const char* settingsPath,
                               TString* message)
{
    XmlFile xml;
    if (!xml.parse(text, size))
    {
        setMessage(message, "the text is too large, nested too deep or is not well-formed XML");
        return false;
    }
    // Reader looks at the first character of its base path, so a null settingsPath has to become
    // an empty string here; paths then stay as written.
    return importFrom(xml, settings, settingsPath ? settingsPath : "", message);
}
