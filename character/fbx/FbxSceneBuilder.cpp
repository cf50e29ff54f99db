/*
 * Builds the record tree of an FBX 7.4 scene in memory, ready to be saved as a file. Small helpers
 * append named records and typed values to a parent; the add methods use them to fill one record
 * of objects and one of connections, while a tally per object type is kept beside them. Ids tie
 * the parts together: the add methods return them, and the connect methods pair them up. finish()
 * has to come last, because it writes the definitions from the final tally before it moves both
 * records into the document. References returned by the helpers point into growing arrays, so one
 * child is completed before its next sibling is added.
 */
#include "character/fbx/FbxSceneBuilder.h"

#include <string>
#include <utility>

// Fields run up, upSign, front, frontSign, coord, coordSign, so {2, 1, 1, -1, 0, 1} reads +Z, -Y,
// +X. The axes are only declared in GlobalSettings: no vertex or transform is converted here, so
// the caller's data must already be in the chosen system.
const FbxAxes kFbxAxesZUp = {2, 1, 1, -1, 0, 1};
const FbxAxes kFbxAxesYUp = {1, 1, 2, 1, 0, 1};

namespace
{
// The FileId and CreationTime that go with the writer's default footer.
const uint8_t kFileId[16] = {0x28, 0xb3, 0x2a, 0xeb, 0xb6, 0x24, 0xcc, 0xc2,
                             0xbf, 0xc8, 0xb0, 0x2a, 0xa9, 0x2b, 0xfc, 0xf1};
// Written as it stands by finish(). The fields array in headerExtension() spells out the same
// moment, so the two have to change together.
const char* const kCreationTime = "1970-01-01 10:00:00:000";

FbxValue str(const char* s)
{
    return FbxValue::makeString(s);
}

FbxValue str(const TString& s)
{
    return FbxValue::makeString(s.c_str(), (size_t)s.length());
}

// "Name\x00\x01Class", the binary form of an object's name.
FbxValue objectName(const char* name, const char* className)
{
    // The separator needs its explicit length of 2: built from the plain literal, the string would
    // end at the zero byte and lose both characters. "box" with "Geometry" gives 3 + 2 + 8 = 13
    // bytes, and the size is passed on for the same reason.
    std::string text = std::string(name) + std::string("\x00\x01", 2) + className;
    return FbxValue::makeString(text.data(), text.size());
}

// Appends an empty named record and returns a reference into parent.children. The next child() on
// the same parent may reallocate that array and leave the reference dangling, so fill a record
// completely before adding its sibling. Adding children to the returned record itself does not
// move it.
FbxRecord& child(FbxRecord& parent, const char* name)
{
    parent.children.add(FbxRecord());
    FbxRecord& r = parent.children.last();
    r.name = name;
    return r;
}

void childInt(FbxRecord& parent, const char* name, int64_t v, char type = 'I')
{
    child(parent, name).values.add(FbxValue::makeInt(type, v));
}

void childString(FbxRecord& parent, const char* name, const char* v)
{
    child(parent, name).values.add(str(v));
}

// Moves a whole array into a single value and leaves items empty, which is why it is taken by
// non-const reference. Only bytes are handed over, so the type code must match T: the calls here
// pair 'd' with double and 'i' with int32_t.
template <typename T>
void childArray(FbxRecord& parent, const char* name, char type, TArray<T>& items)
{
    FbxValue v;
    v.type = type;
    // the elements are plain numbers: their block changes hands uncopied
    v.data.takeBytes(items);
    child(parent, name).values.add(std::move(v));
}

// P: name, type, label, flags, values...
FbxRecord& property(FbxRecord& props, const char* name, const char* type, const char* label, const char* flags)
{
    // The four strings come first and in this order; callers append the values through the
    // returned reference. A property may also stay without a value, as TimeMarker and SourceObject
    // do.
    FbxRecord& p = child(props, "P");
    p.values.add(str(name));
    p.values.add(str(type));
    p.values.add(str(label));
    p.values.add(str(flags));
    return p;
}

void propertyInt(FbxRecord& props, const char* name, const char* type, const char* label, int64_t v)
{
    // Type names starting with K, such as KTime, get a 64-bit 'L' value and the others a 32-bit
    // 'I'. The KTime properties in globalSettings() do not pass through here; they append their
    // 'L' value themselves.
    property(props, name, type, label, "").values.add(FbxValue::makeInt(type[0] == 'K' ? 'L' : 'I', v));
}

void propertyDouble(FbxRecord& props, const char* name, const char* type, const char* label, const char* flags,
                    double v)
{
    property(props, name, type, label, flags).values.add(FbxValue::makeReal('D', v));
}

void propertyVec3(FbxRecord& props, const char* name, const char* type, const char* label, const char* flags,
                  const double v[3])
{
    FbxRecord& p = property(props, name, type, label, flags);
    for (int i = 0; i < 3; ++i)
        p.values.add(FbxValue::makeReal('D', v[i]));
}

void propertyString(FbxRecord& props, const char* name, const char* type, const char* label, const char* v)
{
    property(props, name, type, label, "").values.add(str(v));
}

// Lists one element in the geometry's Layer record. TypedIndex 0 refers to the index 0 that
// element() writes as the record's value, so a geometry holds at most one element of each type.
void layerElement(FbxRecord& layer, const char* type)
{
    FbxRecord& e = child(layer, "LayerElement");
    childString(e, "Type", type);
    childInt(e, "TypedIndex", 0);
}

// Starts a layer element with the fields shared by all kinds; the caller then appends the data
// arrays. mapping says what one entry belongs to (a polygon corner or a polygon), and reference
// says whether entries are read in order or through an index array.
FbxRecord& element(FbxRecord& geometry, const char* name, int version, const char* elementName, const char* mapping,
                   const char* reference)
{
    FbxRecord& e = child(geometry, name);
    e.values.add(FbxValue::makeInt('I', 0));
    childInt(e, "Version", version);
    childString(e, "Name", elementName);
    childString(e, "MappingInformationType", mapping);
    childString(e, "ReferenceInformationType", reference);
    return e;
}

void headerExtension(FbxRecord& root, const TString& creator)
{
    FbxRecord& h = child(root, "FBXHeaderExtension");
    childInt(h, "FBXHeaderVersion", 1003);
    // the writer puts the file's own version here
    childInt(h, "FBXVersion", 7400);
    childInt(h, "EncryptionType", 0);
    FbxRecord& stamp = child(h, "CreationTimeStamp");
    // a fixed stamp, so that the same scene always gives the same file
    const int fields[] = {1000, 1970, 1, 1, 10, 0, 0, 0};
    // Runs parallel to fields, and the loop below relies on both having 8 entries. The leading
    // 1000 is the version of the stamp, not a part of the date.
    const char* names[] = {"Version", "Year", "Month", "Day", "Hour", "Minute", "Second", "Millisecond"};
    for (int i = 0; i < 8; ++i)
        childInt(stamp, names[i], fields[i]);
    childString(h, "Creator", creator.c_str());
    FbxRecord& info = child(h, "SceneInfo");
    info.values.add(objectName("GlobalInfo", "SceneInfo"));
    info.values.add(str("UserData"));
    childString(info, "Type", "UserData");
    childInt(info, "Version", 100);
    FbxRecord& meta = child(info, "MetaData");
    childInt(meta, "Version", 100);
    for (const char* field : {"Title", "Subject", "Author", "Keywords", "Revision", "Comment"})
        childString(meta, field, "");
    FbxRecord& props = child(info, "Properties70");
    propertyString(props, "Original|ApplicationVendor", "KString", "", "Hollowfen");
    propertyString(props, "Original|ApplicationName", "KString", "", creator.c_str());
    propertyString(props, "LastSaved|ApplicationVendor", "KString", "", "Hollowfen");
    propertyString(props, "LastSaved|ApplicationName", "KString", "", creator.c_str());
}

void globalSettings(FbxRecord& root, const FbxAxes& a, double unitScale)
{
    FbxRecord& g = child(root, "GlobalSettings");
    childInt(g, "Version", 1000);
    FbxRecord& p = child(g, "Properties70");
    propertyInt(p, "UpAxis", "int", "Integer", a.up);
    propertyInt(p, "UpAxisSign", "int", "Integer", a.upSign);
    propertyInt(p, "FrontAxis", "int", "Integer", a.front);
    propertyInt(p, "FrontAxisSign", "int", "Integer", a.frontSign);
    propertyInt(p, "CoordAxis", "int", "Integer", a.coord);
    propertyInt(p, "CoordAxisSign", "int", "Integer", a.coordSign);
    // The original axes and unit repeat the current ones, which declares that the scene was not
    // converted from another system.
    propertyInt(p, "OriginalUpAxis", "int", "Integer", a.up);
    propertyInt(p, "OriginalUpAxisSign", "int", "Integer", a.upSign);
    propertyDouble(p, "UnitScaleFactor", "double", "Number", "", unitScale);
    propertyDouble(p, "OriginalUnitScaleFactor", "double", "Number", "", unitScale);
    const double black[3] = {0, 0, 0};
    propertyVec3(p, "AmbientColor", "ColorRGB", "Color", "", black);
    propertyString(p, "DefaultCamera", "KString", "", "Producer Perspective");
    // 30 frames per second, an empty time span
    property(p, "TimeMode", "enum", "", "").values.add(FbxValue::makeInt('I', 6));
    property(p, "TimeProtocol", "enum", "", "").values.add(FbxValue::makeInt('I', 2));
    property(p, "SnapOnFrameMode", "enum", "", "").values.add(FbxValue::makeInt('I', 0));
    property(p, "TimeSpanStart", "KTime", "Time", "").values.add(FbxValue::makeInt('L', 0));
    property(p, "TimeSpanStop", "KTime", "Time", "").values.add(FbxValue::makeInt('L', 46186158000));
    propertyDouble(p, "CustomFrameRate", "double", "Number", "", -1);
    property(p, "TimeMarker", "Compound", "", "");
    propertyInt(p, "CurrentTimeMarker", "int", "Integer", -1);
}
}  // namespace

