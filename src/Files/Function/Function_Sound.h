// The audio builtins (two files: playback, sounds and global settings here; emitters, listener,
// groups, streams, sync groups, buffers, recording and buses in Function_Sound_Objects.cpp),
// registered in one fixed order by RegisterSoundFunctions.
#pragma once
#include "Files/Code/Code_Value.h"
#include <cstdint>

// Declares what the two audio builtin sources share: one common signature, the reference kinds, an
// integer result writer and the builtins that are defined outside Function_Sound.cpp. Those need
// external linkage and a declaration here because the table in Function_Sound.cpp takes their
// addresses. The builtins defined in that source sit in an unnamed namespace, so they are not
// listed. A new builtin in the other source therefore needs both a declaration here and a row in
// the table.
class CInstance;

// Tells ArgRefIndex which kind of reference a sound argument must be; SoundArg and F_AudioExists
// pass it.
constexpr int32_t kRefSound = 0x1000002;
constexpr int32_t kRefDsMap = 0x2000002;

// Expands to the signature alone, without a semicolon or body, so the same macro serves
// declarations and definitions. Bodies rely on the parameter names: the answer goes into result,
// and only args[0] to args[argc - 1] may be read. The signature must stay convertible to TRoutine,
// the type the table stores.
#define SOUND_BUILTIN(name)                                                                                  \
    void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// Result writers shared by both files.
void SoundResultInt32(RValue& result, int32_t value);

// Emitters, listener, groups, streams, sync groups, buffers, recording and buses.
SOUND_BUILTIN(F_AudioListenerPosition);
SOUND_BUILTIN(F_AudioListenerVelocity);
SOUND_BUILTIN(F_AudioListenerOrientation);
SOUND_BUILTIN(F_AudioEmitterCreate);
SOUND_BUILTIN(F_AudioEmitterFree);
SOUND_BUILTIN(F_AudioEmitterExists);
SOUND_BUILTIN(F_AudioEmitterGetX);
SOUND_BUILTIN(F_AudioEmitterGetY);
SOUND_BUILTIN(F_AudioEmitterGetZ);
SOUND_BUILTIN(F_AudioEmitterPosition);
SOUND_BUILTIN(F_AudioEmitterGetVX);
SOUND_BUILTIN(F_AudioEmitterGetVY);
SOUND_BUILTIN(F_AudioEmitterGetVZ);
SOUND_BUILTIN(F_AudioEmitterVelocity);
SOUND_BUILTIN(F_AudioEmitterFalloff);
SOUND_BUILTIN(F_AudioEmitterGetGain);
SOUND_BUILTIN(F_AudioEmitterGain);
SOUND_BUILTIN(F_AudioEmitterGetPitch);
SOUND_BUILTIN(F_AudioEmitterPitch);
SOUND_BUILTIN(F_AudioEmitterGetListenerMask);
SOUND_BUILTIN(F_AudioEmitterSetListenerMask);
SOUND_BUILTIN(F_AudioEmitterGetBus);
SOUND_BUILTIN(F_AudioEmitterBus);
// The three set forms are registered with one argument more than the plain listener builtins
// above: 4, 4 and 7 against 3, 3 and 6.
SOUND_BUILTIN(F_AudioListenerSetPosition);
SOUND_BUILTIN(F_AudioListenerSetVelocity);
SOUND_BUILTIN(F_AudioListenerSetOrientation);
SOUND_BUILTIN(F_AudioListenerGetData);
SOUND_BUILTIN(F_AudioGroupLoad);
SOUND_BUILTIN(F_AudioGroupUnload);
SOUND_BUILTIN(F_AudioGroupIsLoaded);
SOUND_BUILTIN(F_AudioGroupLoadProgress);
SOUND_BUILTIN(F_AudioGroupName);
SOUND_BUILTIN(F_AudioGroupStopAll);
SOUND_BUILTIN(F_AudioGroupSetGain);
SOUND_BUILTIN(F_AudioGroupGetGain);
SOUND_BUILTIN(F_AudioGroupGetAssets);
SOUND_BUILTIN(F_AudioCreateBufferSound);
SOUND_BUILTIN(F_AudioFreeBufferSound);
SOUND_BUILTIN(F_AudioCreatePlayQueue);
SOUND_BUILTIN(F_AudioFreePlayQueue);
SOUND_BUILTIN(F_AudioQueueSound);
SOUND_BUILTIN(F_AudioStartRecording);
SOUND_BUILTIN(F_AudioStopRecording);
SOUND_BUILTIN(F_AudioGetRecorderCount);
SOUND_BUILTIN(F_AudioGetRecorderInfo);
SOUND_BUILTIN(F_AudioGetListenerMask);
SOUND_BUILTIN(F_AudioSetListenerMask);
SOUND_BUILTIN(F_AudioGetListenerInfo);
SOUND_BUILTIN(F_AudioGetListenerCount);
SOUND_BUILTIN(F_AudioCreateSyncGroup);
SOUND_BUILTIN(F_AudioDestroySyncGroup);
SOUND_BUILTIN(F_AudioPlayInSyncGroup);
SOUND_BUILTIN(F_AudioStartSyncGroup);
SOUND_BUILTIN(F_AudioPauseSyncGroup);
SOUND_BUILTIN(F_AudioResumeSyncGroup);
SOUND_BUILTIN(F_AudioStopSyncGroup);
SOUND_BUILTIN(F_AudioSyncGroupGetTrackPos);
SOUND_BUILTIN(F_AudioSyncGroupDebug);
SOUND_BUILTIN(F_AudioSyncGroupIsPlaying);
SOUND_BUILTIN(F_AudioSyncGroupIsPaused);
SOUND_BUILTIN(F_AudioCreateStream);
SOUND_BUILTIN(F_AudioDestroyStream);
SOUND_BUILTIN(F_AudioBusCreate);
// The only builtin declared here that is registered with a count of -1, so argc can vary from call
// to call.
SOUND_BUILTIN(F_AudioEffectCreate);
SOUND_BUILTIN(F_AudioBusGetEmitters);
SOUND_BUILTIN(F_AudioBusClearEmitters);
