/*
 * Converts a character's skeleton and animations between memory, a compact binary image and XML
 * text. Each format has one encoder and one decoder, and the path functions add only file access
 * or a choice by extension. Both decoders build their bones and animations in local arrays and
 * move them into the character as the last step, which is how a failed read leaves it unchanged.
 * Bones are referred to by their position in the list, so their order has to survive each
 * conversion. The batch converter at the end chains a read and a write for each input and records
 * the outcome.
 */
#include "character/AnimationFile.h"

#include "core/TFile.h"
#include "core/TPath.h"
#include "io/XmlFile.h"

#include <cstdio>
#include <cstring>

const char kAnimationMagic[8] = {'Q', 'X', '_', 'A', 'N', 'I', 'M', 0};

// Keys are copied to and from the file as whole blocks, so an added member or padding in
// VoxKeyframe would silently change the format; this stops the build instead.
static_assert(sizeof(VoxKeyframe) == 32, "a key is stored as its 8 floats in file order");

namespace
{

// Smallest records of the binary format, for bounding counts by the bytes left.
constexpr uint64_t kMinBoneBytes = 1 + 4 + 12 + 16;      // empty name, parent, position, rotation
// An animation takes at least 13 bytes, the 1 being the terminator of an empty name.
constexpr uint64_t kMinAnimationBytes = 1 + 4 + 4 + 4;   // empty name, start bone, rate, track count
constexpr uint64_t kMinTrackBytes = 4 + 4;               // bone index, key count
constexpr uint64_t kKeyBytes = 8 * 4;

// ---- binary writing

class ByteWriter
{
public:
    // Keeps a reference and appends to the caller's vector, which must outlive the writer.
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
    void bytes(const void* data, size_t size)
    {
        const uint8_t* p = (const uint8_t*)data;
        out_.insert(out_.end(), p, p + size);
    }
    // Numbers go out in the byte order of the host, which has to be little-endian to match the
    // format.
    void int32(int32_t v) { bytes(&v, 4); }
    void real(float v) { bytes(&v, 4); }
    // The terminator is written too, since the format stores no length: "arm" takes 4 bytes.
    void text(const TString& s) { bytes(s.c_str(), (size_t)s.length() + 1); }

private:
    std::vector<uint8_t>& out_;
};

// ---- binary reading

// A bounded little-endian cursor: reads past the end fail and stay failed.
class ByteReader
{
public:
    // The data is not copied, so it must stay alive as long as the reader.
    ByteReader(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}
    uint64_t left() const { return (uint64_t)(end_ - at_); }
    bool ok() const { return ok_; }

