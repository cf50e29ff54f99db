/*
 * Turns a parsed FBX document into flat lists of nodes, meshes, skins, materials and animation
 * that refer to each other by index, then evaluates node transforms from them. build() registers
 * the objects by id, reads each one by its kind, resolves the connections between them, and last
 * settles parents, child order, depth-first order and the current animation; each step uses the
 * indices the step before it made. Objects keep pointers to the document's records, so the
 * document has to outlive the scene. setConversion() stores a matrix that stands in for the root's
 * global transform, and so reaches the nodes through the parent chain. It comes after build(),
 * which resets the whole scene.
 */
#include "character/fbx/FbxScene.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace
{
// Linear search by the property's name, which is value 0 of its record; the first match wins. A
// null list and a missing name both give null, which pDouble and pString accept, so calls can be
// nested without checks.
const FbxRecord* findP(const FbxRecord* props, const char* name)
{
    if (!props)
        return nullptr;
    for (const FbxRecord& p : props->children)
        if (p.values.count() > 0 && p.values[0].isString() && p.values[0].stringEquals(name))
            return &p;
    return nullptr;
}

// findP for several names in one pass over the list: found[k] is set for
// each name k still null, to the first record of that name.
void findPs(const FbxRecord* props, const char* const* names, const size_t* lengths, int count,
            const FbxRecord** found)
{
    if (!props)
        return;
    // Names found by an earlier call are not counted or searched again. That lets readModel pass
    // the object's list and then the template's with the same array, the template filling only the
    // gaps.
    int missing = 0;
    for (int k = 0; k < count; ++k)
        missing += found[k] == nullptr;
    for (const FbxRecord& p : props->children)
    {
        if (missing == 0)
            return;
        if (p.values.count() == 0 || !p.values[0].isString())
            continue;
        // The name is compared as raw bytes, so no string is built for the many properties that
        // match none of the names.
        const FbxValue& v = p.values[0];
        // the name: the bytes up to the first NUL
        const uint8_t* text = v.data.data();
        size_t length = (size_t)v.data.count();
        if (const void* nul = length ? memchr(text, 0, length) : nullptr)
            length = (size_t)((const uint8_t*)nul - text);
        for (int k = 0; k < count; ++k)
            if (!found[k] && lengths[k] == length && memcmp(names[k], text, length) == 0)
            {
                found[k] = &p;
                --missing;
                break;
            }
    }
}

// A property record holds its name, type, label and flags in values 0 to 3, so its data starts at
// value 4: component 2 of a vector is value 6. A null record, a record that is too short and a
// value that is not a number all give the fallback.
double pDouble(const FbxRecord* p, int component, double fallback)
{
    const FbxValue* v = p ? p->value(4 + component) : nullptr;
    return v && v->isNumber() ? v->asDouble() : fallback;
}

TString pString(const FbxRecord* p)
{
    const FbxValue* v = p ? p->value(4) : nullptr;
    return v ? v->asString() : TString();
}

// First value of a child record, or null.
const FbxValue* childValue(const FbxRecord& rec, const char* child)
{
    const FbxRecord* c = rec.find(child);
    return c ? c->value(0) : nullptr;
}

// Splits the binary "Name\x00\x01Class" form.
TString objectName(const FbxValue* v)
{
    // For the bytes "Cube", 0, 1, "Model" the pair is found at i = 4 and the result is "Cube".
    // Without such a pair the whole text is the name.
    if (!v || !v->isString())
        return TString();
    const char* p = (const char*)v->data.data();
    int n = v->data.count();
    for (int i = 0; i + 1 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 1)
            return TString(p, (size_t)i);
    return v->asString();
}

// Element 13 of the array is c = 3, r = 1 and lands in m[1][3], the y translation of a matrix that
// acts on column vectors. Anything but 16 elements gives the identity.
FbxMatrix matrixFrom(const FbxValue* v)
{
    FbxMatrix m;
    if (!v || v->arrayCount() != 16)
        return m;
    // stored column by column
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            m.m[r][c] = v->elementDouble(c * 4 + r);
    return m;
}

// Several spellings of the control point mapping are accepted. Unknown text becomes kAllSame, for
// which lookup starts from item 0.
FbxLayerElement::Mapping mappingFrom(const TString& s)
{
    if (s == "ByPolygonVertex")
        return FbxLayerElement::kByPolygonVertex;
    if (s == "ByVertice" || s == "ByVertex" || s == "ByControlPoint")
        return FbxLayerElement::kByControlPoint;
    if (s == "ByPolygon")
        return FbxLayerElement::kByPolygon;
    if (s == "ByEdge")
        return FbxLayerElement::kByEdge;
    return FbxLayerElement::kAllSame;
}

// Fills e from one layer element of the geometry. When the element or its direct array is missing,
// e is left as it was, with present unset, and lookup answers -1 for it. A component count of 0
// asks for the plain per-item form used by materials and smoothing.
void readElement(const FbxRecord& geometry, const char* elementName, const char* directName, const char* indexName,
                 int components, FbxLayerElement& e)
{
    const FbxRecord* rec = geometry.find(elementName);
    if (!rec)
        return;
    const FbxValue* direct = childValue(*rec, directName);
    if (!direct)
        return;
    e.present = true;
    e.components = components;
    e.name = rec->find("Name") && rec->find("Name")->value(0) ? rec->find("Name")->value(0)->asString() : TString();
    const FbxValue* mapping = childValue(*rec, "MappingInformationType");
    const FbxValue* reference = childValue(*rec, "ReferenceInformationType");
    e.mapping = mapping ? mappingFrom(mapping->asString()) : FbxLayerElement::kAllSame;
    TString ref = reference ? reference->asString() : TString("Direct");
    e.indexed = ref == "IndexToDirect" || ref == "Index";
    if (components == 0)
    {
        // Materials and smoothing: the array itself is the per-item value.
        e.components = 1;
        direct->toDoubles(e.direct);
        e.indexed = false;
        return;
    }
    direct->toDoubles(e.direct);
    // Indexed data without an index array is demoted to direct data, so lookup then applies the
    // mapped position to the direct array itself.
    if (e.indexed)
    {
        const FbxValue* index = indexName ? childValue(*rec, indexName) : nullptr;
        if (index)
            index->toInts(e.index);
        else
            e.indexed = false;
    }
}

// The table is indexed by the time mode: mode 11 gives 24 and mode 13 gives 23.976. Mode 14 takes
// the custom rate and returns before the table is read, so its -1 entry just keeps the later modes
// in place. Modes outside the table, and a custom rate that is not positive, give 30.
double frameRateOf(int mode, double custom)
{
    static const double kRates[] = {30, 120, 100, 60, 50, 48, 30, 30, 29.97, 29.97, 25, 24, 1000, 23.976, -1, 96, 72,
                                    59.94, 119.88};
    if (mode == 14)
        return custom > 0 ? custom : 30;
    if (mode < 0 || mode >= (int)(sizeof(kRates) / sizeof(kRates[0])))
        return 30;
    return kRates[mode];
}

// Any axis other than 0 or 1 gives z, so a bad axis number is not noticed here; setConversion
// checks the range itself. A sign of 0 counts as positive.
FbxVec3 axisVector(int axis, int sign)
{
    FbxVec3 v;
    double s = sign < 0 ? -1 : 1;
    if (axis == 0)
        v.x = s;
    else if (axis == 1)
        v.y = s;
    else
        v.z = s;
    return v;
}

// The vectors become the columns, so the matrix takes (a, b, c) to r * a + u * b + f * c:
// coordinates along right, up and front turn into coordinates along the stored axes.
FbxMatrix basis(const FbxVec3& r, const FbxVec3& u, const FbxVec3& f)
{
    FbxMatrix m;
    const FbxVec3* cols[3] = {&r, &u, &f};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i)
            m.m[i][c] = (*cols[c])[i];
    return m;
}
}  // namespace

