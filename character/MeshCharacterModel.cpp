// The character's .vox model from a skinned mesh, one shape per bone: the
// job's settings handed to the builder of CharacterModel.h.
#include "character/CharacterAssets.h"
#include "character/CharacterModel.h"

bool buildMeshCharacterModel(CharacterAssetSettings& settings, VoxFeedback* feedback)
{
    return buildMeshCharacterModel(settings.modelSettings, settings.sourcePath.c_str(), settings.uniformScale,
                                   settings.modelPath.c_str(), feedback);
}