FbxSceneBuilder::FbxSceneBuilder(const char* creator) : creator_(creator), axes_(kFbxAxesYUp)
{
    // Both records must carry their names before finish() moves them under the root; finish()
    // names their replacements in the same way.
    objects_.name = "Objects";
    connections_.name = "Connections";
}

// Tallies objects for the Definitions record. Each add method calls it once beside addObject(); a
// new one must do so too, or the counts written by finish() fall short of the objects present.
// Types keep the order of their first use, and the template name given on that first call stays.
void FbxSceneBuilder::countObject(const char* type, const char* templateName)
{
    for (TypeCount& c : counts_)
        if (c.type == type)
        {
            ++c.count;
            return;
        }
    counts_.add(TypeCount{TString(type), TString(templateName), 1});
}

// Starts an object record with the three values that open it: id, name with class, and subclass.
// The record is the return value, so the id comes back through the reference parameter. The record
// reference holds only until the next object is added.
FbxRecord& FbxSceneBuilder::addObject(const char* recordName, const char* name, const char* className,
                                      const char* subClass, int64_t& id)
{
    // Ids start at 1000000, well clear of 0, which connections use for the scene root.
    id = nextId_++;
    FbxRecord& r = child(objects_, recordName);
    r.values.add(FbxValue::makeInt('L', id));
    r.values.add(objectName(name, className));
    r.values.add(str(subClass));
    return r;
}