// Maps a polygon corner to the number of its item in the direct array, counted in items and not in
// doubles. The mapping picks which of the three arguments counts, and an index array, if used,
// redirects it. Absent elements, edge mapping and positions out of range give -1, which
// fbxElementValue rejects in turn.
int FbxLayerElement::lookup(int polygon, int polygonVertex, int controlPoint) const
{
    if (!present)
        return -1;
    int i;
    switch (mapping)
    {
    case kByPolygonVertex: i = polygonVertex; break;
    case kByControlPoint: i = controlPoint; break;
    case kByPolygon: i = polygon; break;
    case kAllSame: i = 0; break;
    default: return -1;
    }
    if (indexed)
    {
        if (i < 0 || i >= index.count())
            return -1;
        i = index[i];
    }
    // The last component of the item has to fit. With 2 components and 8 doubles, item 3 passes (4
    // * 2 = 8) and item 4 does not (5 * 2 = 10). Negative entries of the index array are caught
    // here too.
    if (i < 0 || (int64_t)(i + 1) * components > direct.count())
        return -1;
    return i;
}

// out needs room for e.components doubles. It is not written when the result is false.
bool fbxElementValue(const FbxLayerElement& e, int i, double* out)
{
    if (i < 0 || (int64_t)(i + 1) * e.components > e.direct.count())
        return false;
    for (int c = 0; c < e.components; ++c)
        out[c] = e.direct[i * e.components + c];
    return true;
}

double FbxGlobalSettings::frameRate() const
{
    return frameRateOf(timeMode, customFrameRate);
}

// Value of the curve at a time in ticks. Times before the first key or after the last hold that
// key's value, and a curve without keys gives its default. In between, the flags of the key that
// starts the segment choose a step, a cubic or a straight line.
double FbxAnimCurve::evaluate(int64_t time) const
{
    int n = std::min(times.count(), values.count());
    if (n == 0)
        return defaultValue;
    if (time <= times[0])
        return values[0];
    if (time >= times[n - 1])
        return values[n - 1];
    // upper_bound finds the first key later than time, and the key before it starts the segment.
    // For keys at 0, 10 and 20 and time 10 it finds index 2, so i = 1 and the segment runs from 10
    // to 20. At least two keys exist here, since the two tests above settle a single key for any
    // time.
    int i = (int)(std::upper_bound(times.begin(), times.begin() + n, time) - times.begin()) - 1;
    i = std::max(0, std::min(i, n - 2));
    double t0 = (double)times[i], t1 = (double)times[i + 1];
    double v0 = values[i], v1 = values[i + 1];
    if (t1 <= t0)
        return v1;
    // A key without stored flags counts as linear, the same 0x4 that readCurve gives to keys no
    // attribute covers.
    int32_t f = i < flags.count() ? flags[i] : 0x4;
    double s = ((double)time - t0) / (t1 - t0);
    // A constant segment holds the value of its first key; bit 0x100 makes it hold the value of
    // the next key instead.
    if (f & 0x2)
        return (f & 0x100) ? v1 : v0;
    if (f & 0x8)
    {
        // Cubic Hermite interpolation. Slopes are per second while s runs from 0 to 1, so they are
        // multiplied by the segment's length in seconds: a slope of 2 over half a second gives a
        // tangent of 1. At s = 0.5 the weights are 0.5 for each value, 0.125 for m0 and -0.125 for
        // m1.
        double dt = (t1 - t0) / (double)kFbxTicksPerSecond;
        double m0 = (i < rightSlope.count() ? rightSlope[i] : 0) * dt;
        double m1 = (i < nextLeftSlope.count() ? nextLeftSlope[i] : 0) * dt;
        double s2 = s * s, s3 = s2 * s;
        return (2 * s3 - 3 * s2 + 1) * v0 + (s3 - 2 * s2 + s) * m0 + (-2 * s3 + 3 * s2) * v1 + (s3 - s2) * m1;
    }
    return v0 + (v1 - v0) * s;
}

const FbxObject* FbxScene::objectById(int64_t id) const
{
    int i = objectIndex(id);
    return i >= 0 ? &objects[i] : nullptr;
}

namespace
{
// Spreads the high bits of an id into the low ones, because the table's mask keeps just the low
// bits; ids that differ only further up would otherwise start at the same slot. The arithmetic is
// unsigned so that the multiplication wraps in a defined way.
uint64_t mixId(int64_t id)
{
    uint64_t x = (uint64_t)id;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
}
}  // namespace

int FbxScene::objectIndex(int64_t id) const
{
    // Before build() the table has no slots, and size() - 1 would wrap round to a huge mask.
    if (idSlots_.empty())
        return -1;
    size_t mask = idSlots_.size() - 1;
    // Linear probing that wraps at the end of the table. The loop has no other bound than an empty
    // slot or a match, so it relies on the table having free slots and a power of two as its size.
    // The empty test comes first, since empty slots carry id 0, which a caller may well ask for.
    for (size_t i = mixId(id) & mask;; i = (i + 1) & mask)
    {
        const IdSlot& s = idSlots_[i];
        if (s.object < 0)
            return -1;
        if (s.id == id)
            return s.object;
    }
}

// Follows the same probe path as objectIndex, so an id is later found where it was put. Returns
// false and changes nothing if the id is already present. The table must have its size before the
// first call, as it does not grow.
bool FbxScene::addId(int64_t id, int object)
{
    // sized once for every object, at most half full
    size_t mask = idSlots_.size() - 1;
    for (size_t i = mixId(id) & mask;; i = (i + 1) & mask)
    {
        IdSlot& s = idSlots_[i];
        if (s.object < 0)
        {
            s = IdSlot{id, object};
            return true;
        }
        if (s.id == id)
            return false;
    }
}

// The object's own property hides the template's, and null means that neither has it. The two are
// not merged: a record of the object that lacks values is still the one returned.
const FbxRecord* FbxScene::findProperty(const FbxObject& obj, const char* name) const
{
    if (const FbxRecord* p = findP(obj.properties, name))
        return p;
    return findP(obj.templateProperties, name);
}

double FbxScene::propertyDouble(const FbxObject& obj, const char* name, double fallback) const
{
    return pDouble(findProperty(obj, name), 0, fallback);
}

// Each component falls back by itself, so a record with just x takes y and z from the fallback.
FbxVec3 FbxScene::propertyVec3(const FbxObject& obj, const char* name, const FbxVec3& fallback) const
{
    const FbxRecord* p = findProperty(obj, name);
    return {pDouble(p, 0, fallback.x), pDouble(p, 1, fallback.y), pDouble(p, 2, fallback.z)};
}

TString FbxScene::propertyString(const FbxObject& obj, const char* name) const
{
    return pString(findProperty(obj, name));
}

// The match has to be at position 0; a creator text that mentions the name further on does not
// count.
bool FbxScene::isBlender() const
{
    return creator.find("blender", 0, false) == 0;
}

