/*
 * Builds the rows that describe a tool's parameters and moves values between text and the fields
 * behind them. The ToolParamList methods append rows through add(), which files them under the
 * innermost open header. storeText() parses by the row's kind and hands numbers on to the limiting
 * functions, which write the field; paramValueText() turns the field back into text. Rows hold
 * untyped pointers into the settings record, so the kind must match the field's real type and the
 * record must outlive the rows.
 */
#include "app/tools/ToolDescription.h"

#include "core/TPath.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

// The extern declarations in the header give these const objects external linkage; without them a
// namespace-scope const would be private to this file.
const FileFilter kOpenVoxFilter = {"VOX Files(*.vox)|*.vox||", "vox"};
const FileFilter kOpenImageFilter = {"Image Files(*.png;*.tga;*.jpg;*.tif)|*.png;*.tga;*.jpg;*.tif||", nullptr};
const std::vector<const char*> kImageExtensions = {"png", "tga", "jpg", "tif"};
const FileFilter kOpenXmlFilter = {"XML Files(*.xml)|*.xml||", "xml"};
const FileFilter kOpenFbxFilter = {"FBX File(*.fbx)|*.fbx||", "fbx"};
const FileFilter kOpenMeshFilter = {"Mesh Files(*.obj;*.fbx)|*.obj;*.fbx||", "obj"};
const FileFilter kOpenObjFilter = {"OBJ Files(*.obj)|*.obj||", "obj"};
const FileFilter kSaveVoxFilter = {"VOX Files(*.vox)|*.vox||", "vox"};
const FileFilter kSaveFbxFilter = {"FBX Files(*.fbx)|*.fbx||", "fbx"};
const FileFilter kSaveObjFilter = {"OBJ Files(*.obj)|*.obj||", "obj"};
const FileFilter kSaveXmlFilter = {"XML Files(*.xml)|*.xml||", "xml"};
const FileFilter kSettingsFilter = {"Settings Files(*.xml)|*.xml||", "xml"};

const char* const kInvalidExtensionMessage = "Invalid filename extension";

int ToolParamList::header(const char* title)
{
    // The row is added before its own index is pushed, so its parent is the enclosing group and
    // not itself. Example: header A is row 0 with parent -1, header B opened inside it is row 1
    // with parent 0, and the row added next gets parent 1.
    add(ParamKind::Header, nullptr, title, "");
    int index = count() - 1;
    open_.push_back(index);
    return index;
}

void ToolParamList::endHeader()
{
    // An extra endHeader() does nothing; pop_back() on an empty vector would be undefined.
    if (!open_.empty())
        open_.pop_back();
}

ToolParam& ToolParamList::add(ParamKind kind, void* field, const char* label, const char* help)
{
    ToolParam p;
    p.kind = kind;
    p.field = field;
    p.label = label ? label : "";
    p.help = help ? help : "";
    p.parent = open_.empty() ? -1 : open_.back();
    rows_.push_back(p);
    return rows_.back();
}

void ToolParamList::clear()
{
    rows_.clear();
    // Left-over group indices would give the next rows parents from the old list.
    open_.clear();
}

int ToolParamList::rowOf(const void* field) const
{
    // Header rows have a null field, so a null argument is refused up front instead of matching
    // the first header. With two rows on one field the first is returned.
    for (size_t i = 0; field && i < rows_.size(); ++i)
        if (rows_[i].field == field)
            return (int)i;
    return -1;
}

int ToolParamList::rowOfCliName(const char* cliName) const
{
    for (size_t i = 0; cliName && i < rows_.size(); ++i)
        if (rows_[i].cliName && !strcmp(rows_[i].cliName, cliName))
            return (int)i;
    return -1;
}

const char* ToolParamList::groupOf(int i) const
{
    // The index is not checked, so i must be below count(). For a header row the result is the
    // title of the group around it.
    int parent = rows_[(size_t)i].parent;
    return parent < 0 ? "" : rows_[(size_t)parent].label;
}

ToolParam& ToolParamList::boolean(bool& field, const char* label, const char* help)
{
    return add(ParamKind::Bool, &field, label, help);
}