    bool bytes(void* dst, size_t size)
    {
        // The size is compared before anything is copied, so on failure neither dst nor the cursor
        // changes. Once ok_ is false, later reads fail here too, which lets callers read several
        // fields and test once.
        if (!ok_ || left() < size)
            return ok_ = false;
        memcpy(dst, at_, size);
        at_ += size;
        return true;
    }
    int32_t int32()
    {
        // A failed read returns this 0, which looks like a real value, so callers have to check
        // ok() before they rely on it.
        int32_t v = 0;
        bytes(&v, 4);
        return v;
    }
    float real()
    {
        float v = 0;
        bytes(&v, 4);
        return v;
    }
    // A zero-terminated name; a name that runs to the end of the data fails.
    TString text()
    {
        if (!ok_)
            return TString();
        // The search is limited to the bytes left, so a name without a terminator cannot lead past
        // the end.
        const void* zero = memchr(at_, 0, (size_t)left());
        if (!zero)
        {
            ok_ = false;
            return TString();
        }
        TString s((const char*)at_, (size_t)((const uint8_t*)zero - at_));
        // Steps over the terminator, which is not part of the returned string.
        at_ = (const uint8_t*)zero + 1;
        return s;
    }
    // A count of records of at least minBytes each that the data can still hold.
    bool count(int32_t& n, uint64_t minBytes)
    {
        n = int32();
        // Rejects a count before the caller allocates for it. With 100 bytes left and 33 byte
        // bones, 3 passes (99) and 4 fails (132). The product is computed in 64 bits, so a large
        // count cannot wrap round to a small one.
        if (ok_ && (n < 0 || (uint64_t)n * minBytes > left()))
            ok_ = false;
        return ok_;
    }

private:
    const uint8_t* at_;
    const uint8_t* end_;
    bool ok_ = true;
};

// Reads the bone list in file order. Parents must come before their children, so following parents
// from a bone always ends at a root and can never loop.
bool readBones(ByteReader& in, TArray<VoxBone>& bones)
{
    int32_t count;
    if (!in.count(count, kMinBoneBytes))
        return false;
    bones.resize(count);
    for (int32_t i = 0; i < count; ++i)
    {
        VoxBone& b = bones[i];
        b.name = in.text();
        b.parent = in.int32();
        b.localPosition.x = in.real();
        b.localPosition.y = in.real();
        b.localPosition.z = in.real();
        b.localRotation.x = in.real();
        b.localRotation.y = in.real();
        b.localRotation.z = in.real();
        b.localRotation.w = in.real();
        // One check covers all the reads above, since a failure sticks. Bone 0 can only have
        // parent -1, and bone 2 can have -1, 0 or 1.
        if (!in.ok() || b.parent < -1 || b.parent >= i)
            return false;
    }
    return true;
}

// Reads one animation; boneCount is the size of the skeleton read before it and limits the bone
// each track may name.
bool readAnimation(ByteReader& in, int boneCount, VoxAnimation& a)
{
    a.name = in.text();
    a.startBone = in.int32();
    a.rate = in.real();
    int32_t tracks;
    // This also fails when the name, start bone or rate above was cut short, because count()
    // reports the sticky state.
    if (!in.count(tracks, kMinTrackBytes))
        return false;
    // tracks and trackBones run in parallel: entry t of one belongs to entry t of the other, so
    // they must keep the same length.
    a.tracks.resize(tracks);
    a.trackBones.resize(tracks);
    for (int32_t t = 0; t < tracks; ++t)
    {
        a.trackBones[t] = in.int32();
        int32_t keys;
        if (!in.count(keys, kKeyBytes) || a.trackBones[t] < 0 || a.trackBones[t] >= boneCount)
            return false;
        // VoxKeyframe holds the 8 floats in file order (little-endian host).
        a.tracks[t].resizeForOverwrite(keys);
        // The key count was already checked against the bytes left, so this size is bounded by the
        // file. The keys are filled in one copy, which is why they needed no initial values.
        if (!in.bytes(a.tracks[t].data(), (size_t)keys * kKeyBytes))
            return false;
    }
    return true;
}

// ---- XML

// "%f %f %f", or "0.0 0.0 0.0" when all three are zero (the vector text form).
void vectorAttribute(XmlWriter& w, const char* name, const float* v, float scale)
{
    // v points at the first of three adjacent floats, so callers may pass the address of an x
    // member followed by y and z.
    float x = v[0] * scale, y = v[1] * scale, z = v[2] * scale;
    // Negative zero compares equal to 0, so it takes the short form as well. A tiny value such as
    // 1e-9 does not, and is printed as 0.000000.
    if (x == 0 && y == 0 && z == 0)
    {
        w.plainAttribute(name, "0.0 0.0 0.0");
        return;
    }
    // The largest float takes 47 characters with "%f" (sign, 39 digits, point, 6 decimals), so
    // three with spaces and terminator need 144.
    char text[200];
    snprintf(text, sizeof(text), "%f %f %f", x, y, z);
    w.plainAttribute(name, text);
}

void rotationAttribute(XmlWriter& w, const float* q)
{
    char text[260];
    snprintf(text, sizeof(text), "%f %f %f %f", q[0], q[1], q[2], q[3]);
    w.plainAttribute("rot", text);
}

void intAttribute(XmlWriter& w, const char* name, int32_t v)
{
    // The longest value, -2147483648, takes 12 characters with its terminator.
    char text[16];
    snprintf(text, sizeof(text), "%d", v);
    w.plainAttribute(name, text);
}

void realAttribute(XmlWriter& w, const char* name, float v)
{
    w.plainAttribute(name, TString::fromFloat(v).c_str());
}

// Writes the whole document to w; each open() needs its matching close(), since the nesting comes
// from nothing else. The skeleton must be written before the animations, because readXml tells the
// two apart by position.
void writeXml(const VoxCharacter& c, float scale, XmlWriter& w)
{
    w.open("voxanim");
    w.plainAttribute("version", "1.0");
    w.attribute("type", c.type);
    w.attribute("name", c.name);
    w.open("skeleton");
    const TArray<VoxBone>& bones = c.skeleton.bones;
    for (int i = 0; i < bones.count(); ++i)
    {
        w.open("bone");
        w.attribute("name", bones[i].name);
        // The index is written for other users of the file; readXml numbers bones by their order
        // and does not read it.
        intAttribute(w, "index", i);
        intAttribute(w, "parent", bones[i].parent);
        vectorAttribute(w, "pos", &bones[i].localPosition.x, scale);
        rotationAttribute(w, &bones[i].localRotation.x);
        w.close();
    }
    w.close();
    w.open("animations");
    for (const VoxAnimation& a : c.animations)
    {
        w.open("animation");
        w.attribute("name", a.name);
        intAttribute(w, "start_bone", a.startBone);
        realAttribute(w, "anim_rate", a.rate);
        for (int t = 0; t < a.tracks.count(); ++t)
        {
            w.open("sequence");
            intAttribute(w, "bone_index", a.trackBones[t]);
            for (const VoxKeyframe& k : a.tracks[t])
            {
                w.open("keyframe");
                realAttribute(w, "time", k.time);
                vectorAttribute(w, "pos", k.position, scale);
                rotationAttribute(w, k.rotation);
                w.close();
            }
            w.close();
        }
        w.close();
    }
    w.close();
    w.close();
}

bool readXml(const XmlFile& xml, VoxCharacter& c)
{
    // A document without a root element is no XML file at all. The first
    // element under the root is the skeleton and the element after it the
    // animation list, whatever their names.
    if (!xml.root())
        return false;
    XmlNode* skeleton = xmlFirstElement(xml.root());
    TArray<VoxBone> bones;
    for (XmlNode* b = xmlFirstElement(skeleton, "bone"); b; b = xmlNextElement(b, "bone"))
    {
        VoxBone bone;
        bone.name = xmlAttribute(b, "name");
        bone.parent = xmlAttributeInt(b, "parent", -1);
        xmlAttributeFloats(b, "pos", &bone.localPosition.x, 3);
        xmlAttributeFloats(b, "rot", &bone.localRotation.x, 4);
        // The bone is not in the list yet, so bones.count() is its own index. This is the same
        // parent rule as in the binary reader.
        if (bone.parent < -1 || bone.parent >= bones.count())
            return false;
        bones.add(bone);
    }
    TArray<VoxAnimation> animations;
    for (XmlNode* n = xmlFirstElement(xmlNextElement(skeleton), "animation"); n; n = xmlNextElement(n, "animation"))
    {
        VoxAnimation a;
        a.name = xmlAttribute(n, "name");
        a.startBone = xmlAttributeInt(n, "start_bone", 0);
        a.rate = xmlAttributeFloat(n, "anim_rate", a.rate);
        a.rootMotion = xmlAttributeBool(n, "root_motion", false);
        // Children are told apart by name, so sequences and events may be mixed in any order, and
        // elements with other names are passed over.
        for (XmlNode* s = xmlFirstElement(n); s; s = xmlNextElement(s))
        {
            if (!strcmp(s->name(), "sequence"))
            {
                // A missing bone_index means bone 0, which is still refused when the skeleton has
                // no bones.
                int32_t bone = xmlAttributeInt(s, "bone_index", 0);
                if (bone < 0 || bone >= bones.count())
                    return false;
                TArray<VoxKeyframe> keys;
                for (XmlNode* k = xmlFirstElement(s, "keyframe"); k; k = xmlNextElement(k, "keyframe"))
                {
                    VoxKeyframe key;
                    key.time = xmlAttributeFloat(k, "time", 0);
                    xmlAttributeFloats(k, "pos", key.position, 3);
                    xmlAttributeFloats(k, "rot", key.rotation, 4);
                    keys.add(key);
                }
                // Both arrays grow together, which keeps each track at the same index as its bone.
                a.trackBones.add(bone);
                a.tracks.add(std::move(keys));
            }
            else if (!strcmp(s->name(), "events"))
                for (XmlNode* e = xmlFirstElement(s, "event"); e; e = xmlNextElement(e, "event"))
                {
                    VoxAnimEvent event;
                    event.time = xmlAttributeFloat(e, "time", 0);
                    event.name = xmlAttribute(e, "name");
                    a.events.add(event);
                }
        }
        animations.add(std::move(a));
    }
    // Nothing can be refused after this point, so the character gets either both new lists or
    // neither.
    c.skeleton.bones = std::move(bones);
    c.animations = std::move(animations);
    return true;
}

}  // namespace