namespace
{
// The kind of an object, decided once from its class and subclass.
enum ObjectKind
{
    kObjectOther,
    kObjectModel,
    kObjectNodeAttribute,
    kObjectMesh,  // Geometry of subclass Mesh
    kObjectSkin,
    kObjectCluster,
    kObjectMaterial,
    kObjectTexture,
    kObjectLayeredTexture,
    kObjectVideo,
    kObjectAnimStack,
    kObjectAnimLayer,
    kObjectCurveNode,
    kObjectCurve,
    kObjectKindCount,
};

// A row with a null subclass takes any subclass, while Geometry and Deformer objects need the one
// listed. A Geometry of another subclass therefore becomes kObjectOther, is not read and takes no
// part in connections as a child.
ObjectKind classify(const TString& className, const TString& subClass)
{
    struct Entry
    {
        const char* className;
        const char* subClass;  // null for any
        ObjectKind kind;
    };
    static const Entry kEntries[] = {
        {"Model", nullptr, kObjectModel},
        {"NodeAttribute", nullptr, kObjectNodeAttribute},
        {"Geometry", "Mesh", kObjectMesh},
        {"Deformer", "Skin", kObjectSkin},
        {"Deformer", "Cluster", kObjectCluster},
        {"Material", nullptr, kObjectMaterial},
        {"Texture", nullptr, kObjectTexture},
        {"LayeredTexture", nullptr, kObjectLayeredTexture},
        {"Video", nullptr, kObjectVideo},
        {"AnimationStack", nullptr, kObjectAnimStack},
        {"AnimationLayer", nullptr, kObjectAnimLayer},
        {"AnimationCurveNode", nullptr, kObjectCurveNode},
        {"AnimationCurve", nullptr, kObjectCurve},
    };
    // Stops the build when a kind is added to the enum without a row in the table, which would
    // leave that kind impossible to reach.
    static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == kObjectKindCount - 1, "one entry per kind but Other");
    const char* name = className.c_str();
    // Comparing the first letter rejects most rows before the full string comparison runs.
    for (const Entry& e : kEntries)
        if (e.className[0] == name[0] && className == e.className && (!e.subClass || subClass == e.subClass))
            return e.kind;
    return kObjectOther;
}

// Used for the subclass of a model and for that of a node attribute; connect lets the attribute's
// answer replace the model's.
int skeletonKindOf(const TString& subClass)
{
    if (subClass == "LimbNode" || subClass == "Limb" || subClass == "Root")
        return kFbxKindSkeleton;
    if (subClass == "Null")
        return kFbxKindNull;
    return kFbxKindOther;
}

// The property a connection names is that text (no property: never).
bool propertyIs(const FbxValue* property, const char* text)
{
    return property && property->stringEquals(text);
}

// The numbers are the channel indices used by a node's curveNodes array and by channelValue: 0
// translation, 1 rotation, 2 scaling. Connections to other properties give -1 and do not animate
// the node's transform.
int channelOf(const FbxValue* property)
{
    return propertyIs(property, "Lcl Translation") ? 0
           : propertyIs(property, "Lcl Rotation")  ? 1
           : propertyIs(property, "Lcl Scaling")   ? 2
                                                   : -1;
}

int axisOf(const FbxValue* property)
{
    return propertyIs(property, "d|X") ? 0 : propertyIs(property, "d|Y") ? 1 : propertyIs(property, "d|Z") ? 2 : -1;
}

// Element k of a value read as an array: an array's element, or the value
// itself as the one element of a number (as FbxValue::toInts and toDoubles
// give them).
struct FbxElements
{
    const FbxValue* v = nullptr;
    int count = 0;
    char type = 0;  // the array's element type, 0 for a number
    const uint8_t* bytes = nullptr;
    // The value is referred to, not copied, and must outlive this view. Null or a value that is
    // neither array nor number gives count 0, so a loop up to count does nothing.
    explicit FbxElements(const FbxValue* value) : v(value)
    {
        if (v && v->isArray())
        {
            count = v->arrayCount();
            type = v->type;
            bytes = v->data.data();
        }
        else
            count = v && v->isNumber() ? 1 : 0;
    }
    // k must be below count; it is not checked here. The common element type is read straight from
    // the bytes with memcpy, as they need not be aligned for the type, and other array types go
    // through elementInt. For a plain number k is ignored.
    int32_t asInt32(int k) const
    {
        switch (type)
        {
        case 'i': { int32_t x; memcpy(&x, bytes + 4 * (size_t)k, 4); return x; }
        case 0: return (int32_t)v->asInt();
        default: return (int32_t)v->elementInt(k);
        }
    }
    double asDouble(int k) const
    {
        switch (type)
        {
        case 'f': { float x; memcpy(&x, bytes + 4 * (size_t)k, 4); return x; }
        case 'd': { double x; memcpy(&x, bytes + 8 * (size_t)k, 8); return x; }
        case 0: return v->asDouble();
        default: return v->elementDouble(k);
        }
    }
};
}  // namespace

// Reads the objects of one document into a scene: one small reader per
// object kind, then the connections by the kinds of their two ends.
struct FbxSceneReader
{
    FbxScene& scene;
    std::vector<int> kind;       // ObjectKind per object
    // Filled by readObject for listed kinds. For a cluster it stays -1 until attachCluster sets
    // the cluster's position within its skin, so the value there also tells whether the cluster
    // has been taken.
    std::vector<int> typed;      // index in the kind's list, -1 when not listed
    // Indexed by scene node, while the other three lists are indexed by object. 0 is the root, so
    // "no link seen" needs the separate value -1.
    std::vector<int> parentOf;   // scene node parent from Model links, -1 when none
    std::vector<int> clusterLink;  // node linked to each cluster object, -1 when none

    // Properties that are missing leave the settings at y up, z front, x right, each positive, and
    // a unit factor of 1.
    void readGlobalSettings(const FbxRecord& gs)
    {
        const FbxRecord* p = gs.find("Properties70");
        FbxGlobalSettings& s = scene.settings;
        s.upAxis = fbxToInt(pDouble(findP(p, "UpAxis"), 0, 1));
        s.upAxisSign = fbxToInt(pDouble(findP(p, "UpAxisSign"), 0, 1));
        s.frontAxis = fbxToInt(pDouble(findP(p, "FrontAxis"), 0, 2));
        s.frontAxisSign = fbxToInt(pDouble(findP(p, "FrontAxisSign"), 0, 1));
        s.coordAxis = fbxToInt(pDouble(findP(p, "CoordAxis"), 0, 0));
        s.coordAxisSign = fbxToInt(pDouble(findP(p, "CoordAxisSign"), 0, 1));
        s.unitScaleFactor = pDouble(findP(p, "UnitScaleFactor"), 0, 1);
        s.originalUnitScaleFactor = pDouble(findP(p, "OriginalUnitScaleFactor"), 0, 1);
        s.timeMode = fbxToInt(pDouble(findP(p, "TimeMode"), 0, 0));
        s.customFrameRate = pDouble(findP(p, "CustomFrameRate"), 0, -1);
        const FbxRecord* start = findP(p, "TimeSpanStart");
        const FbxRecord* stop = findP(p, "TimeSpanStop");
        // A time span counts only when both ends are present; one end alone leaves hasTimeSpan
        // untouched.
        if (start && stop)
        {
            s.hasTimeSpan = true;
            s.timeSpanStart = start->value(4) ? start->value(4)->asInt() : 0;
            s.timeSpanStop = stop->value(4) ? stop->value(4)->asInt() : 0;
        }
        // Written as a negated comparison so that NaN is caught as well as zero and negative
        // numbers. The factor becomes a scale in setConversion, where zero would make the
        // conversion impossible to invert.
        if (!(s.unitScaleFactor > 0) || !std::isfinite(s.unitScaleFactor))
            s.unitScaleFactor = 1;
    }

    template <typename T>
    static int append(std::vector<T>& list, T&& item)
    {
        list.push_back(std::move(item));
        return (int)list.size() - 1;
    }