ToolParam& ToolParamList::integer(int32_t& field, const char* label, const char* help, int min, int max, bool clamp)
{
    ToolParam& p = add(ParamKind::Int, &field, label, help);
    p.minValue = min;
    p.maxValue = max;
    p.clamp = clamp;
    return p;
}

ToolParam& ToolParamList::byte(uint8_t& field, const char* label, const char* help, int min, int max, bool scale)
{
    ToolParam& p = add(ParamKind::Byte, &field, label, help);
    p.minValue = min;
    p.maxValue = max;
    p.scale = scale;
    return p;
}

ToolParam& ToolParamList::real(float& field, const char* label, const char* help, float min, float max,
                               int precision)
{
    ToolParam& p = add(ParamKind::Float, &field, label, help);
    p.minValue = min;
    p.maxValue = max;
    p.precision = precision;
    return p;
}

ToolParam& ToolParamList::vec3(TVec3& field, const char* label, const char* help, float min, float max,
                               int precision)
{
    ToolParam& p = add(ParamKind::Vec3, &field, label, help);
    p.minValue = min;
    p.maxValue = max;
    p.precision = precision;
    return p;
}

ToolParam& ToolParamList::text(TString& field, const char* label, const char* help)
{
    return add(ParamKind::String, &field, label, help);
}

ToolParam& ToolParamList::color(uint8_t (&rgb)[3], const char* label, const char* help)
{
    // The array reference makes the compiler insist on exactly three bytes, which is what
    // storeText() and paramValueText() access through the pointer.
    return add(ParamKind::Color, rgb, label, help);
}

ToolParam& ToolParamList::options(int32_t& index, const char* label, const char* help,
                                  std::initializer_list<const char*> texts)
{
    ToolParam& p = add(ParamKind::Options, &index, label, help);
    // Only the pointers are copied, so the texts must live as long as the rows; string literals
    // do.
    p.options.assign(texts.begin(), texts.end());
    return p;
}

ToolParam& ToolParamList::optionsText(TString& text, const char* label, const char* help,
                                      std::initializer_list<const char*> texts)
{
    ToolParam& p = add(ParamKind::Options, &text, label, help);
    p.options.assign(texts.begin(), texts.end());
    // Without this flag storeOption() would write an int32_t over the string object.
    p.optionsAsText = true;
    return p;
}

ToolParam& ToolParamList::openFile(TString& path, const FileFilter& filter, const char* label, const char* help)
{
    ToolParam& p = add(ParamKind::OpenFile, &path, label, help);
    // The row keeps the filter's address, so a temporary FileFilter would leave it dangling.
    p.filter = &filter;
    return p;
}

ToolParam& ToolParamList::openFiles(TArray<TString>& paths, const std::vector<const char*>& extensions,
                                    const char* label, const char* help)
{
    ToolParam& p = add(ParamKind::OpenFiles, &paths, label, help);
    p.extensions = extensions;
    return p;
}

ToolParam& ToolParamList::openFolder(TString& path, const char* label, const char* help)
{
    return add(ParamKind::OpenFolder, &path, label, help);
}

ToolParam& ToolParamList::saveFile(TString& path, const FileFilter& filter, const char* label, const char* help)
{
    ToolParam& p = add(ParamKind::SaveFile, &path, label, help);
    p.filter = &filter;
    return p;
}

ToolParam& ToolParamList::info(TString& value, const char* label, const char* help)
{
    return add(ParamKind::Info, &value, label, help);
}

// ---- editing rules

int32_t storeInt(const ToolParam& param, int64_t value)
{
    // With limits 1 and 9, clamp turns 0 into 1 and 12 into 9, while clampAbove leaves 0 as it is
    // and still turns 12 into 9. clampAbove wins when both flags are set.
    if (param.clamp || param.clampAbove)
    {
        if (value < (int64_t)param.minValue && !param.clampAbove)
            value = (int64_t)param.minValue;
        if (value > (int64_t)param.maxValue)
            value = (int64_t)param.maxValue;
    }
    // Outside int32 the typed text cannot be meant; keep the nearest value.
    if (value < INT32_MIN)
        value = INT32_MIN;
    if (value > INT32_MAX)
        value = INT32_MAX;
    *(int32_t*)param.field = (int32_t)value;
    return (int32_t)value;
}