// Writes the mesh arrays and one layer element for each attribute present. The arrays in d are
// emptied on the way, so the same data cannot be added twice. The geometry is not attached to
// anything until the caller connects it to a model.
int64_t FbxSceneBuilder::addGeometry(const char* name, FbxGeometryData& d)
{
    int64_t id;
    FbxRecord& g = addObject("Geometry", name, "Geometry", "Mesh", id);
    countObject("Geometry", "FbxMesh");
    child(g, "Properties70");
    childInt(g, "GeometryVersion", 124);
    childArray(g, "Vertices", 'd', d.vertices);
    // Stored as received: a triangle on points 0, 1, 2 must arrive as 0, 1, -3, where -3 is -(2 +
    // 1) and closes the polygon.
    childArray(g, "PolygonVertexIndex", 'i', d.polygonVertices);

    // Kept as a local while the elements are added to g: a reference into g.children could dangle
    // as that array grows. It is moved in at the end, after the elements it lists.
    FbxRecord layer;
    layer.name = "Layer";
    layer.values.add(FbxValue::makeInt('I', 0));
    childInt(layer, "Version", 100);
    if (!d.normals.isEmpty())
    {
        // Without an index array, corner k takes entry k, so a cube with 24 corners needs 24
        // normals. With one, 6 normals and 24 indices are enough. The flag is read before
        // childArray() empties the arrays.
        bool indexed = !d.normalIndex.isEmpty();
        FbxRecord& e = element(g, "LayerElementNormal", 101, "", "ByPolygonVertex", indexed ? "IndexToDirect" : "Direct");
        childArray(e, "Normals", 'd', d.normals);
        if (indexed)
            childArray(e, "NormalsIndex", 'i', d.normalIndex);
        layerElement(layer, "LayerElementNormal");
    }
    if (!d.smoothing.isEmpty())
    {
        FbxRecord& e = element(g, "LayerElementSmoothing", 102, "", "ByPolygon", "Direct");
        childArray(e, "Smoothing", 'i', d.smoothing);
        layerElement(layer, "LayerElementSmoothing");
    }
    if (!d.colors.isEmpty())
    {
        bool indexed = !d.colorIndex.isEmpty();
        FbxRecord& e = element(g, "LayerElementColor", 101, "", "ByPolygonVertex", indexed ? "IndexToDirect" : "Direct");
        childArray(e, "Colors", 'd', d.colors);
        if (indexed)
            childArray(e, "ColorIndex", 'i', d.colorIndex);
        layerElement(layer, "LayerElementColor");
    }
    if (!d.uvs.isEmpty())
    {
        bool indexed = !d.uvIndex.isEmpty();
        // The element takes the UV set's name. A texture selects its set by name through the UVSet
        // property, so addFileTexture() should be given the same string.
        FbxRecord& e = element(g, "LayerElementUV", 101, d.uvSetName.c_str(), "ByPolygonVertex",
                               indexed ? "IndexToDirect" : "Direct");
        childArray(e, "UV", 'd', d.uvs);
        if (indexed)
            childArray(e, "UVIndex", 'i', d.uvIndex);
        layerElement(layer, "LayerElementUV");
    }
    if (!d.materials.isEmpty())
    {
        // There is no direct array beside this one: the indices count the materials connected to
        // the model, in connection order, so 1 means the second material connected.
        FbxRecord& e = element(g, "LayerElementMaterial", 101, "", "ByPolygon", "IndexToDirect");
        childArray(e, "Materials", 'i', d.materials);
        layerElement(layer, "LayerElementMaterial");
    }
    g.children.add(std::move(layer));
    return id;
}