    int readModel(int i)
    {
        const FbxObject& o = scene.objects[i];
        FbxSceneNode n;
        n.object = i;
        n.id = o.id;
        n.name = o.name;
        // every property of the transform in one pass over the object's list
        // and one over its template's, the object's first
        static const char* const kNames[] = {"Lcl Translation",      "Lcl Rotation",      "Lcl Scaling",
                                             "RotationOffset",       "RotationPivot",     "PreRotation",
                                             "PostRotation",         "ScalingOffset",     "ScalingPivot",
                                             "GeometricTranslation", "GeometricRotation", "GeometricScaling",
                                             "RotationOrder",        "InheritType"};
        constexpr int kCount = (int)(sizeof(kNames) / sizeof(kNames[0]));
        static const struct Lengths
        {
            size_t n[kCount];
            Lengths()
            {
                for (int k = 0; k < kCount; ++k)
                    n[k] = strlen(kNames[k]);
            }
        } lengths;
        const FbxRecord* p[kCount] = {};
        // The object's list goes first because findPs does not replace what it has found; swapping
        // the two calls would let template defaults override the object's own values.
        findPs(o.properties, kNames, lengths.n, kCount, p);
        findPs(o.templateProperties, kNames, lengths.n, kCount, p);
        // the vectors in the order of the names; the scalings default to 1
        static FbxVec3 FbxSceneNode::*const kVectors[] = {
            &FbxSceneNode::translation,          &FbxSceneNode::rotation,          &FbxSceneNode::scaling,
            &FbxSceneNode::rotationOffset,       &FbxSceneNode::rotationPivot,     &FbxSceneNode::preRotation,
            &FbxSceneNode::postRotation,         &FbxSceneNode::scalingOffset,     &FbxSceneNode::scalingPivot,
            &FbxSceneNode::geometricTranslation, &FbxSceneNode::geometricRotation, &FbxSceneNode::geometricScaling};
        // Names 0 to 11 pair with kVectors by position, 2 and 11 being the two scalings, and names
        // 12 and 13 are read by number below. A name added or moved has to be matched in all of
        // these places.
        for (int k = 0; k < 12; ++k)
        {
            double fallback = k == 2 || k == 11 ? 1 : 0;
            n.*kVectors[k] = {pDouble(p[k], 0, fallback), pDouble(p[k], 1, fallback), pDouble(p[k], 2, fallback)};
        }
        n.rotationOrder = fbxToInt(pDouble(p[12], 0, 0));
        n.inheritType = fbxToInt(pDouble(p[13], 0, 0));
        // a "Mesh" model is a mesh only once its geometry is connected
        if (o.subClass == "Mesh")
            n.kind = kFbxKindNone;
        else if (!o.subClass.isEmpty())
            n.kind = skeletonKindOf(o.subClass);
        return append(scene.nodes, std::move(n));
    }

    int readMesh(int i)
    {
        const FbxRecord& rec = *scene.objects[i].record;
        FbxMeshData m;
        m.object = i;
        if (const FbxValue* v = childValue(rec, "Vertices"))
            v->toDoubles(m.vertices);
        // Keeps whole points only: 10 stored doubles become 9, which is 3 points.
        m.vertices.resize(m.vertices.count() / 3 * 3);
        TArray<int32_t> raw;
        if (const FbxValue* v = childValue(rec, "PolygonVertexIndex"))
            v->toInts(raw);
        m.indices.resizeForOverwrite(raw.count());
        m.polygonStart.add(0);
        // The last corner of a polygon is stored as the bitwise complement of its index. {0, 1, 2,
        // -4} gives the indices {0, 1, 2, 3}, since ~-4 is 3, and polygonStart {0, 4}.
        // polygonStart thus has one entry more than there are polygons, and trailing corners
        // without a negative end stay in indices but belong to no polygon.
        for (int k = 0; k < raw.count(); ++k)
        {
            int32_t x = raw[k];
            m.indices[k] = x < 0 ? ~x : x;
            if (x < 0)
                m.polygonStart.add(k + 1);
        }
        readElement(rec, "LayerElementNormal", "Normals", "NormalsIndex", 3, m.normals);
        readElement(rec, "LayerElementUV", "UV", "UVIndex", 2, m.uvs);
        readElement(rec, "LayerElementColor", "Colors", "ColorIndex", 4, m.colors);
        readElement(rec, "LayerElementMaterial", "Materials", nullptr, 0, m.materials);
        readElement(rec, "LayerElementSmoothing", "Smoothing", nullptr, 0, m.smoothing);
        return append(scene.meshes, std::move(m));
    }

    // Objects whose content comes from their links only (skins, layers).
    template <typename T>
    static int readLinked(std::vector<T>& list, int i)
    {
        T item;
        item.object = i;
        return append(list, std::move(item));
    }

    int readMaterial(int i)
    {
        const FbxObject& o = scene.objects[i];
        FbxMaterialData m;
        m.object = i;
        m.name = o.name;
        if (const FbxValue* sm = childValue(*o.record, "ShadingModel"))
            m.shadingModel = sm->asString();
        m.hasDiffuse = m.shadingModel.compare("lambert", false) == 0 || m.shadingModel.compare("phong", false) == 0;
        if (m.hasDiffuse)
        {
            // findProperty looks in the template too, so Diffuse is read only when neither the
            // object nor its template has DiffuseColor. Missing components count as 1, which is
            // white.
            const FbxRecord* p = scene.findProperty(o, "DiffuseColor");
            if (!p)
                p = scene.findProperty(o, "Diffuse");
            for (int c = 0; c < 3; ++c)
                m.diffuse[c] = pDouble(p, c, 1);
        }
        return append(scene.materials, std::move(m));
    }

    int readTexture(int i)
    {
        const FbxRecord& rec = *scene.objects[i].record;
        FbxTextureData t;
        t.object = i;
        // connect needs this flag to let a layered texture take the place of a plain one.
        t.layered = kind[i] == kObjectLayeredTexture;
        if (const FbxValue* v = childValue(rec, "FileName"))
            t.fileName = v->asString();
        if (const FbxValue* v = childValue(rec, "RelativeFilename"))
            t.relativeFileName = v->asString();
        return append(scene.textures, std::move(t));
    }

    int readVideo(int i)
    {
        const FbxRecord& rec = *scene.objects[i].record;
        FbxVideoData v;
        v.object = i;
        // Both spellings of the file name are accepted; the second is tried only when the first
        // has no value.
        if (const FbxValue* x = childValue(rec, "Filename"))
            v.fileName = x->asString();
        else if (const FbxValue* y = childValue(rec, "FileName"))
            v.fileName = y->asString();
        if (const FbxValue* x = childValue(rec, "RelativeFilename"))
            v.relativeFileName = x->asString();
        const FbxValue* content = childValue(rec, "Content");
        // Content counts only when it holds bytes, so an empty record is treated like a missing
        // one.
        if (content && content->isString() && content->data.count() > 0)
            v.content = content;
        return append(scene.videos, std::move(v));
    }

    int readAnimStack(int i)
    {
        const FbxObject& o = scene.objects[i];
        FbxAnimStack s;
        s.object = i;
        s.name = o.name;
        // Reads a time from the object or its template and reports whether the record was found,
        // since a result of 0 can be a real time as well as a missing one.
        auto time = [&](const char* name, bool& found) {
            const FbxRecord* p = scene.findProperty(o, name);
            found = p != nullptr;
            return p && p->value(4) ? p->value(4)->asInt() : 0;
        };
        bool hasStart = false, hasStop = false, unused = false;
        s.localStart = time("LocalStart", hasStart);
        s.localStop = time("LocalStop", hasStop);
        s.hasLocalSpan = hasStart && hasStop;
        s.referenceStart = time("ReferenceStart", unused);
        s.referenceStop = time("ReferenceStop", unused);
        return append(scene.stacks, std::move(s));
    }

