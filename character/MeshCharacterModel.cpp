// The character's .vox model from a skinned mesh, one shape per bone.
#include "character/CharacterAssets.h"

#include "core/VoxFeedback.h"

bool buildMeshCharacterModel(CharacterAssetSettings& settings, VoxFeedback* feedback)
{
    (void)settings;
    if (feedback)
        feedback->ask(kAskOk, "%s", "Building a model from a skinned mesh is not available yet");
    return false;
}