int64_t FbxSceneBuilder::addMeshModel(const char* name, const double translation[3], const double rotation[3],
                                      const double scaling[3])
{
    int64_t id;
    FbxRecord& m = addObject("Model", name, "Model", "Mesh", id);
    countObject("Model", "FbxNode");
    childInt(m, "Version", 232);
    FbxRecord& p = child(m, "Properties70");
    propertyVec3(p, "Lcl Translation", "Lcl Translation", "", "A", translation);
    propertyVec3(p, "Lcl Rotation", "Lcl Rotation", "", "A", rotation);
    propertyVec3(p, "Lcl Scaling", "Lcl Scaling", "", "A", scaling);
    propertyInt(p, "DefaultAttributeIndex", "int", "Integer", 0);
    property(p, "InheritType", "enum", "", "").values.add(FbxValue::makeInt('I', 1));
    // flat shading: no smoothing across faces unless the geometry says so
    child(m, "Shading").values.add(FbxValue::makeInt('C', 1));
    childString(m, "Culling", "CullingOff");
    // The model hangs itself under the root. The other add methods leave their objects unconnected
    // for the caller to link.
    connect(id, 0);
    return id;
}

int64_t FbxSceneBuilder::addPhongMaterial(const FbxPhongMaterial& mat)
{
    int64_t id;
    FbxRecord& m = addObject("Material", mat.name.c_str(), "Material", "", id);
    countObject("Material", "FbxSurfacePhong");
    childInt(m, "Version", 102);
    childString(m, "ShadingModel", "phong");
    childInt(m, "MultiLayer", 0);
    FbxRecord& p = child(m, "Properties70");
    propertyString(p, "ShadingModel", "KString", "", "phong");
    propertyVec3(p, "EmissiveColor", "Color", "", "A", mat.emissive);
    propertyVec3(p, "AmbientColor", "Color", "", "A", mat.ambient);
    propertyVec3(p, "DiffuseColor", "Color", "", "A", mat.diffuse);
    propertyVec3(p, "SpecularColor", "Color", "", "A", mat.specular);
    propertyDouble(p, "TransparencyFactor", "Number", "", "A", mat.transparencyFactor);
    propertyDouble(p, "ShininessExponent", "Number", "", "A", mat.shininess);
    // the computed values older readers take instead of the colour and factor pairs
    propertyVec3(p, "Emissive", "Vector3D", "Vector", "", mat.emissive);
    propertyVec3(p, "Ambient", "Vector3D", "Vector", "", mat.ambient);
    propertyVec3(p, "Diffuse", "Vector3D", "Vector", "", mat.diffuse);
    propertyVec3(p, "Specular", "Vector3D", "Vector", "", mat.specular);
    propertyDouble(p, "Shininess", "double", "Number", "", mat.shininess);
    // Opacity is the complement of the transparency factor: 0.25 gives 0.75. Nothing is clamped,
    // so the factor should lie between 0 and 1.
    propertyDouble(p, "Opacity", "double", "Number", "", 1 - mat.transparencyFactor);
    propertyDouble(p, "Reflectivity", "double", "Number", "", 0);
    return id;
}