    // Takes the channel defaults from the object's own list, not from the template. The node,
    // channel and curves it belongs to are set by connect.
    int readCurveNode(int i)
    {
        FbxAnimCurveNode cn;
        cn.object = i;
        static const char* const kChannels[3] = {"d|X", "d|Y", "d|Z"};
        for (int c = 0; c < 3; ++c)
            cn.defaults[c] = pDouble(findP(scene.objects[i].properties, kChannels[c]), 0, 0);
        return append(scene.curveNodes, std::move(cn));
    }

    int readCurve(int i)
    {
        const FbxRecord& rec = *scene.objects[i].record;
        // built in place (the list has room for every curve): a move would
        // take the keys out of the arena
        scene.curves.emplace_back();
        FbxAnimCurve& c = scene.curves.back();
        c.object = i;
        // the first child of each name, in one pass over the record
        enum
        {
            kDefault,
            kKeyTime,
            kKeyValueFloat,
            kKeyAttrFlags,
            kKeyAttrDataFloat,
            kKeyAttrRefCount,
            kFieldCount
        };
        static const char* const kFields[kFieldCount] = {"Default",      "KeyTime",          "KeyValueFloat",
                                                         "KeyAttrFlags", "KeyAttrDataFloat", "KeyAttrRefCount"};
        const FbxValue* field[kFieldCount] = {};
        const FbxRecord* seen[kFieldCount] = {};
        for (const FbxRecord& child : rec.children)
        {
            // the one field the name can be, by its first letter and the
            // letter after "Key" or "KeyAttr"
            const char* name = child.name.c_str();
            // The letters narrow the name to one candidate, which strcmp below confirms.
            // "KeyAttrFlags" passes the strncmp and its letter 7, 'F', selects kKeyAttrFlags. The
            // && and ?: chains stop at the first mismatch, so a short name is not read past its
            // end.
            int f = -1;
            if (name[0] == 'D')
                f = kDefault;
            else if (name[0] == 'K' && name[1] == 'e' && name[2] == 'y')
                f = name[3] == 'T'   ? kKeyTime
                    : name[3] == 'V' ? kKeyValueFloat
                    : strncmp(name, "KeyAttr", 7) != 0 ? -1
                    : name[7] == 'F' ? kKeyAttrFlags
                    : name[7] == 'D' ? kKeyAttrDataFloat
                    : name[7] == 'R' ? kKeyAttrRefCount
                                     : -1;
            // seen records the child itself and not its value, so a first child without values
            // still keeps a later one of the same name from being used.
            if (f >= 0 && !seen[f] && strcmp(name, kFields[f]) == 0)
            {
                seen[f] = &child;
                field[f] = child.value(0);
            }
        }
        if (const FbxValue* v = field[kDefault])
            c.defaultValue = v->asDouble();
        FbxArena& arena = scene.arena_;
        // Gives the list a block of the scene's arena with room for every element of the value,
        // one for a value that is not an array. It must run before the conversion that fills the
        // list.
        auto room = [&](auto& list, const FbxValue* v) {
            int n = v ? (v->isArray() ? v->arrayCount() : 1) : 0;
            if (n > 0)
                list.useBlock(arena.allocate<typename std::remove_reference<decltype(list[0])>::type>((size_t)n), n);
        };
        if (const FbxValue* v = field[kKeyTime])
        {
            room(c.times, v);
            v->toInt64s(c.times);
        }
        if (const FbxValue* v = field[kKeyValueFloat])
        {
            room(c.values, v);
            v->toFloats(c.values);
        }
        FbxElements attrFlags(field[kKeyAttrFlags]), attrData(field[kKeyAttrDataFloat]),
            refCount(field[kKeyAttrRefCount]);
        // Attributes are shared by runs of keys: refCount[a] keys use flags
        // a and the slopes of data a.
        int keys = std::min(c.times.count(), c.values.count());
        for (FbxBlockArray<float>* list : {&c.rightSlope, &c.nextLeftSlope})
            list->useBlock(arena.allocate<float>((size_t)keys), keys);
        c.flags.useBlock(arena.allocate<int32_t>((size_t)keys), keys);
        c.flags.resizeForOverwrite(keys);
        c.rightSlope.resizeForOverwrite(keys);
        c.nextLeftSlope.resizeForOverwrite(keys);
        int k = 0;
        // With reference counts {2, 3} and 4 keys, keys 0 and 1 take attribute 0 and keys 2 and 3
        // take attribute 1; the key bound cuts the second run short.
        for (int a = 0; a < refCount.count && k < keys; ++a)
        {
            int32_t run = refCount.asInt32(a);
            // A run that is not positive covers no keys, but a still advances, so later attributes
            // stay matched with their own flags and slopes.
            if (run <= 0)
                continue;
            int32_t flags = a < attrFlags.count ? attrFlags.asInt32(a) : 0x4;
            // Each attribute owns four numbers in the data array, of which the first two are the
            // slopes: attribute 1 uses elements 4 and 5. If the second is missing, both slopes are
            // 0.
            bool slopes = 4 * a + 1 < attrData.count;
            float right = slopes ? fbxToFloat(attrData.asDouble(4 * a)) : 0;
            float nextLeft = slopes ? fbxToFloat(attrData.asDouble(4 * a + 1)) : 0;
            for (int r = 0; r < run && k < keys; ++r, ++k)
            {
                c.flags[k] = flags;
                c.rightSlope[k] = right;
                c.nextLeftSlope[k] = nextLeft;
            }
        }
        // Keys beyond the last run become linear. The three lists were resized without being
        // initialised, so these entries have to be written.
        for (; k < keys; ++k)
        {
            c.flags[k] = 0x4;
            c.rightSlope[k] = 0;
            c.nextLeftSlope[k] = 0;
        }
        return (int)scene.curves.size() - 1;
    }

    // The result is the object's index in the list of its kind, which build() stores in typed.
    int readObject(int i)
    {
        switch (kind[i])
        {
        case kObjectModel: return readModel(i);
        case kObjectMesh: return readMesh(i);
        case kObjectSkin: return readLinked(scene.skins, i);
        case kObjectMaterial: return readMaterial(i);
        case kObjectTexture:
        case kObjectLayeredTexture: return readTexture(i);
        case kObjectVideo: return readVideo(i);
        case kObjectAnimStack: return readAnimStack(i);
        case kObjectAnimLayer: return readLinked(scene.layers, i);
        case kObjectCurveNode: return readCurveNode(i);
        case kObjectCurve: return readCurve(i);
        default: return -1;  // node attributes and clusters are read through their links
        }
    }

    // Runs on the cluster's first link to a skin. The bone is not known yet, as its link may be
    // listed later; build() copies it from clusterLink once all connections are read.
    void attachCluster(int cluster, int skinObject)
    {
        FbxSkin& skin = scene.skins[typed[skinObject]];
        const FbxRecord& rec = *scene.objects[cluster].record;
        FbxCluster cl;
        cl.object = cluster;
        if (const FbxValue* v = childValue(rec, "Indexes"))
            v->toInts(cl.indexes);
        if (const FbxValue* v = childValue(rec, "Weights"))
            v->toDoubles(cl.weights);
        cl.transform = matrixFrom(childValue(rec, "Transform"));
        cl.transformLink = matrixFrom(childValue(rec, "TransformLink"));
        typed[cluster] = skin.clusters.count();
        skin.clusters.add(cl);
    }

