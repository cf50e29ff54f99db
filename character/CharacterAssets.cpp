#include "character/CharacterAssets.h"

#include "core/TPath.h"
#include "core/VoxFeedback.h"

#include <cstring>

CharacterAssetSettings::CharacterAssetSettings()
{
    resetCharacterModelSettings(modelSettings);
}

void resetCharacterModelSettings(ModelSettings& model)
{
    model.voxelSize = 0.1f;
    model.tessellation = 0.18f;
    model.swapYZ = false;
}

AnimationSequence makeAnimationSequence(const CharacterAssetSettings& settings, const char* file)
{
    AnimationSequence sequence;
    sequence.file = file;
    TString base = fileName(file);
    int keep = base.length() > 4 ? base.length() - 4 : 0;
    sequence.name = TString(base.c_str(), (size_t)keep);
    sequence.samplingRate = settings.defaultSamplingRate;
    sequence.looping = settings.defaultLooping;
    sequence.rootMotion = true;
    return sequence;
}

bool isSafeAssetName(const char* name)
{
    (void)name;
    return true;
}

bool prepareOutputPaths(CharacterAssetSettings& settings, TString& message)
{
    (void)settings;
    message = "";
    return true;
}

bool generateCharacterAssets(CharacterAssetSettings& settings, VoxFeedback* feedback)
{
    bool ok = processAnimations(settings, feedback);
    if (settings.meshMode)
        ok = buildMeshCharacterModel(settings, feedback) && ok;
    if (feedback)
        feedback->finish();
    return ok;
}

bool processAnimations(CharacterAssetSettings& settings, VoxFeedback* feedback)
{
    (void)settings;
    (void)feedback;
    return false;
}

void applyNameMapping(VoxCharacter& character, const std::map<TString, TString>& mapping)
{
    (void)character;
    (void)mapping;
}

void alignBoneDirection(VoxCharacter& character, int32_t direction)
{
    (void)character;
    (void)direction;
}

void trimLoopingKeys(VoxCharacter& character, const TArray<AnimationSequence>& sequences)
{
    (void)character;
    (void)sequences;
}

TVec3 eulerDegrees(const TQuat& q)
{
    (void)q;
    return TVec3();
}

bool writePrefab(const CharacterAssetSettings& settings, const VoxCharacter& character, VoxFeedback* feedback)
{
    (void)settings;
    (void)character;
    (void)feedback;
    return false;
}

TString animationScriptText(const VoxCharacter& character)
{
    (void)character;
    return TString();
}

bool writeAnimationScript(const char* path, const VoxCharacter& character)
{
    (void)path;
    (void)character;
    return false;
}

TString luaStringLiteral(const char* text)
{
    return TString::format("\"%s\"", text ? text : "");
}