void encodeAnimationBinary(const VoxCharacter& c, float scale, std::vector<uint8_t>& out)
{
    // Old contents of the vector are discarded, so the image starts at byte 0 with the magic.
    out.clear();
    ByteWriter w(out);
    w.bytes(kAnimationMagic, sizeof(kAnimationMagic));
    w.int32(kAnimationVersion);
    w.int32(c.skeleton.bones.count());
    for (const VoxBone& b : c.skeleton.bones)
    {
        w.text(b.name);
        w.int32(b.parent);
        w.real(b.localPosition.x * scale);
        w.real(b.localPosition.y * scale);
        w.real(b.localPosition.z * scale);
        // Writes the four rotation floats at once, starting from x, so y, z and w have to follow
        // it in memory.
        w.bytes(&b.localRotation.x, 16);
    }
    w.int32(c.animations.count());
    for (const VoxAnimation& a : c.animations)
    {
        w.text(a.name);
        w.int32(a.startBone);
        w.real(a.rate);
        w.int32(a.tracks.count());
        for (int t = 0; t < a.tracks.count(); ++t)
        {
            w.int32(a.trackBones[t]);
            w.int32(a.tracks[t].count());
            // Remembers where this track's keys start, so that they can be copied as a block and
            // then scaled in place without touching the const character.
            size_t at = out.size();
            w.bytes(a.tracks[t].data(), (size_t)a.tracks[t].count() * kKeyBytes);
            // The first three floats of each key are the position; the other five stay as they
            // are. If the keys start at byte 100, the first key has bytes 100, 104 and 108 scaled
            // and the second 132, 136 and 140. A scale of 1 skips the work.
            if (scale != 1)
                for (size_t k = at; k < out.size(); k += kKeyBytes)
                    for (int i = 0; i < 3; ++i)
                    {
                        float v;
                        // Names of any length come before the keys, so a float can sit at an
                        // unaligned address; memcpy handles that where a pointer cast would not.
                        memcpy(&v, &out[k + 4 * (size_t)i], 4);
                        v *= scale;
                        memcpy(&out[k + 4 * (size_t)i], &v, 4);
                    }
        }
    }
}