    // One connection; the first link of each kind wins where only one counts.
    void connect(int child, int parent, int64_t parentId, const FbxValue* property)
    {
        int ck = kind[child];
        // Id 0 is the scene root, which has no object in the file, so this comes before the exit
        // for unknown parents. The stored 0 also keeps later model links from claiming the node,
        // since they require a negative entry.
        if (ck == kObjectModel && parentId == 0)
            parentOf[typed[child]] = 0;
        if (parent < 0)
            return;
        int pk = kind[parent];
        // c can be -1 here, for node attributes and for clusters not yet attached. Those cases
        // must not use it as an index.
        int c = typed[child], p = typed[parent];
        switch (ck)
        {
        case kObjectModel:
            // A model linked to a model is its child, while a model linked to a cluster is that
            // cluster's bone. parentOf takes a node index but clusterLink takes the cluster's
            // object index.
            if (pk == kObjectModel && parentOf[c] < 0)
                parentOf[c] = p;
            else if (pk == kObjectCluster && clusterLink[parent] < 0)
                clusterLink[parent] = c;
            return;
        case kObjectNodeAttribute:
            // A mesh outranks a node attribute in either order of links: the mesh case below
            // overwrites the kind, and this test keeps it from being changed back.
            if (pk == kObjectModel && scene.nodes[p].kind != kFbxKindMesh)
                scene.nodes[p].kind = skeletonKindOf(scene.objects[child].subClass);
            return;
        case kObjectMesh:
            if (pk == kObjectModel && scene.nodes[p].mesh < 0)
            {
                scene.nodes[p].mesh = c;
                scene.nodes[p].kind = kFbxKindMesh;
            }
            return;
        case kObjectMaterial:
            // Materials are kept in the order of their links, which is what per-polygon material
            // numbers refer to.
            if (pk == kObjectModel)
                scene.nodes[p].materials.add(c);
            return;
        case kObjectSkin:
            if (pk == kObjectMesh && scene.meshes[p].skin < 0)
                scene.meshes[p].skin = c;
            return;
        case kObjectCluster:
            // c is negative until the cluster is attached, so a cluster linked to two skins
            // belongs to the first.
            if (pk == kObjectSkin && c < 0)
                attachCluster(child, parent);
            return;
        case kObjectTexture:
        case kObjectLayeredTexture:
            if (pk == kObjectMaterial && propertyIs(property, "DiffuseColor"))
            {
                // the first texture, unless a layered one comes later
                FbxMaterialData& m = scene.materials[p];
                // Given a plain texture A, then layered B, then layered C, the material ends up
                // with B: B replaces A because A is not layered, and C finds a layered one in
                // place.
                if (m.diffuseTexture < 0 || (ck == kObjectLayeredTexture && !scene.textures[m.diffuseTexture].layered))
                    m.diffuseTexture = c;
            }
            else if (ck == kObjectTexture && pk == kObjectLayeredTexture)
                scene.textures[p].layers.add(c);
            return;
        case kObjectVideo:
            if (pk == kObjectTexture && scene.textures[p].video < 0)
                scene.textures[p].video = c;
            return;
        case kObjectAnimLayer:
            if (pk == kObjectAnimStack)
                scene.stacks[p].layers.add(c);
            return;
        case kObjectCurveNode:
            // A curve node normally has two links, one to its layer and one to the property it
            // drives. They are handled separately, so their order does not matter.
            if (pk == kObjectAnimLayer)
                scene.layers[p].curveNodes.add(c);
            else if (pk == kObjectModel && channelOf(property) >= 0 && scene.curveNodes[c].node < 0)
            {
                scene.curveNodes[c].node = p;
                scene.curveNodes[c].channel = channelOf(property);
            }
            return;
        case kObjectCurve:
        {
            int axis = axisOf(property);
            if (pk == kObjectCurveNode && axis >= 0 && scene.curveNodes[p].curves[axis] < 0)
                scene.curveNodes[p].curves[axis] = c;
            return;
        }
        default: return;
        }
    }

    // Parent links. A link that closes a cycle is cut: the cycle's lowest
    // node goes to the root. Each node is walked once (new, on the current
    // path, done), so a long chain costs no more than its length.
    void linkParents()
    {
        std::vector<FbxSceneNode>& nodes = scene.nodes;
        std::vector<char> state(nodes.size(), 0);
        // The root counts as done from the start, so a walk that reaches it stops.
        state[0] = 2;
        std::vector<int> path;
        for (int i = 1; i < (int)nodes.size(); ++i)
        {
            path.clear();
            int up = i;
            while (state[up] == 0)
            {
                state[up] = 1;
                path.push_back(up);
                up = parentOf[up] < 0 ? 0 : parentOf[up];
            }
            // State 1 here means the walk ran into its own path. With parents 1 to 2, 2 to 3 and 3
            // to 2 the path is {1, 2, 3} and up is 2, so the cycle is {2, 3}: node 2 moves to the
            // root, while node 1, which only leads into the cycle, keeps its parent.
            if (state[up] == 1)
            {
                auto cycle = std::find(path.begin(), path.end(), up);
                parentOf[*std::min_element(cycle, path.end())] = 0;
            }
            // The path is closed before the next walk starts; a leftover state 1 would look like a
            // cycle to that walk.
            for (int x : path)
                state[x] = 2;
        }
        for (int i = 1; i < (int)nodes.size(); ++i)
            nodes[i].parent = parentOf[i] < 0 ? 0 : parentOf[i];
    }

    // Children in the order in which their parent links were listed.
    void listChildren(const FbxRecord* connections)
    {
        std::vector<FbxSceneNode>& nodes = scene.nodes;
        if (!connections)
        {
            for (int i = 1; i < (int)nodes.size(); ++i)
                nodes[0].children.add(i);
            return;
        }
        // Goes through the connections a second time and compares them with the parents
        // linkParents has settled, so it must run after that method. placed keeps a node with
        // repeated links from being listed twice.
        std::vector<bool> placed(nodes.size(), false);
        for (const FbxRecord& c : connections->children)
        {
            if (c.name != "C" || c.values.count() < 3)
                continue;
            int child = scene.objectIndex(c.values[1].asInt());
            if (child < 0 || kind[child] != kObjectModel)
                continue;
            int n = typed[child];
            if (placed[n])
                continue;
            int64_t pid = c.values[2].asInt();
            int pobj = scene.objectIndex(pid);
            int p = nodes[n].parent;
            // For a child of the root, the link must not name a model. For others it must name the
            // parent's own object; the kind is compared as well because typed numbers repeat
            // between lists, so mesh 3 and node 3 share a number.
            bool matches = p == 0 ? (pid == 0 || pobj < 0 || kind[pobj] != kObjectModel)
                                  : (pobj >= 0 && typed[pobj] == p && kind[pobj] == kObjectModel);
            if (!matches)
                continue;
            placed[n] = true;
            nodes[p].children.add(n);
        }
        // Nodes whose links did not match, such as one that was cut from a cycle, follow in index
        // order, so every node ends up in some child list.
        for (int i = 1; i < (int)nodes.size(); ++i)
            if (!placed[i])
                nodes[nodes[i].parent].children.add(i);
    }

    void listDepthFirst()
    {
        // every parent chain ends at the root; the visited set is a guard
        std::vector<bool> visited(scene.nodes.size(), false);
        std::vector<int> stack{0};
        while (!stack.empty())
        {
            int n = stack.back();
            stack.pop_back();
            if (visited[n])
                continue;
            visited[n] = true;
            scene.depthFirst.push_back(n);
            const TArray<int>& ch = scene.nodes[n].children;
            // Pushed in reverse so that the first child is popped first: for children {4, 7} node
            // 4 and all below it are listed before 7.
            for (int k = ch.count() - 1; k >= 0; --k)
                if (!visited[ch[k]])
                    stack.push_back(ch[k]);
        }
    }