uint8_t storeByte(const ToolParam& param, int64_t value)
{
    int64_t lo = (int64_t)param.minValue, hi = (int64_t)param.maxValue;
    if (value < lo)
        value = lo;
    if (value > hi)
        value = hi;
    // Maps the row's range onto a full byte with integer division: with limits 0 and 100, 50 gives
    // 50 * 255 / 100 = 127. Testing hi > lo also avoids a division by zero.
    if (param.scale && hi > lo)
        value = (value - lo) * 255 / (hi - lo);
    // Matters for unscaled rows whose limits reach beyond a byte; without it the cast would wrap
    // 300 to 44.
    if (value < 0)
        value = 0;
    if (value > 255)
        value = 255;
    *(uint8_t*)param.field = (uint8_t)value;
    return (uint8_t)value;
}

static float clampFloat(const ToolParam& param, double value)
{
    // Equal limits, such as the default 0 and 0, mean that the value is not limited.
    if (param.minValue < param.maxValue)
    {
        if (value < param.minValue)
            value = param.minValue;
        if (value > param.maxValue)
            value = param.maxValue;
    }
    return (float)value;
}

float storeFloat(const ToolParam& param, double value)
{
    float v = clampFloat(param, value);
    *(float*)param.field = v;
    return v;
}

int32_t storeOption(const ToolParam& param, const char* text)
{
    // Stays -1 when no text matches. An index row then stores -1, while a text row stores the
    // unlisted text as it is. With duplicate texts the first position is taken.
    int32_t index = -1;
    for (size_t i = 0; i < param.options.size(); ++i)
        if (!strcmp(param.options[i], text))
        {
            index = (int32_t)i;
            break;
        }
    if (param.optionsAsText)
        *(TString*)param.field = text;
    else
        *(int32_t*)param.field = index;
    return index;
}

static bool parseInt(const char* text, int64_t& out)
{
    // strtoll() does not clear errno on success, so an old ERANGE would make a good number fail.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    // Refuses text without digits, text with anything after the number such as "12px", and numbers
    // beyond long long.
    if (end == text || *end || errno == ERANGE)
        return false;
    out = v;
    return true;
}