bool decodeAnimationBinary(VoxCharacter& c, const uint8_t* data, size_t size)
{
    ByteReader in(data, size);
    char magic[8];
    // The operands run in order: the magic is compared only after all 8 bytes were read, and the
    // version is read only after the magic matched.
    if (!in.bytes(magic, 8) || memcmp(magic, kAnimationMagic, 8) != 0 || in.int32() != kAnimationVersion)
        return false;
    TArray<VoxBone> bones;
    if (!readBones(in, bones))
        return false;
    int32_t count;
    if (!in.count(count, kMinAnimationBytes))
        return false;
    TArray<VoxAnimation> animations;
    animations.resize(count);
    // The bones have to be read first, because their count is what the track bones are checked
    // against.
    for (VoxAnimation& a : animations)
        if (!readAnimation(in, bones.count(), a))
            return false;
    c.skeleton.bones = std::move(bones);
    c.animations = std::move(animations);
    return true;
}

bool writeAnimationBinary(const VoxCharacter& c, const char* path, float scale)
{
    std::vector<uint8_t> bytes;
    encodeAnimationBinary(c, scale, bytes);
    return saveBytesSafely(path, bytes.data(), bytes.size());
}

bool readAnimationBinary(VoxCharacter& c, const char* path)
{
    TArray<uint8_t> bytes;
    return readWholeFile(path, bytes) && decodeAnimationBinary(c, bytes.data(), (size_t)bytes.count());
}

