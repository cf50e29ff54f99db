// The Animation tab's settings file reader on arbitrary bytes: it must end
// in a record whose numbers lie in their rows' ranges, or in false.
#include "character/AnimationSettingsFile.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CharacterAssetSettings settings;
    TString message;
    if (!importAnimationSettingsText(settings, (const char*)data, size, "settings/hero.xml", &message))
        return 0;
    using L = AnimationLimits;
    if (!(settings.uniformScale >= L::kMinUniformScale && settings.uniformScale <= L::kMaxUniformScale) ||
        !(settings.voxelScale >= L::kMinVoxelScale && settings.voxelScale <= L::kMaxVoxelScale) ||
        !(settings.shapeDensity >= L::kMinDensity && settings.shapeDensity <= L::kMaxDensity) ||
        settings.sequences.count() > L::kMaxSequences || !isSafeAssetName(settings.name.c_str()))
        abort();
    for (const AnimationSequence& q : settings.sequences)
        if (q.samplingRate < 0 || q.samplingRate > L::kMaxSamplingRate)
            abort();
    for (const ModelMaterial& m : settings.modelSettings.materials)
        if (!std::isfinite(m.mipBias) || m.colorRows < 0 || m.colorRows > L::kMaxColorRows)
            abort();
    return 0;
}