    // The current animation: the stack that Takes/Current names, as FBX
    // tools choose it, else the first stack; its first layer animates nodes.
    void chooseCurrentStack(const FbxRecord* takes)
    {
        if (scene.stacks.empty())
            return;
        // The first stack stands unless a non-empty current name matches another one.
        scene.currentStack = 0;
        if (const FbxValue* current = takes ? childValue(*takes, "Current") : nullptr)
        {
            TString name = current->asString();
            for (int s = 0; s < (int)scene.stacks.size(); ++s)
                if (!name.isEmpty() && scene.stacks[s].name == name)
                {
                    scene.currentStack = s;
                    break;
                }
        }
        const FbxAnimStack& stack = scene.stacks[scene.currentStack];
        if (stack.layers.count() == 0)
            return;
        // Only the stack's first layer is used, and the first curve node for a channel of a node
        // wins. channelValue and animationInterval see just the curve nodes stored here.
        for (int cnIndex : scene.layers[stack.layers[0]].curveNodes)
        {
            const FbxAnimCurveNode& cn = scene.curveNodes[cnIndex];
            if (cn.node >= 0 && cn.channel >= 0 && scene.nodes[cn.node].curveNodes[cn.channel] < 0)
                scene.nodes[cn.node].curveNodes[cn.channel] = cnIndex;
        }
    }
};

// Replaces whatever the scene held. Without an Objects record the result is false and the scene
// stays empty.
bool FbxScene::build(const FbxDocument& doc)
{
    *this = FbxScene();
    const FbxRecord* objectsRec = doc.root.find("Objects");
    if (!objectsRec)
        return false;

    if (const FbxValue* c = childValue(doc.root, "Creator"))
        creator = c->asString();
    else if (const FbxRecord* h = doc.root.find("FBXHeaderExtension"))
        if (const FbxValue* hc = childValue(*h, "Creator"))
            creator = hc->asString();

    // Property templates by object class.
    // A few classes: a list, where the last template of a class counts.
    struct Template
    {
        TString className;
        const FbxRecord* properties;
    };
    // Searched from the back by templateOf, which is what makes the last template of a class
    // count.
    TArray<Template> templates;
    if (const FbxRecord* defs = doc.root.find("Definitions"))
        for (const FbxRecord& type : defs->children)
            if (type.name == "ObjectType" && type.value(0))
                if (const FbxRecord* t = type.find("PropertyTemplate"))
                    templates.add({type.value(0)->asString(), t->find("Properties70")});
    // objects of a class mostly follow one another: the last class's
    // template is tried first
    const TString* lastClass = nullptr;
    const FbxRecord* lastTemplate = nullptr;
    auto templateOf = [&](const TString& className) -> const FbxRecord* {
        if (lastClass && *lastClass == className)
            return lastTemplate;
        // Keeps the address of the argument, so the caller must pass a string that outlives the
        // loop, such as the record's own name. A class without a template is remembered too, as
        // null.
        lastClass = &className;
        lastTemplate = nullptr;
        for (int k = templates.count() - 1; k >= 0; --k)
            if (templates[k].className == className)
                return lastTemplate = templates[k].properties;
        return nullptr;
    };

    // The empty braces follow the order in which the reader declares its fields.
    FbxSceneReader b{*this, {}, {}, {}, {}};
    if (const FbxRecord* gs = doc.root.find("GlobalSettings"))
        b.readGlobalSettings(*gs);

    objects.reserve(objectsRec->children.count());
    // Doubling from 16 keeps the size a power of two, as the probe mask needs, and at least twice
    // the object count: 5 objects get 16 slots and 20 objects get 64. The free slots are what ends
    // a search for an unknown id.
    size_t slots = 16;
    while (slots < 2 * (size_t)objectsRec->children.count())
        slots *= 2;
    idSlots_.assign(slots, IdSlot{0, -1});
    for (const FbxRecord& rec : objectsRec->children)
    {
        const FbxValue* id = rec.value(0);
        if (!id || !id->isNumber())
            continue;
        FbxObject obj;
        obj.id = id->asInt();
        // The index registered is the one the object gets from push_back below, so nothing between
        // the two may skip the object. kind grows in step for the same reason.
        if (!addId(obj.id, (int)objects.size()))
            continue;  // a duplicate id: the first object keeps it
        obj.name = objectName(rec.value(1));
        obj.className = rec.name;
        obj.subClass = rec.value(2) ? rec.value(2)->asString() : TString();
        obj.record = &rec;
        obj.properties = rec.find("Properties70");
        obj.templateProperties = templateOf(rec.name);
        b.kind.push_back(classify(obj.className, obj.subClass));
        objects.push_back(std::move(obj));
    }

    // The root has to exist before the models are read, so that it is node 0 and the first model
    // is node 1. Parent index 0 means the root throughout.
    nodes.emplace_back();
    nodes[0].name = "RootNode";
    // Room for every curve up front, so that the list does not reallocate and move curves whose
    // keys lie in the arena.
    curves.reserve((size_t)std::count(b.kind.begin(), b.kind.end(), (int)kObjectCurve));
    // All objects are read before any connection is followed, since a link may name objects in any
    // order and connect needs the list index of both ends.
    b.typed.assign(objects.size(), -1);
    for (int i = 0; i < (int)objects.size(); ++i)
        b.typed[i] = b.readObject(i);

    b.parentOf.assign(nodes.size(), -1);
    b.clusterLink.assign(objects.size(), -1);
    const FbxRecord* connections = doc.root.find("Connections");
    if (connections)
        for (const FbxRecord& c : connections->children)
        {
            if (c.name != "C" || c.values.count() < 3)
                continue;
            int child = objectIndex(c.values[1].asInt());
            if (child < 0)
                continue;
            int64_t parentId = c.values[2].asInt();
            b.connect(child, objectIndex(parentId), parentId, c.value(3));
        }
    // each cluster's bone: the first model linked to it
    for (FbxSkin& skin : skins)
        for (FbxCluster& cl : skin.clusters)
            cl.linkNode = b.clusterLink[cl.object];

    // The order is fixed: child lists need the final parents with cycles cut, and the depth-first
    // list needs the child lists.
    b.linkParents();
    b.listChildren(connections);
    b.listDepthFirst();
    b.chooseCurrentStack(doc.root.find("Takes"));
    return true;
}