static bool parseDouble(const char* text, double& out)
{
    char* end = nullptr;
    double v = strtod(text, &end);
    // strtod() accepts "inf" and "nan" and returns infinity on overflow; the finite test refuses
    // them all.
    if (end == text || *end || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// Splits "a,b,c" into exactly n numbers.
static bool parseList(const char* text, double* out, int n)
{
    const char* at = text;
    for (int i = 0; i < n; ++i)
    {
        char* end = nullptr;
        out[i] = strtod(at, &end);
        if (end == at || !std::isfinite(out[i]))
            return false;
        at = end;
        // strtod() skips blanks before a number and this loop those after it, so "1 , 2,3" reads
        // as 1, 2 and 3.
        while (*at == ' ')
            ++at;
        if (i + 1 < n)
        {
            if (*at != ',')
                return false;
            ++at;
        }
    }
    // Anything left over fails, so "1,2,3,4" is refused when three numbers are wanted. On failure
    // out may be partly filled, so callers parse into a local array before touching the field.
    return *at == 0;
}

bool storeText(const ToolParam& param, const char* text)
{
    // The kind picks both the parser and the type the field is cast to, so a new kind needs a case
    // here and in paramValueText().
    switch (param.kind)
    {
    case ParamKind::Header:
        return false;
    case ParamKind::Bool:
    {
        static const char* const yes[] = {"true", "1", "on", "yes"};
        static const char* const no[] = {"false", "0", "off", "no"};
        for (const char* t : yes)
            if (!strcmp(text, t))
                return *(bool*)param.field = true;
        for (const char* t : no)
            if (!strcmp(text, t))
            {
                *(bool*)param.field = false;
                return true;
            }
        return false;
    }
    case ParamKind::Int:
    {
        int64_t v;
        if (!parseInt(text, v))
            return false;
        // A number outside the limits is adjusted, not refused, so this still counts as success.
        storeInt(param, v);
        return true;
    }
    case ParamKind::Byte:
    {
        int64_t v;
        if (!parseInt(text, v))
            return false;
        storeByte(param, v);
        return true;
    }
    case ParamKind::Float:
    {
        double v;
        if (!parseDouble(text, v))
            return false;
        storeFloat(param, v);
        return true;
    }
    case ParamKind::Vec3:
    {
        double v[3];
        if (!parseList(text, v, 3))
            return false;
        TVec3& field = *(TVec3*)param.field;
        field.x = clampFloat(param, v[0]);
        field.y = clampFloat(param, v[1]);
        field.z = clampFloat(param, v[2]);
        return true;
    }
    case ParamKind::Color:
    {
        double v[3];
        if (!parseList(text, v, 3))
            return false;
        // Colour values are not pulled into range as Byte values are: "256,0,0" and "1.5,0,0" are
        // refused whole. All three are checked before the first byte is written.
        for (double c : v)
            if (c < 0 || c > 255 || c != std::floor(c))
                return false;
        uint8_t* rgb = (uint8_t*)param.field;
        for (int i = 0; i < 3; ++i)
            rgb[i] = (uint8_t)v[i];
        return true;
    }
    case ParamKind::Options:
        // A text that is not in the list is no value to type in; the field
        // keeps what it had.
        for (const char* option : param.options)
            if (!strcmp(option, text))
            {
                storeOption(param, text);
                return true;
            }
        return false;
    // Appends one path and keeps the earlier ones, so several files take several calls.
    case ParamKind::OpenFiles:
        ((TArray<TString>*)param.field)->add(TString(text));
        return true;
    case ParamKind::String:
    case ParamKind::OpenFile:
    case ParamKind::OpenFolder:
    case ParamKind::SaveFile:
    case ParamKind::Info:
        *(TString*)param.field = text;
        return true;
    }
    return false;
}

TString paramValueText(const ToolParam& param)
{
    switch (param.kind)
    {
    case ParamKind::Header:
        return TString();
    case ParamKind::Bool:
        return TString(*(const bool*)param.field ? "true" : "false");
    case ParamKind::Int:
        return TString::format("%i", *(const int32_t*)param.field);
    case ParamKind::Byte:
        return TString::format("%i", (int)*(const uint8_t*)param.field);
    case ParamKind::Float:
        // The text is rounded, so storing it back can change the field: 0.126 shows as 0.13 with
        // precision 2.
        return TString::format("%.*f", param.precision, (double)*(const float*)param.field);
    case ParamKind::Vec3:
    {
        const TVec3& v = *(const TVec3*)param.field;
        return TString::format("%.*f,%.*f,%.*f", param.precision, (double)v.x, param.precision, (double)v.y,
                               param.precision, (double)v.z);
    }
    case ParamKind::Color:
    {
        const uint8_t* rgb = (const uint8_t*)param.field;
        return TString::format("%i,%i,%i", rgb[0], rgb[1], rgb[2]);
    }
    case ParamKind::Options:
    {
        if (param.optionsAsText)
            return *(const TString*)param.field;
        int32_t index = *(const int32_t*)param.field;
        // An index outside the list, such as the -1 that storeOption() leaves for unknown text,
        // shows as empty text.
        return index >= 0 && (size_t)index < param.options.size() ? TString(param.options[(size_t)index])
                                                                  : TString();
    }
    case ParamKind::OpenFiles:
        // This is a count and not a path, so it must not be fed back to storeText(), which would
        // append it as a file.
        return TString::format("%i items selected", ((const TArray<TString>*)param.field)->count());
    case ParamKind::String:
    case ParamKind::OpenFile:
    case ParamKind::OpenFolder:
    case ParamKind::SaveFile:
    case ParamKind::Info:
        return *(const TString*)param.field;
    }
    return TString();
}

bool hasSaveExtension(const char* path, const char* extension)
{
    if (!path || !extension)
        return false;
    // The dot is part of the match, so with "vox" the path "a.vox" passes and "avox" does not.
    TString wanted = TString(".") + extension;
    return TString(path).endsWith(wanted.c_str(), false);
}

const char* checkInputOutput(const TString& input, const TString* output)
{
    // The messages are string literals, so the caller must not free them. The output is tested
    // only for having a name, not for being writable.
    if (input.isEmpty() || !fileExists(input.c_str()))
        return "No input-file provided";
    if (output && output->isEmpty())
        return "No output-file provided";
    return nullptr;
}