TString printAnimationXml(const VoxCharacter& c, float scale)
{
    XmlWriter w;
    writeXml(c, scale, w);
    return TString(w.output().c_str(), w.output().size());
}

bool writeAnimationXml(const VoxCharacter& c, const char* path, float scale)
{
    XmlWriter w;
    writeXml(c, scale, w);
    return w.save(path);
}

bool parseAnimationXml(VoxCharacter& c, const char* text, size_t size)
{
    XmlFile xml;
    return xml.parse(text, size) && readXml(xml, c);
}

bool readAnimationXml(VoxCharacter& c, const char* path)
{
    XmlFile xml;
    return xml.load(path) && readXml(xml, c);
}

// Looks only at the end of the path; the file is neither opened nor required to exist.
AnimationFileKind animationFileKind(const char* path)
{
    TString p(path);
    if (p.endsWith(".xml", false))
        return kAnimationXml;
    if (p.endsWith(".bin", false))
        return kAnimationBinary;
    return kAnimationUnknown;
}

// The extension alone picks the parser, so a binary file named .xml is handed to the XML parser.
bool readAnimationFile(VoxCharacter& c, const char* path)
{
    switch (animationFileKind(path))
    {
    case kAnimationXml:
        return readAnimationXml(c, path);
    case kAnimationBinary:
        return readAnimationBinary(c, path);
    default:
        return false;
    }
}

bool writeAnimationFile(const VoxCharacter& c, const char* path, float scale)
{
    switch (animationFileKind(path))
    {
    case kAnimationXml:
        return writeAnimationXml(c, path, scale);
    case kAnimationBinary:
        return writeAnimationBinary(c, path, scale);
    default:
        return false;
    }
}

TString batchOutputPath(const char* input)
{
    TString path(input);
    AnimationFileKind kind = animationFileKind(input);
    if (kind == kAnimationUnknown)
        return TString();
    // Both known extensions are 4 characters long, so cutting 4 works for either: "a.xml" becomes
    // "a" and then "a.bin".
    return path.substr(0, path.length() - 4) + (kind == kAnimationXml ? ".bin" : ".xml");
}

void convertAnimationFiles(const TArray<TString>& inputs, const char* singleOutput,
                           TArray<AnimationConvertStep>& steps)
{
    steps.clear();
    // A single output path is used only with exactly one input; with two inputs it is ignored and
    // batch naming applies.
    bool single = inputs.count() == 1 && singleOutput && *singleOutput;
    for (const TString& input : inputs)
    {
        AnimationConvertStep step;
        step.input = input;
        step.output = single ? TString(singleOutput) : batchOutputPath(input.c_str());
        VoxCharacter character;
        // The tests go from cheap to costly, and the write comes last. Unknown kinds and existing
        // outputs are settled before the input is read, and an unreadable input never touches its
        // output. If no branch is taken, the outcome keeps its default, kConvertWritten.
        if (animationFileKind(input.c_str()) == kAnimationUnknown || animationFileKind(step.output.c_str()) == kAnimationUnknown)
            step.outcome = kConvertUnknownKind;
        else if (!single && fileExists(step.output.c_str()))
            step.outcome = kConvertSkippedExisting;
        else if (!readAnimationFile(character, input.c_str()))
            step.outcome = kConvertUnreadable;
        else if (!writeAnimationFile(character, step.output.c_str(), 1))
            step.outcome = kConvertUnwritable;
        steps.add(step);
    }
}