void FbxScene::setConversion(bool toMetres, int axisTarget)
{
    // Starts from the identity each time, so repeated calls replace the conversion and do not
    // accumulate.
    FbxMatrix c;
    if (axisTarget != kFbxAxesAsStored)
    {
        const FbxGlobalSettings& s = settings;
        FbxVec3 r = axisVector(s.coordAxis, s.coordAxisSign), u = axisVector(s.upAxis, s.upAxisSign),
                f = axisVector(s.frontAxis, s.frontAxisSign);
        // The three axes must be different and in range; otherwise the basis could not be
        // inverted, and the axes are left as stored.
        bool distinct = s.coordAxis != s.upAxis && s.upAxis != s.frontAxis && s.coordAxis != s.frontAxis &&
                        s.coordAxis >= 0 && s.coordAxis < 3 && s.upAxis >= 0 && s.upAxis < 3 && s.frontAxis >= 0 &&
                        s.frontAxis < 3;
        if (distinct)
        {
            FbxMatrix target = axisTarget == kFbxAxesZUp ? basis({1, 0, 0}, {0, 0, 1}, {0, -1, 0})
                                                         : basis({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
            // The inverse turns file coordinates into amounts along right, up and front, and
            // target lays those along the wanted axes. In a file with z up, (0, 0, 1) is one unit
            // of up, which a y-up target turns into (0, 1, 0).
            c = target * basis(r, u, f).inverse();
        }
    }
    // The factor is the number of centimetres in one file unit: 1 gives a scale of 0.01, and 100
    // means the file is in metres already, so nothing is applied.
    if (toMetres && std::fabs(settings.unitScaleFactor - 100.0) > 1e-6)
        c = c * FbxMatrix::scaling(FbxVec3(1, 1, 1) * (settings.unitScaleFactor / 100.0));
    conversion_ = c;
}

// Infinite time asks for the stored pose. Otherwise each axis is evaluated by itself, and an axis
// without a curve keeps its stored component.
FbxVec3 FbxScene::channelValue(const FbxSceneNode& n, int channel, const FbxVec3& stored, int64_t time) const
{
    int cnIndex = n.curveNodes[channel];
    if (time == kFbxTimeInfinite || cnIndex < 0)
        return stored;
    const FbxAnimCurveNode& cn = curveNodes[cnIndex];
    double v[3];
    for (int c = 0; c < 3; ++c)
        v[c] = cn.curves[c] >= 0 ? curves[cn.curves[c]].evaluate(time) : stored[c];
    return {v[0], v[1], v[2]};
}

// Worked back from the global transform, so that scale inheritance is included. For a child of the
// root the parent matrix is the conversion itself, and with inherit type 1 it cancels out to leave
// the node's own transform.
FbxMatrix FbxScene::localTransform(int node, int64_t time) const
{
    if (node <= 0 || node >= (int)nodes.size())
        return FbxMatrix();
    FbxMatrix parent = globalTransform(nodes[node].parent, time);
    return parent.inverse() * globalFromParent(node, parent, time);
}

// An extra offset for the geometry of this node alone. globalFromParent leaves it out so that
// children do not inherit it; a caller that places geometry multiplies it in to the right of the
// global transform.
FbxMatrix FbxScene::geometricTransform(int node) const
{
    if (node <= 0 || node >= (int)nodes.size())
        return FbxMatrix();
    const FbxSceneNode& n = nodes[node];
    return FbxMatrix::translation(n.geometricTranslation) * FbxMatrix::rotation(n.geometricRotation) *
           FbxMatrix::scaling(n.geometricScaling);
}

// Recomputes the whole ancestor chain on each call; globalTransforms does all nodes with one step
// each. The root and indices out of range give the conversion alone.
FbxMatrix FbxScene::globalTransform(int node, int64_t time) const
{
    if (node <= 0 || node >= (int)nodes.size())
        return conversion_;
    // The ancestors, then top-down from the root: no recursion however deep
    // the file's hierarchy. Parent chains end at the root once built; the
    // bound is a guard.
    std::vector<int> chain;
    for (int n = node; n > 0 && chain.size() < nodes.size(); n = nodes[n].parent)
        chain.push_back(n);
    FbxMatrix global = conversion_;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        global = globalFromParent(*it, global, time);
    return global;
}

void FbxScene::globalTransforms(int64_t time, std::vector<FbxMatrix>& out) const
{
    // One entry per node, all starting as the conversion, which is the root's final value.
    out.assign(nodes.size(), conversion_);
    // depth-first order puts every parent before its children
    for (int n : depthFirst)
        if (n > 0)
            out[n] = globalFromParent(n, out[nodes[n].parent], time);
}

// One step down the hierarchy: combines the parent's global matrix with the node's own transform
// at the given time. The inherit type decides how the parent's scale mixes with the child's
// rotation.
FbxMatrix FbxScene::globalFromParent(int node, const FbxMatrix& parent, int64_t time) const
{
    const FbxSceneNode& n = nodes[node];
    FbxVec3 t = channelValue(n, 0, n.translation, time);
    FbxVec3 r = channelValue(n, 1, n.rotation, time);
    FbxVec3 s = channelValue(n, 2, n.scaling, time);
    FbxMatrix rPre = FbxMatrix::rotation(n.preRotation);
    FbxMatrix rPostInv = FbxMatrix::rotation(n.postRotation).inverse();
    // Spherical order is evaluated as plain XYZ. Pre- and post-rotation use the default order
    // whatever the node's own order is.
    FbxMatrix rLocal = FbxMatrix::rotation(r, n.rotationOrder == kRotSphericXYZ ? kRotXYZ : n.rotationOrder);
    FbxMatrix sLocal = FbxMatrix::scaling(s);
    FbxMatrix full = FbxMatrix::translation(t) * FbxMatrix::translation(n.rotationOffset) *
                     FbxMatrix::translation(n.rotationPivot) * rPre * rLocal * rPostInv *
                     FbxMatrix::translation(n.rotationPivot * -1) * FbxMatrix::translation(n.scalingOffset) *
                     FbxMatrix::translation(n.scalingPivot) * sLocal * FbxMatrix::translation(n.scalingPivot * -1);

    // Type 1 is the plain matrix product, where a parent with uneven scale shears a rotated child.
    if (n.inheritType == 1)
        return parent * full;

    // Parent rotation and scale taken apart, so that parent scale can be
    // applied after the child's rotation (no shear from non-uniform scale).
    FbxMatrix parentRS = parent;
    parentRS.setTranslation({0, 0, 0});
    FbxMatrix parentR = parentRS.withUnitScale();
    // What is left of the parent once its rotation is taken out: its accumulated scale, with any
    // unit scale from the conversion.
    FbxMatrix parentS = parentR.inverse() * parentRS;
    FbxMatrix localR = rPre * rLocal * rPostInv;
    FbxMatrix rs;
    // Type 2 removes the immediate parent's own scaling and keeps that of its ancestors: a parent
    // scaled by 2 contributes 2 * 0.5 = 1. A zero component uses 1 to avoid dividing by zero. The
    // root has no scaling of its own to remove, hence the test on the parent.
    if (n.inheritType == 2 && n.parent > 0)
    {
        const FbxSceneNode& p = nodes[n.parent];
        FbxVec3 ps = channelValue(p, 2, p.scaling, time);
        FbxVec3 inv(ps.x != 0 ? 1 / ps.x : 1, ps.y != 0 ? 1 / ps.y : 1, ps.z != 0 ? 1 / ps.z : 1);
        rs = parentR * localR * parentS * FbxMatrix::scaling(inv) * sLocal;
    }
    else
        rs = parentR * localR * parentS * sLocal;
    // The child's origin is placed by the complete parent matrix, scale included, for each inherit
    // type. It is taken from full because the offsets and pivots add to the translation.
    rs.setTranslation(parent.transformPoint(full.getTranslation()));
    return rs;
}

// The range that covers the keys of all the node's animated channels: curves over 0 to 10 and 5 to
// 20 give 0 to 20. Without keys the result is false and start and stop are not written.
bool FbxScene::animationInterval(int node, int64_t& start, int64_t& stop) const
{
    if (node <= 0 || node >= (int)nodes.size())
        return false;
    bool any = false;
    for (int channel = 0; channel < 3; ++channel)
    {
        int cnIndex = nodes[node].curveNodes[channel];
        if (cnIndex < 0)
            continue;
        for (int c : curveNodes[cnIndex].curves)
        {
            if (c < 0 || curves[c].times.count() == 0)
                continue;
            // The first and last keys are taken as the extremes, which relies on the times being
            // in ascending order, as does the search in evaluate.
            int64_t a = curves[c].times[0], b = curves[c].times.last();
            if (!any)
            {
                start = a;
                stop = b;
                any = true;
            }
            else
            {
                start = std::min(start, a);
                stop = std::max(stop, b);
            }
        }
    }
    return any;
}