int64_t FbxSceneBuilder::addVideo(const char* name, const char* path, const char* relativePath,
                                  const TArray<uint8_t>* content)
{
    int64_t id;
    FbxRecord& v = addObject("Video", name, "Video", "Clip", id);
    countObject("Video", "FbxVideo");
    childString(v, "Type", "Clip");
    FbxRecord& p = child(v, "Properties70");
    propertyString(p, "Path", "KString", "XRefUrl", path);
    childInt(v, "UseMipMap", 0);
    childString(v, "Filename", path);
    childString(v, "RelativeFilename", relativePath);
    // The bytes are copied, not moved, so the caller keeps its array. A null pointer leaves the
    // Content record out, while an empty array still writes one with no bytes.
    if (content)
    {
        FbxValue bytes;
        bytes.type = 'R';
        bytes.data = *content;
        child(v, "Content").values.add(std::move(bytes));
    }
    return id;
}

int64_t FbxSceneBuilder::addFileTexture(const char* name, const char* path, const char* relativePath,
                                        const char* uvSet)
{
    int64_t id;
    FbxRecord& t = addObject("Texture", name, "Texture", "", id);
    countObject("Texture", "FbxFileTexture");
    childString(t, "Type", "TextureVideoClip");
    childInt(t, "Version", 202);
    // Both this and Media below are built from the texture's own name, so the video should be
    // added under that name too. The link itself still comes from connect(video, texture).
    child(t, "TextureName").values.add(objectName(name, "Texture"));
    FbxRecord& p = child(t, "Properties70");
    propertyString(p, "UVSet", "KString", "", uvSet);
    property(p, "UseMaterial", "bool", "", "").values.add(FbxValue::makeInt('I', 1));
    child(t, "Media").values.add(objectName(name, "Video"));
    // The field is spelled FileName in a texture but Filename in a video, and the format's readers
    // look for these exact names.
    childString(t, "FileName", path);
    childString(t, "RelativeFilename", relativePath);
    FbxRecord& translation = child(t, "ModelUVTranslation");
    translation.values.add(FbxValue::makeReal('D', 0));
    translation.values.add(FbxValue::makeReal('D', 0));
    FbxRecord& scaling = child(t, "ModelUVScaling");
    scaling.values.add(FbxValue::makeReal('D', 1));
    scaling.values.add(FbxValue::makeReal('D', 1));
    childString(t, "Texture_Alpha_Source", "None");
    FbxRecord& cropping = child(t, "Cropping");
    for (int i = 0; i < 4; ++i)
        cropping.values.add(FbxValue::makeInt('I', 0));
    return id;
}

