// The Terrain settings reader on arbitrary text: a failed import must leave
// the record as it was, a good one must keep every number in its row's range,
// and exporting what was read then importing it again must give the same file.
#include "generators/TerrainSettings.h"

#include "io/XmlFile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
std::string gDir;

std::string exported(const TerrainToolSettings& s, const std::string& path)
{
    if (!exportTerrainSettings(s, path.c_str()))
        abort();
    XmlFile xml;
    if (!xml.load(path.c_str()))
        abort();
    return xml.print().c_str();
}

void checkRanges(const TerrainToolSettings& s)
{
    using L = TerrainLimits;
    if (s.defaultIndex < 0 || s.defaultIndex > L::kMaxDefaultIndex || s.paletteIterations < 0 ||
        s.paletteIterations > L::kMaxIterations || s.trimNegX < 0 || s.trimPosZ > L::kMaxTrim ||
        s.fillLayerCount > L::kMaxFillLayers || s.transparencyClip > 255 || !std::isfinite(s.uniformScale) ||
        !std::isfinite(s.colorMipBias) || s.optimizeMethod < 0 || s.optimizeMethod > 2)
        abort();
    for (const TerrainMaterial& m : s.channels)
        if (m.materialType >= kMaterialTypeCount || !std::isfinite(m.roughness) || m.colorRows > L::kMaxColorRows)
            abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/quarrow-fuzz-terrain-XXXXXX";
    if (!mkdtemp(pattern))
        abort();
    gDir = pattern;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string base = gDir + "/settings.xml";
    TerrainToolSettings s;
    const TerrainToolSettings before;
    if (!importTerrainSettingsText(s, (const char*)data, size, base.c_str()))
    {
        if (exported(s, gDir + "/a.xml") != exported(before, gDir + "/b.xml"))
            abort();
        return 0;
    }
    checkRanges(s);
    std::string first = exported(s, base);
    TerrainToolSettings again;
    if (!importTerrainSettings(again, base.c_str()))
        abort();
    if (exported(again, base) != first)
        abort();
    return 0;
}