// Appends an object-to-object link with the child's id first; swapping the arguments reverses the
// hierarchy. Ids are not checked, and links stay in call order, which fixes the order of a model's
// materials.
void FbxSceneBuilder::connect(int64_t childId, int64_t parentId)
{
    FbxRecord& c = child(connections_, "C");
    c.values.add(str("OO"));
    c.values.add(FbxValue::makeInt('L', childId));
    c.values.add(FbxValue::makeInt('L', parentId));
}

void FbxSceneBuilder::connectProperty(int64_t childId, int64_t parentId, const char* name)
{
    FbxRecord& c = child(connections_, "C");
    // An object-to-property link carries the property's name as a fourth value. For a diffuse map
    // the child is the texture, the parent the material and the name "DiffuseColor".
    c.values.add(str("OP"));
    c.values.add(FbxValue::makeInt('L', childId));
    c.values.add(FbxValue::makeInt('L', parentId));
    c.values.add(str(name));
}

// Assembles the top-level records in file order and resets the builder for another scene. Creator,
// axes and unit scale carry over, and ids continue from where they stopped.
void FbxSceneBuilder::finish(FbxDocument& out)
{
    out.clear();
    out.version = 7400;
    FbxRecord& root = out.root;
    headerExtension(root, creator_);
    FbxValue fileId;
    fileId.type = 'R';
    fileId.data.resize(16);
    memcpy(fileId.data.data(), kFileId, 16);
    child(root, "FileId").values.add(std::move(fileId));
    childString(root, "CreationTime", kCreationTime);
    childString(root, "Creator", creator_.c_str());
    globalSettings(root, axes_, unitScale_);

    FbxRecord& documents = child(root, "Documents");
    childInt(documents, "Count", 1);
    FbxRecord& document = child(documents, "Document");
    // The document draws its id from the same counter as the objects, so it cannot collide with
    // one. After one geometry and one model in a new builder it is 1000002.
    document.values.add(FbxValue::makeInt('L', nextId_++));
    document.values.add(str("Scene"));
    document.values.add(str("Scene"));
    FbxRecord& documentProps = child(document, "Properties70");
    property(documentProps, "SourceObject", "object", "", "");
    propertyString(documentProps, "ActiveAnimStackName", "KString", "", "");
    childInt(document, "RootNode", 0, 'L');
    child(root, "References");

    FbxRecord& definitions = child(root, "Definitions");
    childInt(definitions, "Version", 100);
    // Starts at 1 for GlobalSettings, which is not in counts_ but gets its own entry below. With 2
    // geometries, 2 models and 1 material the total is 6.
    int total = 1;
    for (const TypeCount& c : counts_)
        total += c.count;
    childInt(definitions, "Count", total);
    FbxRecord& settingsType = child(definitions, "ObjectType");
    settingsType.values.add(str("GlobalSettings"));
    childInt(settingsType, "Count", 1);
    for (const TypeCount& c : counts_)
    {
        FbxRecord& type = child(definitions, "ObjectType");
        type.values.add(str(c.type));
        childInt(type, "Count", c.count);
        FbxRecord& t = child(type, "PropertyTemplate");
        t.values.add(str(c.templateName));
        // The templates carry no default values, so a property that an object does not state is
        // left to the reader's own default.
        child(t, "Properties70");
    }

    // Moving avoids copying the mesh data a second time. These adds may reallocate root.children,
    // so documents and definitions must not be used from here on.
    root.children.add(std::move(objects_));
    root.children.add(std::move(connections_));
    FbxRecord& takes = child(root, "Takes");
    childString(takes, "Current", "");

    // A moved-from record has no state to rely on, so both are rebuilt and renamed. The tally is
    // cleared with them, or the next document would count these objects again.
    objects_ = FbxRecord();
    objects_.name = "Objects";
    connections_ = FbxRecord();
    connections_.name = "Connections";
    counts_.clear();
}
